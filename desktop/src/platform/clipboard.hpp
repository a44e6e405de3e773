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

// X11 has two: CLIPBOARD, what copy and paste use, and PRIMARY, the last text selected, which
// some programs paste with keys of their own. Elsewhere there is only the clipboard.
enum class Selection { Clipboard, Primary };

// "CLIPBOARD", "PRIMARY".
inline std::string_view describe(Selection which) {
  return which == Selection::Clipboard ? "CLIPBOARD" : "PRIMARY";
}

// What became of the clipboard's text at the program's end.
enum class HandOver {
  NotOurs,    // another program holds the clipboard, or nobody does
  NoManager,  // no clipboard manager runs: the text ends with the program
  Kept,       // the clipboard manager took it and holds it now
  Refused,    // the clipboard manager answered that it did not take it
  NoAnswer,   // the clipboard manager did not answer in time
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // UTF-8, up to the first NUL; none when the selection holds no text (an image, files, nothing).
  virtual std::expected<std::optional<std::string>, std::string> get_text(Selection which) = 0;
  // Replaces whatever the selection holds.
  virtual std::expected<void, std::string> set_text(std::string_view utf8, Selection which) = 0;
  // Gives the selection up when we hold it, so it holds nothing.
  virtual void release(Selection which) = 0;
  // On the program's way out: where the system drops a clipboard with its owner, hands our text
  // to the clipboard manager so it outlives us. Blocks for a bounded time.
  virtual HandOver hand_over() = 0;
};

}  // namespace orvane::platform
