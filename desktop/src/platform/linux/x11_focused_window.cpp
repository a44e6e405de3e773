#include "platform/linux/x11_focused_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

#include "platform/linux/terminal_paste.hpp"
#include "platform/linux/x11_connection.hpp"

namespace orvane::platform::linux_backend {

namespace {

struct WindowClass {
  std::string instance;
  std::string name;
};

std::optional<WindowClass> class_of(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  WindowClass found{hint.res_name != nullptr ? hint.res_name : "",
                    hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return found;
}

Window parent_of(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
  if (children != nullptr) XFree(children);
  return parent;
}

// The focus is often on a child of the program's top-level window (xterm's text area), which
// carries no WM_CLASS itself.
std::optional<WindowClass> class_upwards(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
    if (auto found = class_of(display, window)) return found;
    window = parent_of(display, window);
  }
  return std::nullopt;
}

Window active_window(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
    active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return active;
}

}  // namespace

std::expected<PasteTarget, std::string> X11FocusedWindow::paste_target() {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  Display* d = display->get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  std::optional<WindowClass> found;
  if (focus != None && focus != PointerRoot) found = class_upwards(d, focus);
  if (!found) {
    if (const Window active = active_window(d); active != None) found = class_upwards(d, active);
  }
  // A window that went away meanwhile is no error of the paste's: Ctrl+V it is. Its X error goes
  // with the connection.
  if (!found) return PasteTarget{};
  return paste_target_for_class(found->instance, found->name);
}

}  // namespace orvane::platform::linux_backend
