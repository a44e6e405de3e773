// A connection to the X server whose protocol this code reads and writes itself: xcb opens it
// (display name, authorisation, set-up), then requests go out as the protocol lays them out and
// replies, errors and events are read whole by an XPacketReader.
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

#include "platform/linux/x11_packet_reader.hpp"

struct xcb_connection_t;

namespace orvane::platform::linux_backend {

inline constexpr std::string_view X_CONNECTION_LOST = "lost the connection to the X server";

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
