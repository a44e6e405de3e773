// Launch at login through the XDG autostart folder.
#pragma once

#include <filesystem>

#include "platform/launch_at_login.hpp"

namespace orvane::platform::linux_backend {

class XdgFolders;

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  // The entry is "<identifier>.desktop" below $XDG_CONFIG_HOME/autostart.
  XdgLaunchAtLogin(XdgFolders& folders, std::string identifier, std::string product_name)
      : folders_(folders),
        identifier_(std::move(identifier)),
        product_name_(std::move(product_name)) {}

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

 private:
  std::expected<std::filesystem::path, std::string> entry_path();
  XdgFolders& folders_;
  std::string identifier_;
  std::string product_name_;
};

}  // namespace orvane::platform::linux_backend
