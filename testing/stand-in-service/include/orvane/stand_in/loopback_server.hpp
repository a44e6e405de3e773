// An HTTP server on 127.0.0.1 that serves from its own thread while the object lives: the base of
// the stand-in service, and of the small one-behaviour servers that tests write themselves.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <thread>

namespace orvane::stand_in {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  // Add the routes before `start`.
  httplib::Server& routes() { return server_; }

  // Binds 127.0.0.1:`port` (0: a free port) and serves once it is accepting. The error says why
  // it could not.
  std::expected<std::uint16_t, std::string> start(std::uint16_t port = 0);

  // Stops accepting and waits for running handlers; a handler that blocks must be released first.
  void stop();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}".
  std::string base_url() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::uint16_t port_ = 0;
};

}  // namespace orvane::stand_in
