// The sign-in token: every change of it goes through here.
#pragma once

#include <optional>

#include "platform/credential_store.hpp"

namespace orvane {
class App;
}

namespace orvane::auth {

// The credential store first (a failure is only logged, under orvane_lib::auth), then the
// in-memory token whatever the store said, then "account://changed" to the settings window.
// None signs out.
void store_token(App& app, std::optional<platform::Credential> token);

}  // namespace orvane::auth
