/*
 * Runs the update checks. check_latest_release asks the service through an API client built from
 * the current state, swaps the result into the shared status, and calls the listener only when the
 * status changed. spawn_updater starts a task that sets up a self-rescheduling chain of runtime
 * timers: the first fires after the initial delay, and each later one fires an interval after the
 * previous check ended.
 */
#include "updater/check.hpp"

#include <memory>

#include "app/app.hpp"
#include "app/state.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/log.hpp"
#include "updater/status.hpp"

namespace orvane::updater {

namespace {

void schedule_check(App& app, std::shared_ptr<const StatusListener> changed,
                    std::chrono::nanoseconds delay) {
  // The listener sits in a shared_ptr that each link of the chain moves on to the next, and app is
  // captured by reference, so App must live as long as the chain does.
  app.platform().runtime->spawn_after(delay, [&app, changed = std::move(changed)]() mutable {
    if (auto checked = check_latest_release(app, *changed); !checked) {
      log::get("orvane_lib::updater")->info("update check failed: {}", checked.error());
    }
    // The next check is scheduled whether this one failed or not, and only after it has ended, so
    // background checks never overlap. With 21,600 s, each check starts six hours after the
    // previous one ended.
    schedule_check(app, std::move(changed), UPDATE_CHECK_INTERVAL);
  });
}

}  // namespace

std::expected<UpdateStatus, std::string> check_latest_release(App& app,
                                                              const StatusListener& changed) {
  const api::ApiClient client = state::api_client_from_state(app.state());
  auto release = client.latest_release();
  if (!release) return std::unexpected(release.error().message());
  UpdateStatus status = update_status_from_release(app.context().identity.version, *release);
  // Held for the exchange only: the listener may read the status again.
  const std::optional<UpdateStatus> previous = app.state().update_status.exchange(status);
  // A null listener is skipped, and a status equal to the one it replaced raises no call.
  if ((!previous || *previous != status) && changed) changed(status);
  return status;
}

void update_check_loop(App& app, StatusListener changed) {
  schedule_check(app, std::make_shared<const StatusListener>(std::move(changed)),
                 UPDATE_FIRST_CHECK_DELAY);
}

void spawn_updater(App& app, StatusListener changed) {
  app.platform().runtime->spawn([&app, changed = std::move(changed)]() mutable {
    update_check_loop(app, std::move(changed));
  });
}

}  // namespace orvane::updater
