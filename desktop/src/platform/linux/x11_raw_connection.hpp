// A connection to the X server whose protocol this code reads and writes itself: xcb opens it
// (display name, authorisation, set-up), then requests go out as the protocol lays them out and
// replies, errors and events are read whole into a buffer of fixed size. Reading allocates
// nothing, which no X library offers: each allocates every event it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct xcb_connection_t;

namespace orvane::platform::linux_backend {

using XPacket = std::span<const std::uint8_t>;

inline constexpr std::string_view X_CONNECTION_LOST = "lost the connection to the X server";

// Whole packets of the X protocol out of a socket, in the order the server sent them.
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

// What an X error packet says: "BadValue (request 131.46)".
std::string x_error_text(XPacket error);

class RawXConnection {
 public:
  // A connection of its own to $DISPLAY; the errors are those of open_display.
  static std::expected<RawXConnection, std::string> open();

  int fd() const { return fd_; }
  // The root window of the display's screen.
  std::uint32_t root() const { return root_; }

  // Sends one request (its length a multiple of 4) and gives its sequence number.
  std::expected<std::uint16_t, std::string> send(std::span<const std::uint8_t> request);
  // Waits for the reply to request `sequence` and gives its first 32 bytes. An error of that
  // request or of one before it ends the wait with its text; events read meanwhile go to
  // `on_event`.
  std::expected<std::array<std::uint8_t, 32>, std::string> reply(
      std::uint16_t sequence, const std::function<void(XPacket event)>& on_event);

  XPacketReader& packets() { return packets_; }

 private:
  struct Closer {
    void operator()(xcb_connection_t* connection) const;
  };

  RawXConnection(xcb_connection_t* connection, std::uint32_t root);

  std::unique_ptr<xcb_connection_t, Closer> connection_;
  int fd_;
  std::uint32_t root_;
  std::uint16_t sequence_ = 0;  // of the last request sent
  XPacketReader packets_;
};

}  // namespace orvane::platform::linux_backend
