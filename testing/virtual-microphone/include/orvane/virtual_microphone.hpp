// A microphone fed by the program that owns it: 16 kHz mono signed 16-bit samples written to a
// FIFO (the session's PulseAudio pipe source) in 10 ms pieces at the pace of time, silence
// while nothing is said. Speech waits while nobody records; silence nobody takes is dropped,
// as a real microphone's would be.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::testing {

class VirtualMicrophone {
 public:
  explicit VirtualMicrophone(const std::filesystem::path& fifo);
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;
  ~VirtualMicrophone();

  bool open() const { return fd_ >= 0; }
  // Queues speech (raw samples, 16 kHz mono s16le) after what is still to be said.
  void say(const std::string& pcm);
  bool speaking();
  void fall_silent();

 private:
  void stream(const std::stop_token& stop);

  int fd_ = -1;
  std::mutex mutex_;
  std::string pending_;
  std::jthread thread_;
};

}  // namespace orvane::testing
