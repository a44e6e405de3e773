/*
 * Splits the bytes of an X socket into whole packets inside one fixed buffer: read appends after
 * end_, and next hands out packets from start_. When no whole packet is left, the partial
 * remainder moves to the front. Packets longer than the buffer are counted in skip_ and dropped as
 * their bytes arrive.
 */
#include "platform/linux/x11_packet_reader.hpp"

#include <X11/X.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::platform::linux_backend {

namespace {

constexpr std::size_t HEADER = 32;  // every packet's first part; replies and GenericEvents go on

std::size_t packet_length(const std::uint8_t* packet) {
  // The top bit marks events sent with SendEvent; masking it keeps their real type.
  const int type = packet[0] & 0x7f;
  if (type != X_Reply && type != GenericEvent) return HEADER;
  std::uint32_t words = 0;
  std::memcpy(&words, packet + 4, sizeof words);
  // The length field counts 4-byte units past the header. Example: a reply whose field is 2 is 32
  // + 8 = 40 bytes.
  return HEADER + std::size_t{words} * 4;
}

}  // namespace

std::optional<XPacket> XPacketReader::next() {
  for (;;) {
    if (skip_ > 0) {
      const std::size_t dropped = std::min(skip_, end_ - start_);
      start_ += dropped;
      skip_ -= dropped;
      if (skip_ > 0) break;
    }
    const std::size_t available = end_ - start_;
    if (available < HEADER) break;
    const std::size_t length = packet_length(buffer_.data() + start_);
    if (length > CAPACITY) {
      // skip_ covers the whole packet, header included, because start_ has not moved past it yet.
      skip_ = length;
      continue;
    }
    if (available < length) break;
    const XPacket packet(buffer_.data() + start_, length);
    start_ += length;
    return packet;
  }
  // What is left of a packet moves to the front, so that the rest of it fits behind.
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  return std::nullopt;
}

XPacketReader::Read XPacketReader::read() {
  ssize_t count = 0;
  do {
    count = ::read(fd_, buffer_.data() + end_, CAPACITY - end_);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    end_ += static_cast<std::size_t>(count);
    return Read::Some;
  }
  // A read of 0 bytes means the server closed the socket.
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Nothing;
  return Read::Closed;
}

}  // namespace orvane::platform::linux_backend
