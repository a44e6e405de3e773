// The tray icon and its menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/icons.hpp"

namespace orvane::platform {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;

  static MenuItem separator_item() { return MenuItem{.separator = true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::vector<MenuItem> items;

  // Fails for an index past the end.
  std::expected<void, std::string> insert(std::size_t index, MenuItem item);
  friend bool operator==(const Menu&, const Menu&) = default;
};

struct TrayIconOptions {
  std::string id;
  config::RgbaImage icon;
  std::string tooltip;
  Menu menu;
};

// What every backend refuses as a tray image: one without pixels, or with fewer or more bytes
// than its size needs.
std::expected<void, std::string> check_tray_image(const config::RgbaImage& image);

// Runs on the main thread with the id of the chosen item.
using TrayMenuHandler = std::function<void(std::string_view item_id)>;

class Tray {
 public:
  virtual ~Tray() = default;

  // The icon opens its menu on any click.
  virtual std::expected<void, std::string> create(TrayIconOptions options,
                                                  TrayMenuHandler handler) = 0;
  virtual bool exists(std::string_view id) = 0;
  // Replaces the icon's menu. Any thread.
  virtual std::expected<void, std::string> set_menu(std::string_view id, Menu menu) = 0;
};

}  // namespace orvane::platform
