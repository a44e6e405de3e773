// The receiver of the URLs of the program's scheme: the sign-in callback.
#pragma once

#include <string>
#include <vector>

namespace orvane {
class App;
}

namespace orvane::auth {

// Every URL of one delivery, in order. A callback that matches the pending sign-in takes it and
// starts the code exchange on the runtime's
// blocking pool; every other URL is logged and changes nothing, so the
// right callback can still come. Main thread.
void handle_deep_link(App& app, const std::vector<std::string>& urls);

}  // namespace orvane::auth
