/*
 * Opens private Xlib connections whose X errors are recorded per connection instead of ending the
 * process, and offers an eventfd flag plus a poll that waits on a connection and that flag
 * together. open_display installs one process-wide error handler, then registers the new Display.
 * record_error stores the latest error text for registered displays and hands every other
 * display's errors to the handler that was there before. take_x_error reads and clears that text,
 * and DisplayCloser closes the connection and drops its entry. One mutex guards both the map and
 * the saved handler, because the handler runs on whichever thread's Xlib call met the error.
 */
#include "platform/linux/x11_connection.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "orvane/files.hpp"

namespace orvane::platform::linux_backend {

namespace {

// Errors of our own connections, by connection. Every other connection's errors go to the
// handler that was there before (the toolkit's, or Xlib's).
struct ErrorRegistry {
  std::mutex mutex;
  // nullopt means registered with no error pending; an entry exists from open_display until
  // DisplayCloser.
  std::map<Display*, std::optional<std::string>> errors;
  XErrorHandler previous = nullptr;
};

ErrorRegistry& registry() {
  static ErrorRegistry* instance = new ErrorRegistry();  // never destroyed: handlers outlive main
  return *instance;
}

// Only the latest error per connection is kept: a second one overwrites the first before
// take_x_error reads it.
int record_error(Display* display, XErrorEvent* event) {
  ErrorRegistry& errors = registry();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(errors.mutex);
    auto found = errors.errors.find(display);
    if (found != errors.errors.end()) {
      char text[256] = {};
      XGetErrorText(display, event->error_code, text, sizeof text);
      found->second =
          fmt::format("{} (request {}.{})", text, event->request_code, event->minor_code);
      return 0;
    }
    // The previous handler is called after the lock is released, so the lock is not held while
    // that handler runs.
    previous = errors.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void install_handler() {
  static std::once_flag once;
  // call_once keeps concurrent first openers from installing twice; a second XSetErrorHandler
  // would return record_error itself and store it as the previous handler.
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(&record_error);
    std::lock_guard lock(registry().mutex);
    registry().previous = previous;
  });
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  if (display == nullptr) return;
  // The display is closed before its entry is erased, so errors raised while closing are still
  // recorded rather than passed on.
  XCloseDisplay(display);
  std::lock_guard lock(registry().mutex);
  registry().errors.erase(display);
}

std::expected<DisplayPtr, std::string> open_display() {
  install_handler();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(display_unavailable());
  std::lock_guard lock(registry().mutex);
  registry().errors[display] = std::nullopt;
  return DisplayPtr(display);
}

std::string display_unavailable() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "DISPLAY is not set";
  return fmt::format("cannot open the X display {}", name);
}

std::optional<std::string> take_x_error(Display* display) {
  std::lock_guard lock(registry().mutex);
  auto found = registry().errors.find(display);
  if (found == registry().errors.end()) return std::nullopt;
  // Read and clear happen in one locked step; a display that was never registered gives none.
  return std::exchange(found->second, std::nullopt);
}

// Non-blocking, so take on an unraised flag returns at once instead of blocking.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0)
    throw std::runtime_error(fmt::format(
        "eventfd: {}", files::os_error_text(std::error_code(errno, std::system_category()))));
}

Wakeup::~Wakeup() {
  ::close(fd_);
}

void Wakeup::notify() {
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool Wakeup::take() {
  std::uint64_t count = 0;
  // One read returns the whole counter and resets it to zero, so several notify calls are taken as
  // one.
  return ::read(fd_, &count, sizeof count) == sizeof count && count > 0;
}

std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type,
                                         long limit) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // `type` is passed as the requested type, so a property of another type leaves actual != type
  // and yields no values.
  if (XGetWindowProperty(display, window, property, 0, limit, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && actual == type && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  // XFree is needed whenever data came back, even when the checks above rejected it.
  if (data != nullptr) XFree(data);
  return values;
}

WaitResult wait_for_events(Display* display, Wakeup* wakeup,
                           std::optional<std::chrono::milliseconds> timeout) {
  // Flushing first sends queued requests before waiting for their answers; XPending then catches
  // events already in Xlib's queue, which poll on the socket cannot see.
  XFlush(display);
  if (XPending(display) > 0) return WaitResult::Event;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0},
                   {wakeup != nullptr ? wakeup->fd() : -1, POLLIN, 0}};
  // A negative timeout is clamped to 0, so poll returns at once; none becomes -1, no limit.
  // Example: 1500 ms polls for 1500.
  const int limit = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
  int ready = 0;
  do {
    // EINTR restarts poll with the full timeout again.
    ready = ::poll(fds, wakeup != nullptr ? 2 : 1, limit);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return WaitResult::Failed;
  if (ready == 0) return WaitResult::TimedOut;
  // Woken takes precedence over a readable socket; the eventfd stays readable until take() is
  // called.
  if (wakeup != nullptr && fds[1].revents != 0) return WaitResult::Woken;
  if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return WaitResult::Failed;
  return WaitResult::Event;
}

}  // namespace orvane::platform::linux_backend
