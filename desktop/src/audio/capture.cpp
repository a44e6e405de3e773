/*
 * Records from the chosen or default microphone into a shared buffer. start_recording picks the
 * device, checks its format, sizes the buffer and hands an InputSamples callback to the stream.
 * The capture thread converts each buffer to floats, appends it under the shared mutex and reports
 * the level at most every LEVEL_INTERVAL. stop_recording ends the stream and swaps the samples out
 * under that mutex.
 */
#include "audio/capture.hpp"

#include <fmt/format.h>

#include <variant>

#include "orvane/audio.hpp"
#include "orvane/log.hpp"

namespace orvane::audio {

namespace {

// The first device with exactly this name; none when the list cannot be made or none matches.
std::optional<platform::CaptureDevice> device_named(platform::AudioCapture& capture,
                                                    const std::string& name) {
  auto devices = capture.list_devices();
  if (!devices) return std::nullopt;
  for (platform::CaptureDevice& device : *devices) {
    // Devices without a name never match. The matching device is moved out of the list, which is
    // then discarded.
    if (device.name && *device.name == name) return std::move(device);
  }
  return std::nullopt;
}

bool accepted(platform::SampleFormat format) {
  using platform::SampleFormat;
  return format == SampleFormat::F32 || format == SampleFormat::I32 ||
         format == SampleFormat::I16 || format == SampleFormat::U16;
}

}  // namespace

std::expected<ActiveRecording, std::string> start_recording(
    platform::AudioCapture* capture, const std::optional<std::string>& microphone,
    LevelListener on_level) {
  if (capture == nullptr) return std::unexpected(std::string("no microphone found"));

  std::optional<platform::CaptureDevice> device;
  // A named microphone that is absent falls back to the default device rather than failing.
  if (microphone) device = device_named(*capture, *microphone);
  if (!device) {
    auto fallback = capture->default_device();
    // default_device yields an expected holding an optional, and both an error and no default
    // leave device empty.
    if (fallback && *fallback) device = std::move(**fallback);
  }
  if (!device) return std::unexpected(std::string("no microphone found"));

  auto config = capture->default_config(*device);
  if (!config) return std::unexpected(config.error());
  if (!accepted(config->format)) {
    return std::unexpected(fmt::format("unsupported microphone sample format {}",
                                       platform::sample_format_name(config->format)));
  }
  auto samples = std::make_shared<SharedSamples>();
  // For example, a 48000 Hz device gets room for 30 × 48000 = 1,440,000 values, which interleaved
  // stereo frames fill in 15 seconds.
  const std::size_t room = std::size_t{CAPTURE_BUFFER_SECONDS} * config->sample_rate;
  samples->values = SampleBlocks(room, config->channels);  // later blocks alike
  samples->values.reserve(room);

  platform::StreamCallbacks callbacks{.on_samples = InputSamples(std::move(on_level), samples),
                                      .on_error = &on_stream_error};
  auto stream = capture->open_stream(*device, *config, std::move(callbacks));
  if (!stream) return std::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
  return ActiveRecording{.stream = std::move(*stream),
                         .samples = std::move(samples),
                         .sample_rate = config->sample_rate,
                         .channels = config->channels};
}

RecordedAudio stop_recording(ActiveRecording recording) {
  if (recording.stream) recording.stream->finish();
  recording.stream.reset();  // waits for the capture thread's last buffer
  RecordedAudio audio{.sample_rate = recording.sample_rate, .channels = recording.channels};
  // The lock orders this swap after the capture thread's last append. The shared buffer is left
  // holding the empty values that audio.samples had.
  std::lock_guard lock(recording.samples->mutex);
  audio.samples.swap(recording.samples->values);
  return audio;
}

InputSamples::InputSamples(LevelListener on_level, std::shared_ptr<SharedSamples> samples,
                           SteadyNow now)
    : on_level_(std::move(on_level)),
      samples_(std::move(samples)),
      now_(now),
      last_level_at_(now_()) {}

void InputSamples::operator()(const platform::SampleBuffer& buffer) {
  std::visit([this](auto values) { on_input_samples(values); }, buffer);
}

template <class T>
void InputSamples::on_input_samples(std::span<const T> buffer) {
  // level_window_ holds every sample converted since the last report. Only the new tail from
  // `first` on is appended to the recording, so no sample is recorded twice.
  const std::size_t first = level_window_.size();
  for (const T value : buffer) level_window_.push_back(sample_to_float(value));
  {
    std::lock_guard lock(samples_->mutex);
    samples_->values.append(std::span<const float>(level_window_).subspan(first));
  }
  const auto now = now_();
  // Every buffer is recorded, but the level is reported only once LEVEL_INTERVAL has passed. With
  // 10 ms buffers, for example, about five buffers are measured together.
  if (now - last_level_at_ < LEVEL_INTERVAL) return;
  if (on_level_) on_level_(audio_level(level_window_));
  level_window_.clear();  // keeps its room
  last_level_at_ = now;
}

// Explicit instantiations for the four accepted formats, because the template's body lives in this
// file.
template void InputSamples::on_input_samples(std::span<const float>);
template void InputSamples::on_input_samples(std::span<const std::int32_t>);
template void InputSamples::on_input_samples(std::span<const std::int16_t>);
template void InputSamples::on_input_samples(std::span<const std::uint16_t>);

void on_stream_error(const std::string& error) {
  log::get("orvane_lib::audio")->error("microphone stream error: {}", error);
}

}  // namespace orvane::audio
