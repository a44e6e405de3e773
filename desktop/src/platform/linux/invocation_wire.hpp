// What a second start hands to the running instance: a 4-byte little-endian length, then the
// JSON {"args":[…],"cwd":"…"}, read as its bytes arrive from a peer that may send anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace orvane::platform::linux_backend {

// The length before the body.
inline constexpr std::size_t INVOCATION_HEADER = 4;
// The longest body heard; a longer one is refused as soon as its length is in.
inline constexpr std::size_t MAX_INVOCATION_MESSAGE = 256 * 1024;

// Why a message is no invocation: `reason`, one of this module's few fixed texts whatever the
// peer sent (so that the log can count refusals by it), and `text`, the reason with the detail
// of this message.
struct InvocationRefusal {
  std::string_view reason;
  std::string text;

  friend bool operator==(const InvocationRefusal&, const InvocationRefusal&) = default;
};

// Texts that are not UTF-8 go out with U+FFFD in their place.
std::string encode_invocation(const Invocation& invocation);
std::expected<Invocation, InvocationRefusal> decode_invocation(std::string_view body);

// One message as its bytes come in.
class InvocationReader {
 public:
  // The most bytes that `take` may be given next: the rest of the length, then of the body.
  std::size_t wanted() const;
  // Takes the next bytes, no more than `wanted`: nothing while more is to come, else the
  // invocation or why there is none (a body that is no invocation, a length past the limit).
  std::optional<std::expected<Invocation, InvocationRefusal>> take(std::string_view bytes);
  // Why there is none when the peer stops sending before its message is whole.
  InvocationRefusal ended_early() const;

 private:
  std::string bytes_;
  std::optional<std::uint32_t> size_;  // the body's, once the length is in
};

}  // namespace orvane::platform::linux_backend
