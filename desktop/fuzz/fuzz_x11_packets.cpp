// Any bytes from the X server, arriving in pieces of any size, through the packet reader: it
// gives exactly the packets of the stream that fit its buffer, whole and in order, reads past
// each longer one, and tells an empty socket from a closed one.
// Input: one byte that sizes the pieces, then the stream.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/linux/x11_packet_reader.hpp"

using orvane::fuzz::check;
using orvane::platform::linux_backend::XPacketReader;

namespace {

// The protocol's framing: 32 bytes, and for a reply (1) or a GenericEvent (35) as many 4-byte
// words again as its length field says.
std::vector<std::string> packets_of(std::string_view stream) {
  std::vector<std::string> packets;
  std::size_t at = 0;
  while (stream.size() - at >= 32) {
    const int type = static_cast<unsigned char>(stream[at]) & 0x7f;
    std::uint32_t words = 0;
    std::memcpy(&words, stream.data() + at + 4, sizeof words);
    const std::size_t length = type == 1 || type == 35 ? 32 + std::size_t{words} * 4 : 32;
    if (length <= XPacketReader::CAPACITY) {
      if (stream.size() - at < length) break;
      packets.emplace_back(stream.substr(at, length));
    }
    if (length >= stream.size() - at) break;
    at += length;
  }
  return packets;
}

class Pipe {
 public:
  Pipe() {
    check(::pipe2(fds_, O_CLOEXEC) == 0);
    check(::fcntl(fds_[0], F_SETFL, O_NONBLOCK) == 0);  // as xcb leaves its socket
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    ::close(fds_[0]);
    close_writer();
  }
  int reader() const { return fds_[0]; }
  void write(std::string_view bytes) {
    check(::write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// Every packet the reader gives until the pipe has nothing more for now, or is closed.
XPacketReader::Read drain(XPacketReader& reader, std::vector<std::string>& got) {
  for (;;) {
    while (auto packet = reader.next()) {
      check(packet->size() >= 32 && packet->size() <= XPacketReader::CAPACITY);
      got.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->size());
    }
    const auto read = reader.read();
    if (read != XPacketReader::Read::Some) return read;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // From single bytes to pieces of several buffers' worth; the pipe holds each one whole.
  const std::size_t piece = data[0] == 0 ? 1 : std::size_t{data[0]} * 61;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  Pipe pipe;
  XPacketReader reader(pipe.reader());
  std::vector<std::string> got;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    pipe.write(stream.substr(at, piece));
    check(drain(reader, got) == XPacketReader::Read::Nothing);
  }
  pipe.close_writer();
  check(drain(reader, got) == XPacketReader::Read::Closed);
  check(got == packets_of(stream));
  return 0;
}
