#include "platform/linux/pulse_audio_capture.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "orvane/log.hpp"

namespace orvane::platform::linux_backend {

namespace {

using namespace std::chrono_literals;

// A server that takes longer than this to answer is treated as broken.
constexpr auto SERVER_TIMEOUT = 5s;
// The stream's piece size: level events go out every 50 ms, so 20 ms pieces keep them even.
constexpr pa_usec_t FRAGMENT_USEC = 20'000;

constexpr std::string_view DEVICE_GONE =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr std::string_view STREAM_TYPE_UNSUPPORTED =
    "The requested stream type is not supported by the device.";
constexpr std::string_view STREAM_CONFIG_UNSUPPORTED =
    "The requested stream configuration is not supported by the device.";
constexpr std::string_view STREAM_DEVICE_GONE =
    "the device associated with the stream is no longer available";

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
  bool wait() {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, SERVER_TIMEOUT, [&] { return raised_; });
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

// A connection to the server with a thread of its own, which runs every callback.
class Session {
 public:
  static std::expected<std::unique_ptr<Session>, std::string> connect() {
    std::unique_ptr<Session> session(new Session());
    if (session->loop_ == nullptr || session->context_ == nullptr) {
      return std::unexpected(backend_error(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(session->context_, &Session::on_state, session.get());
    if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(backend_error(pa_context_errno(session->context_)));
    }
    if (pa_threaded_mainloop_start(session->loop_) < 0) {
      return std::unexpected(backend_error(PA_ERR_INTERNAL));
    }
    session->running_ = true;
    const bool answered = session->connected_.wait();
    LoopLock lock(session->loop_);
    if (pa_context_get_state(session->context_) != PA_CONTEXT_READY) {
      return std::unexpected(
          backend_error(answered ? pa_context_errno(session->context_) : PA_ERR_TIMEOUT));
    }
    return session;
  }

  ~Session() {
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

  // Starts an operation under the loop's lock and waits for its callback to raise `done`; the
  // error is the server's code.
  std::expected<void, int> run(const std::function<pa_operation*()>& start, Signal& done) {
    pa_operation* operation = nullptr;
    {
      LoopLock lock(loop_);
      operation = start();
      if (operation == nullptr) return std::unexpected(pa_context_errno(context_));
    }
    const bool finished = done.wait();
    LoopLock lock(loop_);  // the callback has returned once the lock is ours
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished) return std::unexpected(PA_ERR_TIMEOUT);
    return {};
  }

  // Called on the loop's thread when a connection that was ready fails.
  void on_failure(std::function<void(int error)> handler) { failure_ = std::move(handler); }

 private:
  Session()
      : loop_(pa_threaded_mainloop_new()),
        context_(loop_ != nullptr ? pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane")
                                  : nullptr) {}

  static void on_state(pa_context* context, void* self) {
    auto* session = static_cast<Session*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        session->ready_ = true;
        session->connected_.raise();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        if (session->ready_ && session->failure_) session->failure_(pa_context_errno(context));
        session->connected_.raise();
        break;
      default:
        break;
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  bool running_ = false;
  bool ready_ = false;
  Signal connected_;
  std::function<void(int)> failure_;
};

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
std::expected<std::optional<Source>, std::string> find_source(Session& session,
                                                              const std::string& name) {
  SourceQuery query;
  auto ran = session.run(
      [&] {
        return pa_context_get_source_info_by_name(session.context(), name.c_str(),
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
  PulseStream(std::unique_ptr<Session> session, StreamCallbacks callbacks, SampleFormat format)
      : session_(std::move(session)), callbacks_(std::move(callbacks)), format_(format) {}

  ~PulseStream() override {
    {
      LoopLock lock(session_->loop());
      session_->on_failure(nullptr);
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    session_.reset();  // stops the loop's thread: no callback of this stream runs any more
  }

  std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec) {
    {
      LoopLock lock(session_->loop());
      stream_ = pa_stream_new(session_->context(), "Dictation", &spec, nullptr);
      if (stream_ == nullptr) return std::unexpected(connect_error(pa_context_errno(context())));
      pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        return std::unexpected(connect_error(pa_context_errno(context())));
      }
    }
    const bool answered = state_changed_.wait();
    LoopLock lock(session_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(
          connect_error(answered ? pa_context_errno(context()) : PA_ERR_TIMEOUT));
    }
    session_->on_failure([this](int error) { report(pa_strerror(error)); });
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> start() override {
    Signal done;
    struct Uncork {
      Signal* done;
      bool success = false;
    } uncork{&done};
    auto ran = session_->run(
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
    LoopLock lock(session_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(std::string(STREAM_DEVICE_GONE));
    }
    if (!ran) return std::unexpected(backend_error(ran.error()));
    if (!uncork.success) return std::unexpected(backend_error(pa_context_errno(context())));
    return {};
  }

 private:
  pa_context* context() const { return session_->context(); }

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

  void report(const std::string& error) noexcept {
    try {
      if (callbacks_.on_error) callbacks_.on_error(error);
    } catch (...) {
    }
  }

  static void on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        me->state_changed_.raise();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        if (me->ready_) me->report(pa_strerror(pa_context_errno(me->context())));
        me->state_changed_.raise();
        break;
      default:
        break;
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data != nullptr) {  // no data: a hole in the stream
        me->log_first_data();
        me->deliver(data, bytes);
      }
      pa_stream_drop(stream);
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

  std::unique_ptr<Session> session_;
  StreamCallbacks callbacks_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  Signal state_changed_;
  bool ready_ = false;      // under the loop's lock
  bool delivered_ = false;  // on the loop's thread
  std::shared_ptr<spdlog::logger> logger_ = log::get("orvane_lib::audio");
};

}  // namespace

std::expected<std::vector<CaptureDevice>, std::string> PulseAudioCapture::list_devices() {
  auto session = Session::connect();
  if (!session) return std::unexpected(session.error());
  SourceQuery query;
  auto ran = (*session)->run(
      [&] {
        return pa_context_get_source_info_list((*session)->context(), &SourceQuery::on_source,
                                               &query);
      },
      query.done);
  if (!ran) return std::unexpected(backend_error(ran.error()));
  if (query.error != 0) return std::unexpected(backend_error(query.error));
  return std::move(query.devices);
}

std::expected<std::optional<CaptureDevice>, std::string> PulseAudioCapture::default_device() {
  auto session = Session::connect();
  if (!session) return std::unexpected(session.error());
  struct ServerQuery {
    Signal done;
    std::optional<std::string> source;
  } server;
  auto ran = (*session)->run(
      [&] {
        return pa_context_get_server_info(
            (*session)->context(),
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
  auto source = find_source(**session, *server.source);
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
  auto session = Session::connect();
  if (!session) return std::unexpected(session.error());
  auto source = find_source(**session, device.id);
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
  auto session = Session::connect();
  if (!session) return std::unexpected(session.error());
  auto stream =
      std::make_unique<PulseStream>(std::move(*session), std::move(callbacks), config.format);
  if (auto connected = stream->connect(device.id, spec); !connected) {
    return std::unexpected(connected.error());
  }
  return stream;
}

}  // namespace orvane::platform::linux_backend
