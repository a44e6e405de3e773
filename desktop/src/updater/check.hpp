// The update check: asked of the service in the background and on request, kept in the shared
// state, and told to a listener only when its result changed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "app/update_status.hpp"

namespace orvane {
class App;
}

namespace orvane::updater {

// From the start of the background task to its first check.
inline constexpr std::chrono::seconds UPDATE_FIRST_CHECK_DELAY{10};
// From the end of one background check to the start of the next.
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{21'600};

// Hears of every stored status that differs from the one it replaced (and of the first).
using StatusListener = std::function<void(const UpdateStatus& status)>;

// Asks the service for its latest release (with the apiBaseUrl of this moment), stores the new
// status and, when it differs from the one it replaced (or there was none), tells `changed`.
// A failed request changes nothing and answers the service error's text. Blocks on the service.
std::expected<UpdateStatus, std::string> check_latest_release(App& app,
                                                              const StatusListener& changed);

// The background checks as a chain of runtime timers: the first after UPDATE_FIRST_CHECK_DELAY,
// each later one UPDATE_CHECK_INTERVAL after the previous one ended, for the life of the process.
// A failed check is logged at info and waits for the next. Returns once the first is scheduled.
void update_check_loop(App& app, StatusListener changed);

// Starts update_check_loop as a runtime task; set-up calls it once.
void spawn_updater(App& app, StatusListener changed);

}  // namespace orvane::updater
