// What the updater knows after its last successful check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/api/wire.hpp"

namespace orvane {
class App;
}

namespace orvane::updater {

struct UpdateStatus {
  std::string current_version;
  std::optional<std::string> latest_version;  // as the service sent it, a leading "v" kept
  bool update_available = false;
  std::optional<std::string> notes;         // none when the release has only white space
  std::optional<std::string> download_url;  // only presence counts: an empty text is present
  std::string page_url;
  bool can_install = false;  // an update is available and the release names an installer
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The status a check gives for `release` while `current_version` runs.
UpdateStatus update_status_from_release(std::string_view current_version,
                                        const api::Release& release);

// The stored status, only when it offers an update: what the tray's update item shows.
std::optional<UpdateStatus> current_update_status(const App& app);

}  // namespace orvane::updater
