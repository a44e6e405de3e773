#include "orvane/virtual_microphone.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace orvane::testing {

using namespace std::chrono_literals;

VirtualMicrophone::VirtualMicrophone(const std::filesystem::path& fifo)
    : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) return;
  // The sound server reads the pipe only while someone records: a small pipe keeps what it
  // holds from before a recording below a tenth of a second.
  (void)::fcntl(fd_, F_SETPIPE_SZ, 4096);
  thread_ = std::jthread([this](std::stop_token stop) { stream(stop); });
}

VirtualMicrophone::~VirtualMicrophone() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

void VirtualMicrophone::say(const std::string& pcm) {
  std::lock_guard lock(mutex_);
  pending_ += pcm;
}

bool VirtualMicrophone::speaking() {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

void VirtualMicrophone::fall_silent() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

void VirtualMicrophone::stream(const std::stop_token& stop) {
  constexpr std::size_t CHUNK = 16000 / 100 * 2;  // 10 ms
  std::string chunk;
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mutex_);
      chunk.assign(pending_, 0, std::min(CHUNK, pending_.size()));
    }
    const std::size_t words = chunk.size();
    chunk.resize(CHUNK, '\0');
    // At most PIPE_BUF bytes: the write is whole or refused.
    const ssize_t written = ::write(fd_, chunk.data(), chunk.size());
    if (written < 0 && errno != EAGAIN) return;
    if (written > 0 && words > 0) {
      std::lock_guard lock(mutex_);
      pending_.erase(0, std::min(words, static_cast<std::size_t>(written)));
    }
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace orvane::testing
