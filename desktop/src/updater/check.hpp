// The background update check.
#pragma once

namespace orvane {
class App;
}

namespace orvane::updater {

// Starts the update loop on the runtime and returns at once. This build has no update check
// yet: it only says so, at debug level.
void spawn_updater(App& app);

}  // namespace orvane::updater
