// One instance per user: the first start holds an flock on "<name>.lock" and listens on the
// Unix socket "<name>.sock" beside it; a later start finds the lock taken and sends its command
// line over the socket. Only peers of the same user are heard, and a message is at most
// MAX_MESSAGE bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "platform/single_instance.hpp"

namespace orvane::platform::linux_backend {

class XdgFolders;

class SocketSingleInstance final : public SingleInstance {
 public:
  static constexpr std::size_t MAX_MESSAGE = 256 * 1024;

  // The lock and the socket live in `folders.private_runtime_dir()`.
  SocketSingleInstance(XdgFolders& folders, std::string name)
      : folders_(folders), name_(std::move(name)) {}
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;
  // Stops listening and lets the instance go; the program never does this.
  ~SocketSingleInstance() override;

  std::expected<Role, std::string> claim(const Invocation& self,
                                         std::function<void(Invocation)> on_second_start) override;

  std::filesystem::path socket_path() const { return folder_ / (name_ + ".sock"); }
  std::filesystem::path lock_path() const { return folder_ / (name_ + ".lock"); }

 private:
  std::expected<void, std::string> listen();
  void serve();
  std::expected<void, std::string> hand_over(const Invocation& self);

  XdgFolders& folders_;
  std::filesystem::path folder_;
  std::string name_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::function<void(Invocation)> on_second_start_;
  std::thread listener_;
};

// The wire form: a 4-byte little-endian length, then JSON {"args":[…],"cwd":"…"}.
std::string encode_invocation(const Invocation& invocation);
std::expected<Invocation, std::string> decode_invocation(std::string_view body);

}  // namespace orvane::platform::linux_backend
