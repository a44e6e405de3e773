// Microphones through a PulseAudio server (or PipeWire's PulseAudio service): the sources that
// are not monitors of an output, named by their description; the server's default source; and
// record streams in the source's own sample spec. One connection to the server, with a thread of
// its own that runs every callback, serves all of them: made on first use and kept, and made
// again once the server has gone away. The server is never started on demand. A stream hands on
// its first samples within a few milliseconds, then one piece for each level event; finishing it
// takes what its source has taken up to then (waiting at most 0.2 s for the server). A stream's
// errors: its failure (the server gone, or its source gone with no other to move it to), its move
// to another source (also the server's doing when its source goes and another is left) and the
// suspension of its source.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_capture.hpp"

namespace orvane::platform::linux_backend {

class PulseConnection;

class PulseAudioCapture final : public AudioCapture {
 public:
  // `server` in PulseAudio's form ("unix:/path/to/native"); none: the user's own server.
  explicit PulseAudioCapture(std::optional<std::string> server = std::nullopt);
  ~PulseAudioCapture() override;

  // A device's id is the source's name; its name is the source's description.
  std::expected<std::vector<CaptureDevice>, std::string> list_devices() override;
  std::expected<std::optional<CaptureDevice>, std::string> default_device() override;
  std::expected<InputConfig, std::string> default_config(const CaptureDevice& device) override;
  // A stream keeps the connection it was opened on; it may outlive the backend.
  std::expected<std::unique_ptr<CaptureStream>, std::string> open_stream(
      const CaptureDevice& device, const InputConfig& config, StreamCallbacks callbacks) override;

 private:
  // The connection, made now when there is none yet or the server has dropped the last one.
  std::expected<std::shared_ptr<PulseConnection>, std::string> connection();

  const std::optional<std::string> server_;
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> connection_;  // under mutex_
};

}  // namespace orvane::platform::linux_backend
