#include "orvane/stand_in/loopback_server.hpp"

#include <chrono>

namespace orvane::stand_in {

std::expected<std::uint16_t, std::string> LoopbackServer::start(std::uint16_t port) {
  if (thread_.joinable()) return std::unexpected("already serving");
  int bound = port;
  if (port == 0) {
    bound = server_.bind_to_any_port("127.0.0.1");
  } else if (!server_.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0)
    return std::unexpected("could not listen on 127.0.0.1 port " + std::to_string(port));
  port_ = static_cast<std::uint16_t>(bound);
  finished_ = false;
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    finished_ = true;
  });
  // httplib's stop() does nothing until its accept loop runs, and it tells no one when it does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait ends when the loop runs, when listen_after_bind has already returned (finished_), or
  // after ten seconds; only a running loop counts as started.
  while (!server_.is_running() && !finished_) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_.is_running()) {
    stop();
    return std::unexpected("the server on port " + std::to_string(port_) + " did not start");
  }
  return port_;
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  while (!server_.is_running() && !finished_) std::this_thread::yield();
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace orvane::stand_in
