// Microphones: the capture devices, their own input format, and streams that deliver their
// samples on the capture layer's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "f32", "i16"...: the names an error text uses.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct CaptureDevice {
  std::string id;                   // the backend's own handle
  std::optional<std::string> name;  // none when it cannot be read
};

// One buffer, interleaved, in the stream's format; only the formats a stream can be opened with.
using SampleBuffer = std::variant<std::span<const float>, std::span<const std::int32_t>,
                                  std::span<const std::int16_t>, std::span<const std::uint16_t>>;

struct StreamCallbacks {
  std::function<void(const SampleBuffer& samples)> on_samples;
  // What befalls the running stream: it fails, or its device goes, is changed or is suspended.
  // The stream is left as it is and delivers whatever still comes.
  std::function<void(const std::string& error)> on_error;
};

// Destroying the stream stops the capture and waits until its last callback has returned.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual std::expected<void, std::string> start() = 0;
  // Waits, a short while at most, for the samples the device has taken up to now: what a
  // recording that is kept does before its stream goes.
  virtual void finish() = 0;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;

  // Active capture devices in the system's order; monitors of outputs are left out.
  virtual std::expected<std::vector<CaptureDevice>, std::string> list_devices() = 0;
  // None when the system has no default capture device.
  virtual std::expected<std::optional<CaptureDevice>, std::string> default_device() = 0;
  virtual std::expected<InputConfig, std::string> default_config(const CaptureDevice& device) = 0;
  // Opens a stream in exactly `config` (f32, i32, i16 or u16), the system's default buffer size.
  virtual std::expected<std::unique_ptr<CaptureStream>, std::string> open_stream(
      const CaptureDevice& device, const InputConfig& config, StreamCallbacks callbacks) = 0;
};

}  // namespace orvane::platform
