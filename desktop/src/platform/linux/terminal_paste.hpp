// Which keys the focused window's program pastes with, and from which selection: terminal
// emulators, where Ctrl+V is a key of the program running inside, paste with keys of their own.
#pragma once

#include <optional>
#include <string>

#include "platform/focused_window.hpp"
#include "platform/linux/process_facts.hpp"

namespace orvane::platform::linux_backend {

// What is known of a window's program.
struct WindowProgram {
  std::string instance;    // WM_CLASS's two parts, either of which may name the program in any
  std::string class_name;  // case; the user may choose both (xterm -class)
  std::optional<ProcessFacts> process;  // only where it runs here and is ours to look into
};

// A terminal we know by its executable (before its class, which may be another's) or by its
// class pastes with its own keys from its own selection; any other program holding a
// pseudo-terminal's master side is a terminal too, and gets Shift+Insert, which nearly every
// terminal binds, with the text in both selections since terminals differ in the one it reads.
// Everything else pastes with Ctrl+V from CLIPBOARD.
PasteTarget paste_target_for(const WindowProgram& program);

}  // namespace orvane::platform::linux_backend
