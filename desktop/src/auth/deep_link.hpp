// The receiver of the URLs of the program's scheme.
#pragma once

#include <string>
#include <vector>

namespace orvane {
class App;
}

namespace orvane::auth {

// Every URL of one delivery, in order. This build has no sign-in yet: the URLs are only logged,
// at debug level.
void handle_deep_link(App& app, const std::vector<std::string>& urls);

}  // namespace orvane::auth
