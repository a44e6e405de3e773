/*
 * Decides how to paste into the focused window's program by matching it against a fixed table of
 * terminal emulators. paste_target_for tries the executable's file name first, then the class part
 * of WM_CLASS, then its instance part. Each name is lowercased and compared whole, and the first
 * match gives the paste keys and the one selection. A program with no match that holds a
 * pseudo-terminal master gets Shift+Insert with both selections. Anything else keeps the values a
 * default PasteTarget holds.
 */
#include "platform/linux/terminal_paste.hpp"

#include <array>
#include <string_view>

#include "orvane/text.hpp"

namespace orvane::platform::linux_backend {

namespace {

struct Terminal {
  std::string_view name;  // lower case: an executable's file name or a part of WM_CLASS
  PasteKeys keys;
  // The one selection this terminal's keys read; it becomes the target's only selection.
  Selection selection;
};

// Their default keys. Ctrl+Shift+V reads CLIPBOARD where it is bound; where it is not, Shift+Insert
// reads PRIMARY (termit's CLIPBOARD).
constexpr std::array TERMINALS{
    Terminal{"xterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"uxterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"koi8rxterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"urxvt", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"urxvtd", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"rxvt", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"mlterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"eterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"pterm", PasteKeys::ShiftInsert, Selection::Primary},
    Terminal{"termit", PasteKeys::ShiftInsert, Selection::Clipboard},
    Terminal{"xfce4-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"gnome-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"gnome-terminal-server", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"kgx", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"mate-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"lxterminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"terminator", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"tilix", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"sakura", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"tilda", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"guake", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"konsole", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"yakuake", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"qterminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"deepin-terminal", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"cool-retro-term", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"terminology", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"kitty", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"alacritty", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"zutty", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"st", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"stterm", PasteKeys::ControlShiftV, Selection::Clipboard},
    Terminal{"st-256color", PasteKeys::ControlShiftV, Selection::Clipboard},
};

// Compares the whole name after ASCII lowercasing, so "XTerm" matches the xterm row but
// "xterm.real" matches nothing. An empty name returns null at once, so a missing executable or
// class part can never match.
const Terminal* known(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::string lower = text::ascii_lowercase(name);
  for (const Terminal& terminal : TERMINALS) {
    if (lower == terminal.name) return &terminal;
  }
  return nullptr;
}

}  // namespace

PasteTarget paste_target_for(const WindowProgram& program) {
  PasteTarget target;
  // The class part names the window. The instance is used only when the class is empty: class ""
  // and instance "foo" give "foo".
  target.window_class = !program.class_name.empty() ? program.class_name : program.instance;
  // Without process facts, program stays empty, known() returns null for it, and matching falls to
  // the class parts.
  if (program.process) target.program = program.process->executable;
  // Example: an xterm run with class "Konsole" matches "xterm" here first, so it gets Shift+Insert
  // from PRIMARY rather than Konsole's Ctrl+Shift+V.
  const Terminal* terminal = known(target.program);
  if (terminal == nullptr) terminal = known(program.class_name);
  if (terminal == nullptr) terminal = known(program.instance);
  if (terminal != nullptr) {
    target.keys = terminal->keys;
    target.selections = {terminal->selection};
  } else if (program.process && program.process->holds_pty_master) {
    target.keys = PasteKeys::ShiftInsert;
    target.selections = {Selection::Clipboard, Selection::Primary};
  }
  return target;
}

}  // namespace orvane::platform::linux_backend
