// Any bytes from a second start's peer through the hand-over's reader, in pieces of any size:
// it takes no byte past its message, refuses a length past the limit as soon as it is in, gives
// the body's invocation once the message is whole (or says why it ended early), refuses for a
// reason that does not vary with what was sent, and an invocation it accepts goes out and comes
// back unchanged.
// Input: one byte whose lowest bit says the length is the input's own (so that the fuzzer reaches
// the body) and whose other bits size the pieces; then the bytes.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/text.hpp"
#include "platform/linux/invocation_wire.hpp"

using namespace orvane::platform::linux_backend;
using orvane::fuzz::check;
using orvane::platform::Invocation;

namespace {

std::uint32_t length_of(std::string_view header) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(header[i]);
  return length;
}

std::string with_length(std::string_view body) {
  std::string wire;
  for (int shift = 0; shift < 32; shift += 8) {
    wire += static_cast<char>((body.size() >> shift) & 0xff);
  }
  return wire.append(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0] >> 1) + 1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string stream = data[0] & 1 ? with_length(rest) : std::string(rest);

  InvocationReader reader;
  std::size_t taken = 0;
  std::optional<std::expected<Invocation, InvocationRefusal>> result;
  while (!result && taken < stream.size()) {
    const std::size_t wanted = reader.wanted();
    check(wanted > 0);
    const std::size_t count = std::min({piece, wanted, stream.size() - taken});
    result = reader.take(std::string_view(stream).substr(taken, count));
    taken += count;
  }

  if (stream.size() < INVOCATION_HEADER) {
    check(!result && reader.ended_early().text == "no message");
    return 0;
  }
  const std::uint32_t length = length_of(stream);
  if (length > MAX_INVOCATION_MESSAGE) {
    check(result && !*result && taken == INVOCATION_HEADER &&
          result->error().text ==
              "the message of " + std::to_string(length) + " bytes is too long" &&
          result->error().reason == "the message of {} bytes is too long");
    return 0;
  }
  if (stream.size() < INVOCATION_HEADER + length) {
    check(!result && reader.ended_early().text == "the message ended early");
    return 0;
  }
  check(result && taken == INVOCATION_HEADER + length);
  const auto decoded =
      decode_invocation(std::string_view(stream).substr(INVOCATION_HEADER, length));
  check(*result == decoded);
  if (!decoded) {
    check(!decoded.error().text.empty() && decoded.error().reason == decoded.error().text);
    return 0;
  }
  for (const std::string& arg : decoded->args) check(orvane::text::is_valid_utf8(arg));
  check(orvane::text::is_valid_utf8(decoded->working_directory));
  const std::string wire = encode_invocation(*decoded);
  check(length_of(wire) == wire.size() - INVOCATION_HEADER);
  check(decode_invocation(std::string_view(wire).substr(INVOCATION_HEADER)) == decoded);
  return 0;
}
