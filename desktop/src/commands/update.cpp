/*
 * Both updater commands pass the tray's update announcer to the updater and block until it
 * returns. An updater error becomes the command's failure unchanged; a check answers the status in
 * page JSON, and an install answers no result.
 */
#include "commands/update.hpp"

#include "app/app.hpp"
#include "events/page_json.hpp"
#include "shell/tray_menu.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"

namespace orvane::commands {

Answer check_for_update(App& app, const CommandArgs&) {
  auto status = updater::check_latest_release(app, shell::update_announcer(app));
  if (!status) return std::unexpected(std::move(status.error()));
  return events::serialize_update_status(*status);
}

Answer install_update(App& app, const CommandArgs&) {
  if (auto installed = updater::install_latest_release(app, shell::update_announcer(app));
      !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return no_result();
}

}  // namespace orvane::commands
