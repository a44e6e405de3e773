// The windows by label: the calls the program makes on its two windows, and the monitors they sit
// on. Sizes and positions are physical pixels. Any thread: the backend carries every call to the
// main thread, and queries wait for its answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/app_context.hpp"

namespace orvane::platform {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Rect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  Rect area;
  Rect work_area;  // the area without panels and taskbars
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind;
};

struct WindowEventResponse {
  bool prevent_close = false;
};

// Runs on the main thread for every event of every window.
using WindowEventHandler =
    std::function<WindowEventResponse(std::string_view label, const WindowEvent& event)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Builds the window of `definition` with its page loaded and `icon` as its icon, invisible
  // unless the definition says otherwise.
  virtual std::expected<void, std::string> create(const config::WindowConfig& definition,
                                                  const config::RgbaImage& icon) = 0;

  virtual bool exists(std::string_view label) = 0;

  // Each fails with "no window labelled {}" for an unknown label.
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  // Centres the window in its monitor's work area.
  virtual std::expected<void, std::string> center(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_focusable(std::string_view label,
                                                         bool focusable) = 0;
  // Mouse input passes through the window to whatever lies under it.
  virtual std::expected<void, std::string> set_ignore_mouse(std::string_view label,
                                                            bool ignore) = 0;
  virtual std::expected<void, std::string> set_always_on_top(std::string_view label,
                                                             bool on_top) = 0;
  virtual std::expected<void, std::string> set_size(std::string_view label, PhysicalSize size) = 0;
  virtual std::expected<void, std::string> set_position(std::string_view label,
                                                        PhysicalPosition position) = 0;

  // The size including the frame.
  virtual std::expected<PhysicalSize, std::string> outer_size(std::string_view label) = 0;
  // None when the window is on no monitor.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> monitor_from_point(double x,
                                                                                double y) = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  virtual std::expected<CursorPosition, std::string> cursor_position() = 0;

  // Replaces the handler; until one is set, a close request closes.
  virtual void set_event_handler(WindowEventHandler handler) = 0;
};

}  // namespace orvane::platform
