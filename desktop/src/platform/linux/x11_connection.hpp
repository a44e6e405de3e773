// Private X connections for the backends that run on threads of their own (the input hook, the
// clipboard owner, key synthesis): opening one, X errors that do not end the process, a wait on
// the connection that another thread can interrupt, and reading a window's property of numbers.
#pragma once

#include <X11/X.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace orvane::platform::linux_backend {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of its own to $DISPLAY. X errors on it are recorded (see take_x_error) instead of
// ending the process, as Xlib's default handler would.
std::expected<DisplayPtr, std::string> open_display();

// Why no connection to $DISPLAY could be opened: "DISPLAY is not set" or "cannot open the X
// display :1".
std::string display_unavailable();

// The last X error on `display` since the previous call, as Xlib describes it; none if there was
// none. Call XSync first to see the errors of requests already sent.
std::optional<std::string> take_x_error(Display* display);

// A flag another thread can raise to wake a thread waiting on its connection.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  void notify();
  // Clears the flag; true when it was raised.
  bool take();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The 32-bit items (windows, atoms, numbers) of a window's property, up to `limit` of them; none
// when the window has no such property of `type`.
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type,
                                         long limit = 1024);

enum class WaitResult { Event, Woken, TimedOut, Failed };

// Returns at once when events are queued; otherwise waits until the server sends some, `wakeup`
// (if any) is raised or `timeout` (none: no limit) has passed.
WaitResult wait_for_events(Display* display, Wakeup* wakeup,
                           std::optional<std::chrono::milliseconds> timeout);

}  // namespace orvane::platform::linux_backend
