#include "platform/linux/terminal_paste.hpp"

#include <array>
#include <string>

#include "orvane/text.hpp"

namespace orvane::platform::linux_backend {

namespace {

struct Terminal {
  std::string_view name;  // lower case
  PasteKeys keys;
  Selection selection;
};

// Ctrl+Shift+V reads CLIPBOARD where it is bound; xterm and rxvt have no key for CLIPBOARD by
// default, only Shift+Insert for PRIMARY.
constexpr std::array TERMINALS{
    Terminal{"xterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"uxterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"urxvt", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"rxvt", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"xfce4-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"gnome-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"gnome-terminal-server", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"mate-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"lxterminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"terminator", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"tilix", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"konsole", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"kitty", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"alacritty", PasteKeys::ControlShiftV, Selection::Clipboard},
};

}  // namespace

PasteTarget paste_target_for_class(std::string_view instance, std::string_view class_name) {
  const std::string name = !class_name.empty() ? std::string(class_name) : std::string(instance);
  for (const std::string& part :
       {text::ascii_lowercase(class_name), text::ascii_lowercase(instance)}) {
    for (const Terminal& terminal : TERMINALS) {
      if (part == terminal.name) return {terminal.keys, terminal.selection, name};
    }
  }
  return {PasteKeys::ControlV, Selection::Clipboard, name};
}

}  // namespace orvane::platform::linux_backend
