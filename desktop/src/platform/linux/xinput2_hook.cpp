#include "platform/linux/xinput2_hook.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fmt/format.h>

#include <chrono>

#include "orvane/log.hpp"
#include "platform/linux/x11_keys.hpp"

namespace orvane::platform::linux_backend {

namespace {

// Selects `events` for every master device on the root window, replacing an earlier selection.
std::expected<void, std::string> select_raw(Display* display, std::initializer_list<int> events) {
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int event : events) XISetMask(mask, event);
  XIEventMask selection{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(display, DefaultRootWindow(display), &selection, 1);
  XSync(display, False);
  if (auto error = take_x_error(display)) return std::unexpected(*error);
  return {};
}

// When the hook saw a key go down, on the clock the other backends' debug lines use: what the
// time to the first microphone data is measured from. The key itself is not written down.
void log_key_down(spdlog::logger& logger) {
  if (!logger.should_log(spdlog::level::debug)) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  logger.debug("key down seen at {:.3f} ms (steady clock)",
               std::chrono::duration<double, std::milli>(now).count());
}

}  // namespace

std::expected<void, std::string> XInput2Hook::run(
    std::function<void(const InputEvent& event)> callback) {
  auto connection = open_display();
  if (!connection) return std::unexpected("keyboard: " + connection.error());
  Display* display = connection->get();

  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    return std::unexpected(std::string("keyboard: the X server has no XInput extension"));
  }
  // From 2.1 on, raw events arrive even while another client grabs the keyboard.
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) {
    return std::unexpected(
        fmt::format("keyboard: the X server has XInput {}.{}, 2.2 is needed", major, minor));
  }
  if (auto keys = select_raw(display, {XI_RawKeyPress, XI_RawKeyRelease}); !keys) {
    return std::unexpected("keyboard: " + keys.error());
  }
  if (auto all = select_raw(display, {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress,
                                      XI_RawButtonRelease, XI_RawMotion});
      !all) {
    return std::unexpected("mouse: " + all.error());
  }
  // From here on no key is missed: what waits for the hook can start typing.
  const auto logger = log::get("orvane_lib::hotkey");
  logger->debug("keyboard hook serving");
  (void)stop_.take();

  for (;;) {
    switch (wait_for_events(display, &stop_, std::nullopt)) {
      case WaitResult::Woken:
        if (stop_.take()) return std::unexpected(std::string("the hook was stopped"));
        continue;
      case WaitResult::Failed:
        return std::unexpected(std::string("lost the connection to the X server"));
      case WaitResult::Event:
      case WaitResult::TimedOut:
        break;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
      if (!XGetEventData(display, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const auto keycode = static_cast<std::uint32_t>(raw->detail);
      switch (cookie->evtype) {
        case XI_RawKeyPress:
          log_key_down(*logger);
          callback(KeyEvent{KeyEvent::Action::Down, map_os_key(keycode), keycode});
          break;
        case XI_RawKeyRelease:
          callback(KeyEvent{KeyEvent::Action::Up, map_os_key(keycode), keycode});
          break;
        default:
          callback(MouseEvent{});
          break;
      }
      XFreeEventData(display, cookie);
    }
  }
}

}  // namespace orvane::platform::linux_backend
