#include "platform/linux/pulse_audio_capture.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "orvane/log.hpp"

namespace orvane::platform::linux_backend {

namespace {

using namespace std::chrono_literals;

// A server that takes longer than this to answer is treated as broken.
constexpr auto SERVER_TIMEOUT = 5s;
// The stream's piece size, which the server also sets the source's latency from, and so how often
// a sound card's samples are handed on. Small at first, so that the first samples come a few
// milliseconds after the start; then, once they have, one piece to each level event of the meter
// (one at most every 50 ms): a little longer than that, so that a piece handed on late still
// finds 50 ms gone and the meter moves at an even 55 ms.
constexpr pa_usec_t FIRST_PIECE_USEC = 5'000;
constexpr pa_usec_t PIECE_USEC = 55'000;
// What a stream that finishes waits at most for the samples its source still holds.
constexpr auto TAIL_TIMEOUT = 200ms;

constexpr std::string_view DEVICE_GONE =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr std::string_view STREAM_TYPE_UNSUPPORTED =
    "The requested stream type is not supported by the device.";
constexpr std::string_view STREAM_CONFIG_UNSUPPORTED =
    "The requested stream configuration is not supported by the device.";
constexpr std::string_view STREAM_DEVICE_GONE =
    "the device associated with the stream is no longer available";
constexpr std::string_view STREAM_DEVICE_SUSPENDED =
    "the device associated with the stream has been suspended";

std::string backend_error(int error) {
  return fmt::format("A backend-specific error has occurred: {}", pa_strerror(error));
}

// Raised on the loop's thread, waited for outside the loop's lock.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    ready_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = SERVER_TIMEOUT) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, timeout, [&] { return raised_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool raised_ = false;
};

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

// A connection to the server with a thread of its own, which runs every callback. Once the server
// has closed or lost it, it stays broken: the backend then makes a new one.
class PulseConnection {
 public:
  static std::expected<std::shared_ptr<PulseConnection>, std::string> connect(const char* server) {
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    if (connection->loop_ == nullptr || connection->context_ == nullptr) {
      return std::unexpected(backend_error(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(connection->context_, &PulseConnection::on_state,
                                  connection.get());
    if (pa_context_connect(connection->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(backend_error(pa_context_errno(connection->context_)));
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
      return std::unexpected(backend_error(PA_ERR_INTERNAL));
    }
    connection->running_ = true;
    const bool answered = connection->connected_.wait();
    LoopLock lock(connection->loop_);
    if (pa_context_get_state(connection->context_) != PA_CONTEXT_READY) {
      return std::unexpected(
          backend_error(answered ? pa_context_errno(connection->context_) : PA_ERR_TIMEOUT));
    }
    return connection;
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  ~PulseConnection() {
    if (context_ != nullptr) {
      if (running_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      if (running_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_ != nullptr) {
      if (running_) pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
      pa_threaded_mainloop_free(loop_);
    }
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // False once the server has gone away.
  bool ready() {
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Starts an operation under the loop's lock and waits (up to `timeout`) for its callback to
  // raise `done`; the error is the server's code.
  std::expected<void, int> run(const std::function<pa_operation*()>& start, Signal& done,
                               std::chrono::milliseconds timeout = SERVER_TIMEOUT) {
    pa_operation* operation = nullptr;
    {
      LoopLock lock(loop_);
      operation = start();
      if (operation == nullptr) return std::unexpected(pa_context_errno(context_));
    }
    const bool finished = done.wait(timeout);
    LoopLock lock(loop_);  // the callback has returned once the lock is ours
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished) return std::unexpected(PA_ERR_TIMEOUT);
    return {};
  }

 private:
  PulseConnection()
      : loop_(pa_threaded_mainloop_new()),
        context_(loop_ != nullptr ? pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane")
                                  : nullptr) {}

  // A failure later on reaches the streams through their own state.
  static void on_state(pa_context* context, void* self) {
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        static_cast<PulseConnection*>(self)->connected_.raise();
        break;
      default:
        break;
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  bool running_ = false;
  Signal connected_;
};

namespace {

struct SourceQuery {
  Signal done;
  std::vector<CaptureDevice> devices;  // capture sources, in the server's order
  std::optional<pa_sample_spec> spec;
  int error = 0;

  static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self) {
    auto* query = static_cast<SourceQuery*>(self);
    if (eol < 0) query->error = pa_context_errno(context);
    if (eol != 0) {
      query->done.raise();
      return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // what an output plays
    CaptureDevice device{.id = info->name, .name = std::nullopt};
    if (info->description != nullptr) device.name = info->description;
    query->devices.push_back(std::move(device));
    query->spec = info->sample_spec;
  }
};

struct Source {
  std::optional<CaptureDevice> device;  // none for a monitor of an output
  pa_sample_spec spec;
};

// One source by its name; none when the server has no such source.
std::expected<std::optional<Source>, std::string> find_source(PulseConnection& connection,
                                                              const std::string& name) {
  SourceQuery query;
  auto ran = connection.run(
      [&] {
        return pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                  &SourceQuery::on_source, &query);
      },
      query.done);
  if (!ran) return std::unexpected(backend_error(ran.error()));
  if (query.error == PA_ERR_NOENTITY || (query.error == 0 && !query.spec)) {
    return std::optional<Source>();
  }
  if (query.error != 0) return std::unexpected(backend_error(query.error));
  Source source{std::nullopt, *query.spec};
  if (!query.devices.empty()) source.device = std::move(query.devices.front());
  return std::optional<Source>(std::move(source));
}

std::expected<SampleFormat, std::string> sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32NE:
      return SampleFormat::F32;
    case PA_SAMPLE_S32NE:
      return SampleFormat::I32;
    case PA_SAMPLE_S16NE:
      return SampleFormat::I16;
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S24_32NE:
      return SampleFormat::I24;
    default:  // a-law, µ-law, the other byte order
      return std::unexpected(std::string(STREAM_TYPE_UNSUPPORTED));
  }
}

std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    default:
      return std::nullopt;
  }
}

class PulseStream final : public CaptureStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, StreamCallbacks callbacks,
              SampleFormat format)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)), format_(format) {}

  // The callbacks run on the loop's thread under its lock: once the lock is ours none is running,
  // and with them unset none runs again.
  ~PulseStream() override {
    LoopLock lock(connection_->loop());
    if (stream_ != nullptr) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec) {
    {
      LoopLock lock(connection_->loop());
      stream_ = pa_stream_new(context(), "Dictation", &spec, nullptr);
      if (stream_ == nullptr) return std::unexpected(connect_error(pa_context_errno(context())));
      pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
      pa_stream_set_suspended_callback(stream_, &PulseStream::on_suspended, this);
      spec_ = spec;
      const pa_buffer_attr attr = pieces_of(FIRST_PIECE_USEC);
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        return std::unexpected(connect_error(pa_context_errno(context())));
      }
    }
    const bool answered = state_changed_.wait();
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(
          connect_error(answered ? pa_context_errno(context()) : PA_ERR_TIMEOUT));
    }
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> start() override {
    Signal done;
    struct Uncork {
      Signal* done;
      bool success = false;
    } uncork{&done};
    auto ran = connection_->run(
        [&] {
          return pa_stream_cork(
              stream_, 0,
              [](pa_stream*, int success, void* self) {
                auto* u = static_cast<Uncork*>(self);
                u->success = success != 0;
                u->done->raise();
              },
              &uncork);
        },
        done);
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(std::string(STREAM_DEVICE_GONE));
    }
    if (!ran) return std::unexpected(backend_error(ran.error()));
    if (!uncork.success) return std::unexpected(backend_error(pa_context_errno(context())));
    started_ = true;
    return {};
  }

  // The samples a started stream's source has taken up to now: asked for small pieces again, a
  // source hands on what it has at once; the server then tells how much it has had from the source
  // and how much the source still holds, and this waits for that much. A server that does not
  // answer in time costs that tail, nothing else.
  void finish() noexcept override {
    try {
      {
        LoopLock lock(connection_->loop());
        tail_asked_ = true;  // a stream's first samples, should they come now, leave them small
      }
      const auto deadline = std::chrono::steady_clock::now() + TAIL_TIMEOUT;
      auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds(0)));
      };
      auto request = [&](auto start) {
        Signal done;
        return connection_->run(
            [&]() -> pa_operation* {
              if (!started_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return nullptr;
              return start(&done);
            },
            done, left());
      };
      const pa_buffer_attr small = pieces_of(FIRST_PIECE_USEC);
      auto resized = request([&](Signal* done) {
        return pa_stream_set_buffer_attr(stream_, &small, &PulseStream::on_answer, done);
      });
      if (!resized) return;
      auto timed = request([&](Signal* done) {
        return pa_stream_update_timing_info(stream_, &PulseStream::on_answer, done);
      });
      if (!timed) return;
      {
        LoopLock lock(connection_->loop());
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (timing == nullptr || timing->write_index_corrupt || timing->write_index < 0) return;
        tail_end_ = static_cast<std::uint64_t>(timing->write_index) +
                    pa_usec_to_bytes(timing->source_usec, &spec_);
        if (received_ >= *tail_end_) return;
      }
      (void)tail_taken_.wait(left());
    } catch (...) {
    }
  }

 private:
  pa_context* context() const { return connection_->context(); }

  pa_buffer_attr pieces_of(pa_usec_t piece) const {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(piece, &spec_));
    return attr;
  }

  // After the first samples, on the loop's thread. Should the server refuse, the pieces stay small.
  void widen_pieces() {
    const pa_buffer_attr attr = pieces_of(PIECE_USEC);
    if (pa_operation* resized = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
      pa_operation_unref(resized);
    }
  }

  static void on_answer(pa_stream*, int, void* done) { static_cast<Signal*>(done)->raise(); }

  static std::string connect_error(int error) {
    switch (error) {
      case PA_ERR_NOENTITY:
        return std::string(DEVICE_GONE);
      case PA_ERR_NOTSUPPORTED:
      case PA_ERR_INVALID:
        return std::string(STREAM_CONFIG_UNSUPPORTED);
      default:
        return backend_error(error);
    }
  }

  void report(std::string_view error) noexcept {
    try {
      if (callbacks_.on_error) callbacks_.on_error(std::string(error));
    } catch (...) {
    }
  }

  static void on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        me->state_changed_.raise();
        break;
      case PA_STREAM_FAILED:  // also when the server goes away
      case PA_STREAM_TERMINATED:
        if (me->ready_) {
          // Killed: its source went, and the server had no other to move it to.
          const int error = pa_context_errno(me->context());
          me->report(error == PA_ERR_KILLED ? STREAM_DEVICE_GONE : pa_strerror(error));
        }
        me->state_changed_.raise();
        break;
      default:
        break;
    }
  }

  // Also what the server does with a stream whose source goes while another is left: from then
  // on it records that one (a monitor of an output, say) instead of the microphone.
  static void on_moved(pa_stream* stream, void* self) noexcept {
    try {
      const char* device = pa_stream_get_device_name(stream);
      static_cast<PulseStream*>(self)->report(
          fmt::format("the stream was moved to another device: {}", device ? device : "unknown"));
    } catch (...) {
    }
  }

  // Nothing comes until the source is resumed.
  static void on_suspended(pa_stream* stream, void* self) noexcept {
    if (pa_stream_is_suspended(stream) == 1) {
      static_cast<PulseStream*>(self)->report(STREAM_DEVICE_SUSPENDED);
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data != nullptr) {  // no data: a hole in the stream
        const bool first = !me->delivered_;
        me->log_first_data();
        me->deliver(data, bytes);
        if (first && !me->tail_asked_) me->widen_pieces();
      }
      pa_stream_drop(stream);
      me->received_ += bytes;
      if (me->tail_end_ && me->received_ >= *me->tail_end_) me->tail_taken_.raise();
    }
  }

  // On the clock of the input hook's debug lines: the time from a key to the first samples.
  void log_first_data() noexcept {
    if (delivered_) return;
    delivered_ = true;
    if (!logger_->should_log(spdlog::level::debug)) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    logger_->debug("first samples of the stream at {:.3f} ms (steady clock)",
                   std::chrono::duration<double, std::milli>(now).count());
  }

  void deliver(const void* data, std::size_t bytes) noexcept {
    try {
      switch (format_) {
        case SampleFormat::F32:
          deliver_as<float>(data, bytes);
          break;
        case SampleFormat::I32:
          deliver_as<std::int32_t>(data, bytes);
          break;
        case SampleFormat::I16:
          deliver_as<std::int16_t>(data, bytes);
          break;
        default:
          break;
      }
    } catch (...) {
    }
  }

  template <class T>
  void deliver_as(const void* data, std::size_t bytes) {
    const std::size_t count = bytes / sizeof(T);
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      callbacks_.on_samples(std::span<const T>(static_cast<const T*>(data), count));
      return;
    }
    std::vector<T> aligned(count);  // the server's pieces are aligned in practice
    std::memcpy(aligned.data(), data, count * sizeof(T));
    callbacks_.on_samples(std::span<const T>(aligned));
  }

  std::shared_ptr<PulseConnection> connection_;  // destroyed last
  StreamCallbacks callbacks_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  Signal state_changed_;
  bool ready_ = false;       // under the loop's lock
  bool started_ = false;     // under the loop's lock
  bool tail_asked_ = false;  // under the loop's lock
  bool delivered_ = false;   // on the loop's thread
  // Bytes of the stream had from the server, and how many finish waits for; under the loop's lock.
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> tail_end_;
  Signal tail_taken_;
  std::shared_ptr<spdlog::logger> logger_ = log::get("orvane_lib::audio");
};

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::optional<std::string> server)
    : server_(std::move(server)) {}

PulseAudioCapture::~PulseAudioCapture() = default;

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseAudioCapture::connection() {
  std::lock_guard lock(mutex_);
  if (connection_ != nullptr && connection_->ready()) return connection_;
  connection_.reset();  // what the server dropped; its streams keep it until they go
  auto made = PulseConnection::connect(server_ ? server_->c_str() : nullptr);
  if (!made) return std::unexpected(made.error());
  connection_ = std::move(*made);
  return connection_;
}

std::expected<std::vector<CaptureDevice>, std::string> PulseAudioCapture::list_devices() {
  auto connected = connection();
  if (!connected) return std::unexpected(connected.error());
  PulseConnection& pulse = **connected;
  SourceQuery query;
  auto ran = pulse.run(
      [&] {
        return pa_context_get_source_info_list(pulse.context(), &SourceQuery::on_source, &query);
      },
      query.done);
  if (!ran) return std::unexpected(backend_error(ran.error()));
  if (query.error != 0) return std::unexpected(backend_error(query.error));
  return std::move(query.devices);
}

std::expected<std::optional<CaptureDevice>, std::string> PulseAudioCapture::default_device() {
  auto connected = connection();
  if (!connected) return std::unexpected(connected.error());
  PulseConnection& pulse = **connected;
  struct ServerQuery {
    Signal done;
    std::optional<std::string> source;
  } server;
  auto ran = pulse.run(
      [&] {
        return pa_context_get_server_info(
            pulse.context(),
            [](pa_context*, const pa_server_info* info, void* self) {
              auto* query = static_cast<ServerQuery*>(self);
              if (info != nullptr && info->default_source_name != nullptr) {
                query->source = info->default_source_name;
              }
              query->done.raise();
            },
            &server);
      },
      server.done);
  if (!ran) return std::unexpected(backend_error(ran.error()));
  if (!server.source) return std::optional<CaptureDevice>();
  auto source = find_source(pulse, *server.source);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::optional<CaptureDevice>();  // gone since
  // A monitor as the default has no name of its own here; the server's name is all there is.
  if (!(*source)->device) {
    return std::optional<CaptureDevice>(CaptureDevice{.id = *server.source, .name = std::nullopt});
  }
  return std::optional<CaptureDevice>(std::move(*(*source)->device));
}

std::expected<InputConfig, std::string> PulseAudioCapture::default_config(
    const CaptureDevice& device) {
  auto connected = connection();
  if (!connected) return std::unexpected(connected.error());
  auto source = find_source(**connected, device.id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::unexpected(std::string(DEVICE_GONE));
  const pa_sample_spec& spec = (*source)->spec;
  auto format = sample_format_of(spec.format);
  if (!format) return std::unexpected(format.error());
  return InputConfig{.sample_rate = spec.rate, .channels = spec.channels, .format = *format};
}

std::expected<std::unique_ptr<CaptureStream>, std::string> PulseAudioCapture::open_stream(
    const CaptureDevice& device, const InputConfig& config, StreamCallbacks callbacks) {
  const auto format = pulse_format_of(config.format);
  if (!format || config.channels == 0 || config.channels > PA_CHANNELS_MAX ||
      config.sample_rate == 0) {
    return std::unexpected(std::string(STREAM_CONFIG_UNSUPPORTED));
  }
  const pa_sample_spec spec{*format, config.sample_rate,
                            static_cast<std::uint8_t>(config.channels)};
  if (pa_sample_spec_valid(&spec) == 0)
    return std::unexpected(std::string(STREAM_CONFIG_UNSUPPORTED));
  auto connected = connection();
  if (!connected) return std::unexpected(connected.error());
  auto stream =
      std::make_unique<PulseStream>(std::move(*connected), std::move(callbacks), config.format);
  if (auto connected = stream->connect(device.id, spec); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

}  // namespace orvane::platform::linux_backend
