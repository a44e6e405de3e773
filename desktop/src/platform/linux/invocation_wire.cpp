/*
 * Frames an invocation as a 4-byte little-endian length followed by compact JSON, and parses it
 * back from bytes that arrive in pieces. InvocationReader keeps the bytes received so far and,
 * once the four length bytes are in, the body length. Each take appends at most wanted() bytes,
 * checks the length against the limit as soon as it is known, and decodes the body when wanted()
 * reaches zero. decode_invocation accepts only an object with an array "args" of strings and a
 * string "cwd", and every refusal carries one of the fixed reason texts.
 */
#include "platform/linux/invocation_wire.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace orvane::platform::linux_backend {

namespace {

constexpr std::string_view NOT_AN_OBJECT = "the message is not a JSON object";
constexpr std::string_view INCOMPLETE = "the message lacks its arguments or folder";
constexpr std::string_view NOT_A_STRING = "an argument is not a string";
constexpr std::string_view TOO_LONG = "the message of {} bytes is too long";
constexpr std::string_view ENDED_EARLY = "the message ended early";
constexpr std::string_view NO_MESSAGE = "no message";

// These refusals have no detail of their own, so the fixed reason doubles as the full text.
std::unexpected<InvocationRefusal> refused(std::string_view reason) {
  return std::unexpected(InvocationRefusal{reason, std::string(reason)});
}

// Each char is masked to 0..255 before shifting, so a signed char cannot sign-extend into the
// upper bits. For example, bytes 0x10 0x00 0x00 0x00 give 16. The caller must supply at least four
// bytes.
std::uint32_t decode_length(const std::string& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(bytes[i] & 0xff); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

}  // namespace

std::string encode_invocation(const Invocation& invocation) {
  const nlohmann::json message = {{"args", invocation.args}, {"cwd", invocation.working_directory}};
  // An indent of -1 gives the most compact form, and the replace handler writes U+FFFD instead of
  // throwing on invalid UTF-8.
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string wire;
  // Writes the least significant byte first: a body of 300 bytes (0x12C) yields 0x2C 0x01 0x00
  // 0x00.
  for (int shift = 0; shift < 32; shift += 8) wire += static_cast<char>((size >> shift) & 0xff);
  return wire + body;
}

std::expected<Invocation, InvocationRefusal> decode_invocation(std::string_view body) {
  // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
  const auto message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return refused(NOT_AN_OBJECT);
  }
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return refused(INCOMPLETE);
  }
  Invocation invocation;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return refused(NOT_A_STRING);
    invocation.args.push_back(arg.get<std::string>());
  }
  invocation.working_directory = cwd->get<std::string>();
  return invocation;
}

std::size_t InvocationReader::wanted() const {
  // Before the length is known, 1 byte held leaves 3 wanted. With a length of 10 and 6 body bytes
  // held, 4 + 10 - 10 = 4 are still wanted.
  return (size_ ? INVOCATION_HEADER + *size_ : INVOCATION_HEADER) - bytes_.size();
}

std::optional<std::expected<Invocation, InvocationRefusal>> InvocationReader::take(
    std::string_view bytes) {
  // substr clamps to wanted(), so any bytes beyond this message are dropped rather than kept.
  bytes_.append(bytes.substr(0, wanted()));
  if (!size_ && bytes_.size() == INVOCATION_HEADER) {
    size_ = decode_length(bytes_);
    if (*size_ > MAX_INVOCATION_MESSAGE) {
      return std::unexpected(
          InvocationRefusal{TOO_LONG, fmt::format(fmt::runtime(TOO_LONG), *size_)});
    }
  }
  // A length of 0 completes right after the header; the empty body then fails to parse and is
  // refused as NOT_AN_OBJECT.
  if (size_ && wanted() == 0)
    return decode_invocation(std::string_view(bytes_).substr(INVOCATION_HEADER));
  return std::nullopt;
}

InvocationRefusal InvocationReader::ended_early() const {
  // Without a length, the peer sent fewer than four bytes, which gives NO_MESSAGE. .error() takes
  // the refusal out of the unexpected.
  return refused(size_ ? ENDED_EARLY : NO_MESSAGE).error();
}

}  // namespace orvane::platform::linux_backend
