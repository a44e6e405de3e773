#include "platform/linux/xdg_launch_at_login.hpp"

#include <fmt/format.h>

#include "orvane/files.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "platform/linux/xdg_folders.hpp"

namespace orvane::platform::linux_backend {

std::expected<std::filesystem::path, std::string> XdgLaunchAtLogin::entry_path() {
  auto config = folders_.roaming_app_data();
  if (!config) return config;
  return *config / "autostart" / (identifier_ + ".desktop");
}

std::expected<void, std::string> XdgLaunchAtLogin::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto program = folders_.executable();
  if (!program) return std::unexpected(program.error());
  auto entry = render_desktop_entry({.name = product_name_,
                                     .program = *program,
                                     .extra_lines = "X-GNOME-Autostart-enabled=true\n"});
  if (!entry) return std::unexpected(entry.error());
  if (auto written = write_desktop_file(*path, *entry); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

std::expected<void, std::string> XdgLaunchAtLogin::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) {
    return std::unexpected(
        fmt::format("could not remove {}: {}", path->string(), files::os_error_text(error)));
  }
  return {};
}

std::expected<bool, std::string> XdgLaunchAtLogin::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const bool present = std::filesystem::exists(*path, error);
  if (error) return std::unexpected(files::os_error_text(error));
  return present;
}

}  // namespace orvane::platform::linux_backend
