// The GTK 3 main loop on X11. Tasks posted from other threads run on the main thread in the
// order they were posted; a thread that calls into the main thread waits until the loop has
// run its call, so the loop must be running (or spun) meanwhile.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/event_loop.hpp"

namespace orvane::platform::linux_backend {

class GtkEventLoop final : public EventLoop {
 public:
  // The constructing thread is the main thread; it makes the loop before any other thread of
  // the program runs.
  GtkEventLoop();
  // Fails without an X11 display.
  std::expected<void, std::string> init() override;
  int run(std::function<void()> ready) override;
  void request_exit(int code) override;
  bool on_main_thread() const override;
  void post_main(std::function<void()> task) override;
  void call_main(std::function<void()> task) override;

 private:
  struct SignalSource {
    GtkEventLoop* loop;
    int signal;
  };
  static int drain(void* self);
  static int on_end_signal(void* source);
  void schedule_locked();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  std::atomic<std::thread::id> main_thread_;
  std::atomic<int> exit_code_{0};
};

}  // namespace orvane::platform::linux_backend
