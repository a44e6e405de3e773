#include "platform/linux/socket_single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace orvane::platform::linux_backend {

namespace {

using namespace std::chrono_literals;

// A start that cannot reach the running instance within this long gives up.
constexpr auto HAND_OVER_TIMEOUT = 5s;
// How long the instance waits for one peer to send its message.
constexpr timeval READ_TIMEOUT = {2, 0};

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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exactly(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t decode_length(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::string encode_invocation(const Invocation& invocation) {
  const nlohmann::json message = {{"args", invocation.args}, {"cwd", invocation.working_directory}};
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string wire;
  for (int shift = 0; shift < 32; shift += 8) wire += static_cast<char>((size >> shift) & 0xff);
  return wire + body;
}

std::expected<Invocation, std::string> decode_invocation(std::string_view body) {
  const auto message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return std::unexpected(std::string("the message is not a JSON object"));
  }
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::unexpected(std::string("the message lacks its arguments or folder"));
  }
  Invocation invocation;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::unexpected(std::string("an argument is not a string"));
    invocation.args.push_back(arg.get<std::string>());
  }
  invocation.working_directory = cwd->get<std::string>();
  return invocation;
}

SocketSingleInstance::~SocketSingleInstance() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (listener_.joinable()) listener_.join();
    ::close(listen_fd_);
    ::unlink(socket_path().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<SingleInstance::Role, std::string> SocketSingleInstance::claim(
    const Invocation& self, std::function<void(Invocation)> on_second_start) {
  auto folder = folders_.private_runtime_dir();
  if (!folder) return std::unexpected(folder.error());
  folder_ = *folder;
  const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("could not open {}: {}", lock_path().string(), errno_text()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code != EWOULDBLOCK) {
      return std::unexpected(
          fmt::format("could not lock {}: {}", lock_path().string(), errno_text(code)));
    }
    if (auto handed = hand_over(self); !handed) return std::unexpected(handed.error());
    return Role::Secondary;
  }
  lock_fd_ = fd;
  on_second_start_ = std::move(on_second_start);
  if (auto listening = listen(); !listening) return std::unexpected(listening.error());
  return Role::Primary;
}

std::expected<void, std::string> SocketSingleInstance::listen() {
  auto address = socket_address(socket_path());
  if (!address) return std::unexpected(address.error());
  // Whoever held the lock before is gone; its socket is stale.
  ::unlink(socket_path().c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return std::unexpected(fmt::format("could not make a socket: {}", errno_text()));
  const mode_t old_mask = ::umask(0077);
  const int bound =
      ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(old_mask);
  if (bound != 0 || ::listen(listen_fd_, 16) != 0) {
    return std::unexpected(
        fmt::format("could not listen on {}: {}", socket_path().string(), errno_text()));
  }
  listener_ = std::thread([this] { serve(); });
  return {};
}

void SocketSingleInstance::serve() {
  pthread_setname_np(pthread_self(), "single-instance");
  const auto logger = log::get("orvane_lib");
  for (;;) {
    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      logger->warn("ignoring a second start from another user");
      ::close(peer);
      continue;
    }
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &READ_TIMEOUT, sizeof READ_TIMEOUT);
    unsigned char header[4];
    std::string body;
    std::expected<Invocation, std::string> invocation = std::unexpected(std::string("no message"));
    if (read_exactly(peer, reinterpret_cast<char*>(header), sizeof header)) {
      const std::uint32_t size = decode_length(header);
      if (size > MAX_MESSAGE) {
        invocation = std::unexpected(fmt::format("the message of {} bytes is too long", size));
      } else {
        body.resize(size);
        invocation = read_exactly(peer, body.data(), size)
                         ? decode_invocation(body)
                         : std::unexpected(std::string("the message ended early"));
      }
    }
    if (!invocation) {
      logger->warn("ignoring a second start: {}", invocation.error());
      ::close(peer);
      continue;
    }
    write_all(peer, "k");
    ::close(peer);
    if (on_second_start_) on_second_start_(std::move(*invocation));
  }
}

std::expected<void, std::string> SocketSingleInstance::hand_over(const Invocation& self) {
  const std::string message = encode_invocation(self);
  if (message.size() - 4 > MAX_MESSAGE) {
    return std::unexpected(
        std::string("the command line is too long to hand over to the running instance"));
  }
  auto address = socket_address(socket_path());
  if (!address) return std::unexpected(address.error());
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_TIMEOUT;
  std::string last_error;
  // The instance holds the lock a moment before its socket listens.
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fmt::format("could not make a socket: {}", errno_text()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      last_error = errno_text();
      ::close(fd);
      std::this_thread::sleep_for(10ms);
      continue;
    }
    const timeval timeout = {static_cast<time_t>(HAND_OVER_TIMEOUT.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char ack = 0;
    const bool delivered = write_all(fd, message) && read_exactly(fd, &ack, 1) && ack == 'k';
    last_error = delivered ? "" : "it did not acknowledge the hand-over";
    ::close(fd);
    if (delivered) return {};
    break;
  }
  return std::unexpected(fmt::format("could not reach the running instance: {}", last_error));
}

}  // namespace orvane::platform::linux_backend
