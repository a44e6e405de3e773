// Tray icons as StatusNotifier items through libayatana-appindicator3. The item shows an icon
// file, so the image is written as PNG into a private folder first and named by its absolute
// path; any click opens the menu.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/event_loop.hpp"
#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace orvane::platform::linux_backend {

class XdgFolders;

class AppIndicatorTray final : public Tray {
 public:
  // The icons' PNG files go to the folder `name` in `folders.private_runtime_dir()`; `name` also
  // prefixes the items' ids ("io.orvane.desktop").
  AppIndicatorTray(EventLoop& loop, XdgFolders& folders, std::string name)
      : loop_(loop), folders_(folders), name_(std::move(name)) {}
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;
  ~AppIndicatorTray() override;

  std::expected<void, std::string> create(TrayIconOptions options,
                                          TrayMenuHandler handler) override;
  bool exists(std::string_view id) override;
  std::expected<void, std::string> set_menu(std::string_view id, Menu menu) override;

 private:
  struct Icon {
    AppIndicator* indicator;
    TrayMenuHandler handler;
  };

  EventLoop& loop_;
  XdgFolders& folders_;
  std::string name_;
  std::map<std::string, std::unique_ptr<Icon>, std::less<>> icons_;
};

}  // namespace orvane::platform::linux_backend
