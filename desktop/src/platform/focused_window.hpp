// The window that has the keyboard focus, as far as a paste needs to know it: which keys its
// program pastes with, and from which selection those keys read.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"

namespace orvane::platform {

enum class PasteKeys { ControlV, ShiftInsert, ControlShiftV };

// "Ctrl+V", "Shift+Insert", "Ctrl+Shift+V".
std::string_view describe(PasteKeys keys);

// "CLIPBOARD", "PRIMARY", "CLIPBOARD and PRIMARY".
std::string describe(const std::vector<Selection>& selections);

struct PasteTarget {
  PasteKeys keys = PasteKeys::ControlV;
  // What the text goes into before the keys (and what is put back after): the selection they
  // read, or both where that is not known.
  std::vector<Selection> selections{Selection::Clipboard};
  std::string window_class;  // the program's own name for its windows, for the log; may be empty
  std::string program;       // its executable's file name where it runs here, for the log

  bool operator==(const PasteTarget&) const = default;
};

class FocusedWindow {
 public:
  virtual ~FocusedWindow() = default;

  // How the focused window takes a paste: Ctrl+V from the clipboard, unless its program is a
  // terminal emulator, which pastes with keys of its own.
  virtual std::expected<PasteTarget, std::string> paste_target() = 0;
};

}  // namespace orvane::platform
