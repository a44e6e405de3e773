// Any text through the shortcut parser: it must answer, and what it accepts must survive a round
// trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane/shortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto shortcut = orvane::parse_shortcut(text);
  if (shortcut) {
    if (shortcut->size() == 0 || shortcut->size() > orvane::MAX_SHORTCUT_KEYS) std::abort();
    const auto again = orvane::parse_shortcut(orvane::format_shortcut(*shortcut));
    if (!again || !(*again == *shortcut)) std::abort();
  } else if (shortcut.error().message().empty()) {
    std::abort();
  }
  return 0;
}
