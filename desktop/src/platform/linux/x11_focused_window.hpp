// The focused window on X11: the top-level window that has the input focus (or, when the focus
// is on the root or nowhere, the window manager's active window), known by its WM_CLASS and, when
// its program runs on this machine, by that process (its _NET_WM_PID).
#pragma once

#include "platform/focused_window.hpp"

namespace orvane::platform::linux_backend {

class X11FocusedWindow final : public FocusedWindow {
 public:
  // A connection of its own for each question, as the key synthesis makes one per paste.
  std::expected<PasteTarget, std::string> paste_target() override;
};

}  // namespace orvane::platform::linux_backend
