// The commands of the updater; both block on the service.
#pragma once

#include "commands/args.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

// Checks now; answers the status as the page gets it.
Answer check_for_update(App& app, const CommandArgs& args);
// Answers null when the installer was started (the program then ends) or the release's page was
// opened; the updater's refusal or failure otherwise.
Answer install_update(App& app, const CommandArgs& args);

}  // namespace orvane::commands
