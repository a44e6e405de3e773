// The microphone: choosing the capture device, recording its samples as 32-bit floats in its own
// rate and channel layout, and the live level the pill shows while it records.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/audio.hpp"
#include "platform/audio_capture.hpp"

namespace orvane::audio {

// The recording's first room, in seconds of one channel at the device's rate.
inline constexpr std::uint32_t CAPTURE_BUFFER_SECONDS = 30;
// The least time between two level events of one stream.
inline constexpr std::chrono::milliseconds LEVEL_INTERVAL{50};

// The samples of a recording, filled by the capture thread, taken by stop_recording.
struct SharedSamples {
  std::mutex mutex;
  SampleBlocks values;  // interleaved, as the device delivers its frames
};

// A capture in progress. Dropping it stops the capture and throws the samples away.
struct ActiveRecording {
  std::unique_ptr<platform::CaptureStream> stream;
  std::shared_ptr<SharedSamples> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct RecordedAudio {
  SampleBlocks samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Hears the live level, from 0 to 1, on the capture thread.
using LevelListener = std::function<void(float level)>;

// Opens the microphone named `microphone` (exactly that name), else the default one, and starts
// recording in its own format; `on_level` hears its level while it records. The error is what
// follows "Microphone unavailable: ".
std::expected<ActiveRecording, std::string> start_recording(
    platform::AudioCapture* capture, const std::optional<std::string>& microphone,
    LevelListener on_level);

// Takes what the device still holds, stops the capture (waiting for its last buffer) and takes the
// samples out.
RecordedAudio stop_recording(ActiveRecording recording);

// Full scale to -1 … just under 1.
inline float sample_to_float(float x) {
  return x;
}
inline float sample_to_float(std::int32_t x) {
  return static_cast<float>(x) * 0x1p-31f;
}
inline float sample_to_float(std::int16_t x) {
  return static_cast<float>(x) * 0x1p-15f;
}
inline float sample_to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f;
}

using SteadyNow = std::chrono::steady_clock::time_point (*)();

// The data callback of one stream: converts each buffer, appends it to the recording and reports
// the level of everything since the previous report once LEVEL_INTERVAL has passed.
class InputSamples {
 public:
  InputSamples(LevelListener on_level, std::shared_ptr<SharedSamples> samples,
               SteadyNow now = &std::chrono::steady_clock::now);

  void operator()(const platform::SampleBuffer& buffer);

  template <class T>
  void on_input_samples(std::span<const T> buffer);

 private:
  LevelListener on_level_;
  std::shared_ptr<SharedSamples> samples_;
  SteadyNow now_;
  std::vector<float> level_window_;
  std::chrono::steady_clock::time_point last_level_at_;
};

// The stream's error callback: only logged; the stream goes on.
void on_stream_error(const std::string& error);

}  // namespace orvane::audio
