// Every change of the sign-in token: the credential store, the token in memory, and the settings
// page told.
#pragma once

#include <optional>
#include <string>

namespace orvane {
class App;
}

namespace orvane::auth {

// Writes `token` to the credential-store entry, or deletes the entry when there is none; a
// failure there is logged and the in-memory token changes anyway, so the program acts signed in
// (or out) until the next start. Then sends account://changed. Any thread.
void store_token(App& app, std::optional<std::string> token);

}  // namespace orvane::auth
