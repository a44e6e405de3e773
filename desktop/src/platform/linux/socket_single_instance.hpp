// One instance per user: the first start holds an flock on "<name>.lock" and listens on the
// Unix socket "<name>.sock" beside it; a later start finds the lock taken and sends its command
// line over the socket. Only peers of the same user are heard, and a message is at most
// MAX_MESSAGE bytes. Peers are heard side by side, so one that stalls holds up no other. Peers
// that are refused are logged, each kind of refusal at most once per warning interval (with a
// count of the ones left out), however fast they come.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/linux/invocation_wire.hpp"
#include "platform/single_instance.hpp"

namespace orvane::platform::linux_backend {

class XdgFolders;

class SocketSingleInstance final : public SingleInstance {
 public:
  static constexpr std::size_t MAX_MESSAGE = MAX_INVOCATION_MESSAGE;
  // A peer has this long from its connection to send its whole message, or it is dropped.
  static constexpr std::chrono::milliseconds PEER_DEADLINE{2000};
  // At most this many peers are held at once; one more drops the one connected longest.
  static constexpr std::size_t MAX_PEERS = 64;
  static constexpr std::chrono::milliseconds WARNING_INTERVAL{5000};

  // The lock and the socket live in `folders.private_runtime_dir()`.
  SocketSingleInstance(XdgFolders& folders, std::string name,
                       std::chrono::milliseconds warning_interval = WARNING_INTERVAL);
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;
  // Stops listening and lets the instance go; the program never does this.
  ~SocketSingleInstance() override;

  std::expected<Role, std::string> claim(const Invocation& self,
                                         std::function<void(Invocation)> on_second_start) override;

  std::filesystem::path socket_path() const { return folder_ / (name_ + ".sock"); }
  std::filesystem::path lock_path() const { return folder_ / (name_ + ".lock"); }

 private:
  class Listener;

  XdgFolders& folders_;
  std::filesystem::path folder_;
  std::string name_;
  std::chrono::milliseconds warning_interval_;
  std::unique_ptr<Listener> listener_;  // while this process is the instance
};

}  // namespace orvane::platform::linux_backend
