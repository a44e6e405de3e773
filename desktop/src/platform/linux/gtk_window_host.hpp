// GTK 3 windows on X11, each holding its page's web view, which is made once the main loop is
// idle after the window. Every call is carried to the main thread; sizes and positions are
// converted between physical and GTK's logical pixels.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/window_host.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orvane::platform::linux_backend {

class WebKitPageHost;

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost(EventLoop& loop, WebKitPageHost& pages) : loop_(loop), pages_(pages) {}
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;
  ~GtkWindowHost() override;

  std::expected<void, std::string> create(const config::WindowConfig& definition,
                                          const config::RgbaImage& icon) override;
  bool exists(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> center(std::string_view label) override;
  std::expected<void, std::string> set_focusable(std::string_view label, bool focusable) override;
  std::expected<void, std::string> set_ignore_mouse(std::string_view label, bool ignore) override;
  std::expected<void, std::string> set_always_on_top(std::string_view label, bool on_top) override;
  std::expected<void, std::string> set_size(std::string_view label, PhysicalSize size) override;
  std::expected<void, std::string> set_position(std::string_view label,
                                                PhysicalPosition position) override;
  std::expected<PhysicalSize, std::string> outer_size(std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) override;
  std::expected<std::optional<Monitor>, std::string> monitor_from_point(double x,
                                                                        double y) override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::expected<CursorPosition, std::string> cursor_position() override;
  void set_event_handler(WindowEventHandler handler) override;

  // The X window id of a window, for tests that look at it from outside. Main thread.
  unsigned long x_window(std::string_view label);

  struct Callbacks;

 private:
  friend struct Callbacks;
  // Runs `fn(window)` on the main thread for the window `label`.
  template <class F>
  auto with_window(std::string_view label, F fn) -> decltype(fn(std::declval<GtkWidget*>()));

  EventLoop& loop_;
  WebKitPageHost& pages_;
  std::map<std::string, GtkWidget*, std::less<>> windows_;
  std::vector<unsigned> later_views_;  // idle sources that add a window's web view
  WindowEventHandler handler_;
};

}  // namespace orvane::platform::linux_backend
