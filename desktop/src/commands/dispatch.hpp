// The handler of every command call of the pages.
#pragma once

#include "platform/page_host.hpp"

namespace orvane {
class App;
}

namespace orvane::commands {

// Runs or starts the named command and arranges its answer; false when there is no such
// command, which the page host answers with its not-found error. This build has no commands yet.
bool dispatch_command(App& app, platform::CommandCall& call);

}  // namespace orvane::commands
