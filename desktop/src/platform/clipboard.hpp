// The system clipboard, Unicode text only.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The text when another program holds the clipboard.
inline constexpr std::string_view CLIPBOARD_BUSY =
    "The native clipboard is not accessible due to being held by another party.";

// The text when the clipboard does not take the text (or fails otherwise).
inline std::string clipboard_unknown_error(std::string_view detail) {
  return fmt::format("Unknown error while interacting with the clipboard: {}", detail);
}
inline constexpr std::string_view CLIPBOARD_NOT_PLACED =
    "Could not place the specified text to the clipboard";

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // UTF-8, up to the first NUL; none when the clipboard holds no text (an image, files, nothing).
  virtual std::expected<std::optional<std::string>, std::string> get_text() = 0;
  // Replaces whatever the clipboard holds.
  virtual std::expected<void, std::string> set_text(std::string_view utf8) = 0;
};

}  // namespace orvane::platform
