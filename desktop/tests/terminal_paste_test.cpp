#include "platform/linux/terminal_paste.hpp"

#include <gtest/gtest.h>

namespace orvane::platform::linux_backend {
namespace {

TEST(TerminalPaste, TheKeysAndSelectionOfAWindowsProgram) {
  struct Case {
    const char* instance;
    const char* class_name;
    PasteTarget target;
  };
  const Case cases[] = {
      {"xterm", "XTerm", {PasteKeys::ShiftInsert, Selection::Primary, "XTerm"}},
      {"uxterm", "UXTerm", {PasteKeys::ShiftInsert, Selection::Primary, "UXTerm"}},
      {"urxvt", "URxvt", {PasteKeys::ShiftInsert, Selection::Primary, "URxvt"}},
      {"xfce4-terminal",
       "Xfce4-terminal",
       {PasteKeys::ControlShiftV, Selection::Clipboard, "Xfce4-terminal"}},
      {"gnome-terminal-server",
       "Gnome-terminal",
       {PasteKeys::ControlShiftV, Selection::Clipboard, "Gnome-terminal"}},
      // A name of the user's own (xterm -name) leaves the class to tell.
      {"work", "XTerm", {PasteKeys::ShiftInsert, Selection::Primary, "XTerm"}},
      {"kitty", "", {PasteKeys::ControlShiftV, Selection::Clipboard, "kitty"}},
      {"chromium", "Chromium", {PasteKeys::ControlV, Selection::Clipboard, "Chromium"}},
      {"mousepad", "Mousepad", {PasteKeys::ControlV, Selection::Clipboard, "Mousepad"}},
      // Names that merely contain a terminal's are other programs.
      {"xterm-settings",
       "XTermSettings",
       {PasteKeys::ControlV, Selection::Clipboard, "XTermSettings"}},
      {"", "", {PasteKeys::ControlV, Selection::Clipboard, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paste_target_for_class(c.instance, c.class_name), c.target)
        << c.instance << " " << c.class_name;
  }
}

}  // namespace
}  // namespace orvane::platform::linux_backend
