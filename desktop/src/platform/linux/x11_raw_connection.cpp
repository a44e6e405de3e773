/*
 * Speaks the X protocol directly on the socket of an xcb connection. send writes a whole request
 * and returns the sequence number the server will give it. reply reads packets until the reply
 * with that number, handing each event met on the way to a callback. Sequence numbers are counted
 * here, so every request must go through send, in order. x_error_text names core errors for
 * messages.
 */
#include "platform/linux/x11_raw_connection.hpp"

#include <X11/X.h>
#include <X11/Xproto.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/x11_connection.hpp"

namespace orvane::platform::linux_backend {

namespace {

std::uint16_t sequence_of(XPacket packet) {
  // Bytes 2 and 3 of replies, errors and core events hold the low 16 bits of the request's
  // sequence number, read here in this machine's byte order.
  std::uint16_t sequence = 0;
  std::memcpy(&sequence, packet.data() + 2, sizeof sequence);
  return sequence;
}

}  // namespace

std::string x_error_text(XPacket error) {
  static constexpr std::string_view CORE_ERRORS[] = {
      "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",          "BadCursor",
      "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",         "BadColor",
      "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  xError packet{};
  // A packet shorter than xError is padded with zeros rather than read past.
  std::memcpy(&packet, error.data(), std::min(sizeof packet, error.size()));
  const unsigned code = packet.errorCode;
  // Codes 1 to 17 are the core errors; any other, such as an extension's, comes out as "error N".
  // Example: code 3 gives BadWindow.
  const std::string name = code >= 1 && code <= std::size(CORE_ERRORS)
                               ? std::string(CORE_ERRORS[code - 1])
                               : fmt::format("error {}", code);
  return fmt::format("{} (request {}.{})", name, packet.majorCode, packet.minorCode);
}

void RawXConnection::Closer::operator()(xcb_connection_t* connection) const {
  xcb_disconnect(connection);
}

RawXConnection::RawXConnection(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection),
      fd_(xcb_get_file_descriptor(connection)),
      root_(root),
      packets_(fd_) {}

std::expected<RawXConnection, std::string> RawXConnection::open() {
  int screen = 0;
  std::unique_ptr<xcb_connection_t, Closer> connection(xcb_connect(nullptr, &screen));
  if (xcb_connection_has_error(connection.get()) != 0) {
    return std::unexpected(display_unavailable());
  }
  // xcb has read the set-up and nothing more, and sends nothing of its own: the socket is ours.
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // Steps to the screen that xcb_connect chose.
  for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) return std::unexpected(display_unavailable());
  const std::uint32_t root = screens.data->root;
  // Ownership passes to the new object; root is that screen's root window.
  return RawXConnection(connection.release(), root);
}

std::expected<std::uint16_t, std::string> RawXConnection::send(
    std::span<const std::uint8_t> request) {
  std::size_t written = 0;
  while (written < request.size()) {
    const ssize_t count = ::write(fd_, request.data() + written, request.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};
      // Blocks until the socket takes more; a poll failure other than EINTR ends as a lost
      // connection.
      if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return std::unexpected(std::string(X_CONNECTION_LOST));
  }
  // Counted once per request sent, in step with the server's own numbering; the uint16_t wraps at
  // 65536 like the protocol's 16-bit field.
  return ++sequence_;
}

std::expected<std::array<std::uint8_t, 32>, std::string> RawXConnection::reply(
    std::uint16_t sequence, const std::function<void(XPacket event)>& on_event) {
  for (;;) {
    while (auto packet = packets_.next()) {
      const int type = (*packet)[0] & 0x7f;
      // Any error ends the wait, whichever request it belongs to.
      if (type == X_Error) return std::unexpected(x_error_text(*packet));
      // Events, and any other non-reply packet, go to on_event; replies carrying other sequence
      // numbers are dropped.
      if (type != X_Reply) {
        on_event(*packet);
      } else if (sequence_of(*packet) == sequence) {
        std::array<std::uint8_t, 32> first{};
        // Only the first 32 bytes are returned, even for a longer reply.
        std::memcpy(first.data(), packet->data(), first.size());
        return first;
      }
    }
    pollfd readable{fd_, POLLIN, 0};
    // After EINTR the read is still tried; Nothing just loops back to poll.
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
    if (packets_.read() == XPacketReader::Read::Closed) break;
  }
  return std::unexpected(std::string(X_CONNECTION_LOST));
}

}  // namespace orvane::platform::linux_backend
