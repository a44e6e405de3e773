#include "platform/linux/x11_focused_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "platform/linux/terminal_paste.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/xdg_folders.hpp"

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

std::optional<pid_t> pid_of(Display* display, Window window) {
  const auto pid =
      long_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1);
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<pid_t>(pid[0]);
}

// A process id means a process here only when the window says it comes from this machine.
bool from_this_machine(Display* display, Window window) {
  XTextProperty machine{};
  if (XGetWMClientMachine(display, window, &machine) == 0) return false;
  const auto host = ProcessEnvironment().host_name();
  const bool same =
      machine.value != nullptr && machine.format == 8 && host &&
      std::string_view(reinterpret_cast<const char*>(machine.value), machine.nitems) == *host;
  if (machine.value != nullptr) XFree(machine.value);
  return same;
}

// Some programs name only their group leader, the window that stands for all of theirs (termit).
std::optional<WindowClass> class_of_leader(Display* display, Window window) {
  XWMHints* hints = XGetWMHints(display, window);
  if (hints == nullptr) return std::nullopt;
  const Window leader = (hints->flags & WindowGroupHint) != 0 ? hints->window_group : None;
  XFree(hints);
  if (leader == None || leader == window) return std::nullopt;
  return class_of(display, leader);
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
// carries neither WM_CLASS nor _NET_WM_PID itself.
std::optional<WindowProgram> program_upwards(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
    auto found_class = class_of(display, window);
    const auto pid = pid_of(display, window);
    if (found_class || pid) {
      if (!found_class) found_class = class_of_leader(display, window);
      WindowProgram program;
      if (found_class) {
        program.instance = std::move(found_class->instance);
        program.class_name = std::move(found_class->name);
      }
      if (pid && from_this_machine(display, window)) program.process = process_facts(*pid);
      return program;
    }
    window = parent_of(display, window);
  }
  return std::nullopt;
}

Window active_window(Display* display) {
  const auto active =
      long_property(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
  return active.empty() ? None : static_cast<Window>(active[0]);
}

}  // namespace

std::expected<PasteTarget, std::string> X11FocusedWindow::paste_target() {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  Display* d = display->get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  std::optional<WindowProgram> found;
  if (focus != None && focus != PointerRoot) found = program_upwards(d, focus);
  if (!found) {
    if (const Window active = active_window(d); active != None) found = program_upwards(d, active);
  }
  // A window that went away meanwhile is no error of the paste's: Ctrl+V it is. Its X error goes
  // with the connection.
  if (!found) return PasteTarget{};
  return paste_target_for(*found);
}

}  // namespace orvane::platform::linux_backend
