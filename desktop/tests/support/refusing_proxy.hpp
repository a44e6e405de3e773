// Every attempt of the HTTP client to reach a service outside the machine, caught: while a
// RefusingProxy lives, the client's proxy variables point at it (127.0.0.1 and localhost
// excepted, so the stand-in is reached directly), and it notes the request line of each
// connection ("CONNECT orvane.io:443 HTTP/1.1" for an https address) and hangs up. Nothing gets
// through, so a test never reaches a real service even on a machine with a network.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class RefusingProxy {
 public:
  RefusingProxy();
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  // Puts the proxy variables back as they were.
  ~RefusingProxy();

  // The first line of every connection so far, in arrival order.
  std::vector<std::string> request_lines() const;

 private:
  void serve(const std::stop_token& stop);

  int listener_ = -1;
  std::map<std::string, std::optional<std::string>> saved_environment_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::jthread thread_;
};

}  // namespace orvane::testing
