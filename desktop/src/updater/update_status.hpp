// What the updater knows after its last successful check.
#pragma once

#include <optional>
#include <string>

namespace orvane {
class App;
}

namespace orvane::updater {

struct UpdateStatus {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  std::optional<std::string> notes;
  std::optional<std::string> download_url;
  std::string page_url;
  bool can_install = false;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The stored status, only when it offers an update: what the tray's update item shows.
std::optional<UpdateStatus> current_update_status(const App& app);

}  // namespace orvane::updater
