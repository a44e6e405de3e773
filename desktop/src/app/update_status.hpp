// What the updater knows after its last successful check. Kept in the shared state, so it sits
// below the updater that makes it and the tray and pages that show it.
#pragma once

#include <optional>
#include <string>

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

}  // namespace orvane::updater
