#include "platform/linux/socket_single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "orvane/log_limiter.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace orvane::platform::linux_backend {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A start that cannot reach the running instance within this long gives up.
constexpr auto HAND_OVER_TIMEOUT = 5s;

// The warnings about refused peers, which any peer can make again and again.
constexpr std::string_view LATE = "ignoring a second start: its message did not come in time";
constexpr std::string_view OTHER_USER = "ignoring a second start from another user";
constexpr std::string_view TOO_MANY = "ignoring a second start: too many at once";
constexpr std::string_view REFUSED = "ignoring a second start: {}";

std::string errno_text(int code = errno) {
  return files::os_error_text(std::error_code(code, std::generic_category()));
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("the socket path {} is too long", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// What poll() takes for "until `deadline`": whole milliseconds, rounded up.
int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Runs `io`, a send or recv on the non-blocking `fd`, once `fd` is ready for `events`, again
// while it would block; its result, or -1 once `deadline` has passed.
ssize_t when_ready(int fd, short events, Clock::time_point deadline, const auto& io) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t n = io();
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

// Sends `message` over the connected `fd` and hears the instance acknowledge it, by `deadline`.
bool deliver(int fd, std::string_view message, Clock::time_point deadline) {
  while (!message.empty()) {
    const ssize_t n = when_ready(fd, POLLOUT, deadline, [&] {
      return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    });
    if (n <= 0) return false;
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  char ack = 0;
  return when_ready(fd, POLLIN, deadline, [&] { return ::recv(fd, &ack, 1, 0); }) == 1 &&
         ack == 'k';
}

std::expected<void, std::string> hand_over(const std::filesystem::path& socket,
                                           const Invocation& self) {
  const std::string message = encode_invocation(self);
  if (message.size() - INVOCATION_HEADER > SocketSingleInstance::MAX_MESSAGE) {
    return std::unexpected(
        std::string("the command line is too long to hand over to the running instance"));
  }
  auto address = socket_address(socket);
  if (!address) return std::unexpected(address.error());
  const auto deadline = Clock::now() + HAND_OVER_TIMEOUT;
  std::string last_error;
  // The instance holds the lock a moment before its socket listens, and a full backlog refuses
  // a connection for a moment.
  while (Clock::now() < deadline) {
    const files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
      return std::unexpected(fmt::format("could not make a socket: {}", errno_text()));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      last_error = errno_text();
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (deliver(fd.get(), message, deadline)) return {};
    last_error = "it did not acknowledge the hand-over";
    break;
  }
  return std::unexpected(fmt::format("could not reach the running instance: {}", last_error));
}

// One peer and its message as it arrives.
class Peer {
 public:
  Peer(files::UniqueFd fd, Clock::time_point deadline) : fd_(std::move(fd)), deadline_(deadline) {}

  int fd() const { return fd_.get(); }
  Clock::time_point deadline() const { return deadline_; }

  // Reads what has come: nothing while more is to come, else the message or why there is none.
  std::optional<std::expected<Invocation, InvocationRefusal>> read() {
    for (;;) {
      char chunk[16 * 1024];
      const ssize_t n = ::recv(fd(), chunk, std::min(sizeof chunk, message_.wanted()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return std::nullopt;
      if (n <= 0) return std::unexpected(message_.ended_early());
      if (auto done = message_.take(std::string_view(chunk, static_cast<std::size_t>(n)))) {
        return done;
      }
    }
  }

 private:
  files::UniqueFd fd_;
  Clock::time_point deadline_;
  InvocationReader message_;
};

}  // namespace

// Holds the lock and serves the socket on a thread of its own until it is destroyed.
class SocketSingleInstance::Listener {
 public:
  Listener(files::UniqueFd lock, std::filesystem::path path,
           std::function<void(Invocation)> on_second_start,
           std::chrono::milliseconds warning_interval)
      : lock_(std::move(lock)),
        path_(std::move(path)),
        on_second_start_(std::move(on_second_start)),
        warnings_(logger_, warning_interval) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    if (thread_.joinable()) {
      ::eventfd_write(stop_.get(), 1);
      thread_.join();
    }
    if (listen_.get() >= 0) ::unlink(path_.c_str());
  }

  std::expected<void, std::string> listen();

 private:
  void serve();
  bool accept_peer(std::deque<Peer>& peers);
  bool done_with(Peer& peer);

  files::UniqueFd lock_;
  std::filesystem::path path_;
  std::function<void(Invocation)> on_second_start_;
  files::UniqueFd listen_;
  files::UniqueFd stop_;
  std::thread thread_;
  std::shared_ptr<spdlog::logger> logger_ = log::get("orvane_lib");
  log::LogLimiter warnings_;
};

std::expected<void, std::string> SocketSingleInstance::Listener::listen() {
  auto address = socket_address(path_);
  if (!address) return std::unexpected(address.error());
  // Whoever held the lock before is gone; its socket is stale.
  ::unlink(path_.c_str());
  listen_ = files::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  stop_ = files::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (listen_.get() < 0 || stop_.get() < 0) {
    return std::unexpected(fmt::format("could not make a socket: {}", errno_text()));
  }
  const mode_t old_mask = ::umask(0077);
  const int bound =
      ::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(old_mask);
  if (bound != 0 || ::listen(listen_.get(), 16) != 0) {
    return std::unexpected(fmt::format("could not listen on {}: {}", path_.string(), errno_text()));
  }
  thread_ = std::thread([this] { serve(); });
  return {};
}

void SocketSingleInstance::Listener::serve() {
  pthread_setname_np(pthread_self(), "single-instance");
  std::deque<Peer> peers;  // in the order they connected, so the first has the earliest deadline
  std::vector<pollfd> polled;
  for (;;) {
    polled = {{stop_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
    for (const Peer& peer : peers) polled.push_back({peer.fd(), POLLIN, 0});
    // Until the first peer's deadline or the next count of warnings left out, whichever is first.
    std::optional<Clock::time_point> wake = warnings_.next_flush();
    if (!peers.empty() && (!wake || peers.front().deadline() < *wake)) {
      wake = peers.front().deadline();
    }
    const int timeout = wake ? poll_timeout(*wake) : -1;
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      logger_->error("the single-instance guard stopped: {}", errno_text());
      return;
    }
    if (polled[0].revents != 0) return;
    warnings_.flush();

    const auto now = Clock::now();
    std::deque<Peer> waiting;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (polled[i + 2].revents != 0 && done_with(peers[i])) continue;
      if (now >= peers[i].deadline()) {
        warnings_.warn(LATE, std::string(LATE));
        continue;
      }
      waiting.push_back(std::move(peers[i]));
    }
    peers = std::move(waiting);
    // One at a time, so that a flood of connections cannot push out a peer that has sent its
    // message before it is read.
    if (polled[1].revents != 0 && !accept_peer(peers)) return;
  }
}

// Takes one waiting peer; false when the socket cannot take any more.
bool SocketSingleInstance::Listener::accept_peer(std::deque<Peer>& peers) {
  files::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return true;
    logger_->error("the single-instance guard stopped: {}", errno_text());
    return false;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.uid != ::geteuid()) {
    warnings_.warn(OTHER_USER, std::string(OTHER_USER));
    return true;
  }
  // A real start sends its message as it connects; only a peer that stalls is held this long.
  if (peers.size() == MAX_PEERS) {
    warnings_.warn(TOO_MANY, std::string(TOO_MANY));
    peers.pop_front();
  }
  peers.emplace_back(std::move(fd), Clock::now() + PEER_DEADLINE);
  if (done_with(peers.back())) peers.pop_back();
  return true;
}

// Reads what `peer` sent; true once it is done with, heard or refused.
bool SocketSingleInstance::Listener::done_with(Peer& peer) {
  auto message = peer.read();
  if (!message) return false;
  if (!*message) {
    // One kind per reason, so that a flood of one hides no other; the reasons are few and fixed.
    warnings_.warn(message->error().reason,
                   fmt::format(fmt::runtime(REFUSED), message->error().text));
    return true;
  }
  ::send(peer.fd(), "k", 1, MSG_NOSIGNAL);
  if (on_second_start_) on_second_start_(std::move(**message));
  return true;
}

SocketSingleInstance::SocketSingleInstance(XdgFolders& folders, std::string name,
                                           std::chrono::milliseconds warning_interval)
    : folders_(folders), name_(std::move(name)), warning_interval_(warning_interval) {}

SocketSingleInstance::~SocketSingleInstance() = default;

std::expected<SingleInstance::Role, std::string> SocketSingleInstance::claim(
    const Invocation& self, std::function<void(Invocation)> on_second_start) {
  auto folder = folders_.private_runtime_dir();
  if (!folder) return std::unexpected(folder.error());
  folder_ = *folder;
  files::UniqueFd lock(
      ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return std::unexpected(
        fmt::format("could not open {}: {}", lock_path().string(), errno_text()));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (const int code = errno; code != EWOULDBLOCK) {
      return std::unexpected(
          fmt::format("could not lock {}: {}", lock_path().string(), errno_text(code)));
    }
    if (auto handed = hand_over(socket_path(), self); !handed) {
      return std::unexpected(handed.error());
    }
    return Role::Secondary;
  }
  auto listener = std::make_unique<Listener>(std::move(lock), socket_path(),
                                             std::move(on_second_start), warning_interval_);
  if (auto listening = listener->listen(); !listening) return std::unexpected(listening.error());
  listener_ = std::move(listener);
  return Role::Primary;
}

}  // namespace orvane::platform::linux_backend
