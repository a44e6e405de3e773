#include "updater/check.hpp"

#include "app.hpp"
#include "commands/page_json.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/log.hpp"
#include "state.hpp"
#include "tray.hpp"

namespace orvane::updater {

namespace {

void schedule_check(App& app, std::chrono::nanoseconds delay) {
  app.platform().runtime->spawn_after(delay, [&app] {
    if (auto checked = check_latest_release(app); !checked) {
      log::get("orvane_lib::updater")->info("update check failed: {}", checked.error());
    }
    schedule_check(app, UPDATE_CHECK_INTERVAL);
  });
}

}  // namespace

std::expected<UpdateStatus, std::string> check_latest_release(App& app) {
  const api::ApiClient client = state::api_client_from_state(app.state());
  auto release = client.latest_release();
  if (!release) return std::unexpected(release.error().message());
  UpdateStatus status = update_status_from_release(app.context().identity.version, *release);
  // Held for the exchange only: the tray rebuild below takes this lock again.
  const std::optional<UpdateStatus> previous = app.state().update_status.exchange(status);
  if (!previous || *previous != status) {
    (void)app.platform().page_host->emit(config::SETTINGS_WINDOW, "update://changed",
                                         commands::serialize_update_status(status));
    refresh_tray_menu(app);
  }
  return status;
}

commands::Answer check_for_update(App& app, const commands::CommandArgs&) {
  auto status = check_latest_release(app);
  if (!status) return std::unexpected(std::move(status.error()));
  return commands::serialize_update_status(*status);
}

void update_check_loop(App& app) {
  schedule_check(app, UPDATE_FIRST_CHECK_DELAY);
}

void spawn_updater(App& app) {
  app.platform().runtime->spawn([&app] { update_check_loop(app); });
}

}  // namespace orvane::updater
