// Which keys the programs that do not paste with Ctrl+V paste with, by the WM_CLASS of their
// windows: terminal emulators, where Ctrl+V is a key of the program running inside.
#pragma once

#include <string_view>

#include "platform/focused_window.hpp"

namespace orvane::platform::linux_backend {

// `instance` and `class_name` are WM_CLASS's two parts; either may name the program, in any case.
// Programs not known here paste with Ctrl+V from CLIPBOARD.
PasteTarget paste_target_for_class(std::string_view instance, std::string_view class_name);

}  // namespace orvane::platform::linux_backend
