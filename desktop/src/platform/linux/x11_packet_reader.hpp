// Whole packets of the X protocol (replies, errors, events) out of a socket, read into a buffer
// of fixed size: reading allocates nothing, which no X library offers (each allocates every event
// it reads). What the server sends decides every length here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::platform::linux_backend {

using XPacket = std::span<const std::uint8_t>;

// The packets in the order the server sent them.
class XPacketReader {
 public:
  // The longest packet kept: the replies and raw input events the hook asks for are far
  // shorter. A longer one is read past, never given.
  static constexpr std::size_t CAPACITY = 4096;

  explicit XPacketReader(int fd) : fd_(fd) {}

  // The next whole packet read so far, valid until the next call; none when more must be read.
  std::optional<XPacket> next();

  enum class Read { Some, Nothing, Closed };
  // One read of what the socket holds, once `next` has given none: Nothing when a non-blocking
  // socket has nothing yet, Closed at the end of the connection or on an error of it.
  Read read();

 private:
  int fd_;
  std::array<std::uint8_t, CAPACITY> buffer_{};
  std::size_t start_ = 0;  // of the first packet not given yet
  std::size_t end_ = 0;    // of what was read
  std::size_t skip_ = 0;   // what is still to come of a packet too long to keep
};

}  // namespace orvane::platform::linux_backend
