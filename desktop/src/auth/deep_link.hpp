// The receiver of the URLs of the program's scheme: the sign-in callback.
#pragma once

#include <string>
#include <vector>

namespace orvane {
class App;
}

namespace orvane::auth {

// Every URL of one delivery, in order. A callback that matches the pending sign-in takes it and
// starts the code exchange with the service the sign-in was started with on the runtime's
// blocking pool, or, when apiBaseUrl names another service by now, fails the sign-in with
// SERVICE_CHANGED and sends nothing. Every other URL is logged and changes nothing, so the
// right callback can still come. Main thread.
void handle_deep_link(App& app, const std::vector<std::string>& urls);

}  // namespace orvane::auth
