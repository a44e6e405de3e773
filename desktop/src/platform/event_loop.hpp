// The main thread's event loop: everything that touches windows, web views or the tray runs there.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace orvane::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Connects to the display; nothing else of the loop works before it has succeeded.
  virtual std::expected<void, std::string> init() = 0;

  // Runs the loop on the calling thread, which becomes the main thread. `ready` runs once, inside
  // the loop, before anything posted. Returns the code given to `request_exit`. While it runs, the
  // system's requests to end the process (the session ending, Ctrl+C in a terminal: SIGTERM,
  // SIGHUP, SIGINT on Linux) leave it as `request_exit(0)` does.
  virtual int run(std::function<void()> ready) = 0;

  // Leaves the loop; `run` returns `code`. Any thread.
  virtual void request_exit(int code) = 0;

  virtual bool on_main_thread() const = 0;

  // Queues `task` for the main thread, in order with every other posted task. Any thread.
  virtual void post_main(std::function<void()> task) = 0;

  // Runs `task` on the main thread and waits for it; inline when already there.
  virtual void call_main(std::function<void()> task) = 0;

  // `call_main` with a result.
  template <class F>
  auto call_main_for(F&& fn) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    call_main([&] { result.emplace(fn()); });
    return std::move(*result);
  }
};

}  // namespace orvane::platform
