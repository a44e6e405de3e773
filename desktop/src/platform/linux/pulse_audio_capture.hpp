// Microphones through a PulseAudio server (or PipeWire's PulseAudio service): the sources that
// are not monitors of an output, named by their description; the server's default source; and
// record streams in the source's own sample spec, each served by a PulseAudio thread of its own.
// The server is never started on demand.
#pragma once

#include "platform/audio_capture.hpp"

namespace orvane::platform::linux_backend {

class PulseAudioCapture final : public AudioCapture {
 public:
  // A device's id is the source's name; its name is the source's description.
  std::expected<std::vector<CaptureDevice>, std::string> list_devices() override;
  std::expected<std::optional<CaptureDevice>, std::string> default_device() override;
  std::expected<InputConfig, std::string> default_config(const CaptureDevice& device) override;
  std::expected<std::unique_ptr<CaptureStream>, std::string> open_stream(
      const CaptureDevice& device, const InputConfig& config, StreamCallbacks callbacks) override;
};

}  // namespace orvane::platform::linux_backend
