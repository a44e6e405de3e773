#include "platform/linux/gtk_event_loop.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

#include "orvane/log.hpp"
#include "platform/linux/own_environment.hpp"

namespace orvane::platform::linux_backend {

GtkEventLoop::GtkEventLoop() : main_thread_(std::this_thread::get_id()) {
  // No window of ours draws with GL (the web views paint on the CPU): GDK need not load and probe
  // the GL stack when it opens the display.
  set_own_variable("GDK_GL", "disable");
}

std::expected<void, std::string> GtkEventLoop::init() {
  // Window placement, click-through and the input hook all rest on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return std::unexpected(std::string(
          "no X11 display: DISPLAY is not set (start it inside a desktop session, or under "
          "Xvfb)"));
    }
    return std::unexpected(fmt::format("cannot open the X11 display {}", display));
  }
  return {};
}

int GtkEventLoop::run(std::function<void()> ready) {
  main_thread_ = std::this_thread::get_id();
  // GLib takes the signals in a handler of its own and runs these on the main thread.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(signal, &GtkEventLoop::on_end_signal,
                      new SignalSource{this, signal});  // lives as long as the process
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_front(std::move(ready));
    schedule_locked();
  }
  gtk_main();
  return exit_code_;
}

int GtkEventLoop::on_end_signal(void* raw) {
  const auto& source = *static_cast<SignalSource*>(raw);
  log::get("orvane_lib")->info("asked to end ({}): quitting", strsignal(source.signal));
  source.loop->request_exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkEventLoop::request_exit(int code) {
  exit_code_ = code;
  post_main([] { gtk_main_quit(); });
}

bool GtkEventLoop::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_.load();
}

void GtkEventLoop::post_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  schedule_locked();
}

void GtkEventLoop::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventLoop::drain, this, nullptr);
}

int GtkEventLoop::drain(void* self) {
  auto& loop = *static_cast<GtkEventLoop*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(loop.mutex_);
    tasks.swap(loop.queue_);
    loop.scheduled_ = false;
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (const std::exception& e) {
      log::get("orvane_lib")->error("a main-thread task failed: {}", e.what());
    }
  }
  return G_SOURCE_REMOVE;
}

void GtkEventLoop::call_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post_main([&] {
    try {
      task();
    } catch (...) {
      done.set_exception(std::current_exception());
      return;
    }
    done.set_value();
  });
  finished.get();
}

}  // namespace orvane::platform::linux_backend
