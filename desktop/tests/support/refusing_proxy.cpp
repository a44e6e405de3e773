/*
 * Listens on the loopback address at a port the kernel picks, saves and clears the proxy
 * variables, points http_proxy and https_proxy at that port, then runs serve on a jthread. serve
 * accepts each connection, records its first line under the mutex and closes it. The destructor
 * stops and joins that thread before closing the listener and restoring the saved variables, so
 * the listener and environment are never changed while serve still runs.
 */
#include "support/refusing_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orvane::testing {

namespace {

// What libcurl reads, in both spellings where it reads both.
constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The first line a client sends, read for at most a second.
std::string first_line(int connection) {
  std::string line;
  char byte = 0;
  pollfd waiting{.fd = connection, .events = POLLIN, .revents = 0};
  // Each byte waits at most a second, so a silent client ends the line then; the line also stops
  // at 1024 bytes, a newline, end of stream or a failed read, and carriage returns are dropped.
  while (line.size() < 1024 && ::poll(&waiting, 1, 1000) == 1 &&
         ::read(connection, &byte, 1) == 1) {
    if (byte == '\n') break;
    if (byte != '\r') line.push_back(byte);
  }
  return line;
}

}  // namespace

RefusingProxy::RefusingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero so the kernel picks a free one; getsockname then writes the chosen port
  // back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the refusing proxy cannot listen");
  }
  for (const char* name : PROXY_VARIABLES) {
    const char* value = std::getenv(name);
    saved_environment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

RefusingProxy::~RefusingProxy() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  for (const auto& [name, value] : saved_environment_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::vector<std::string> RefusingProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void RefusingProxy::serve(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
    // The 20 ms timeout bounds how long a stop request waits before the loop sees it.
    if (::poll(&waiting, 1, 20) != 1) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Noted before hanging up: the client's call ends only after that.
    std::string line = first_line(connection);
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    ::close(connection);
  }
}

}  // namespace orvane::testing
