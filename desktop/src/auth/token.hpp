// The sign-in token: every change of it goes through here.
#pragma once

#include <optional>
#include <string_view>

#include "platform/credential_store.hpp"

namespace orvane {
class App;
namespace api {
class ApiClient;
}
}  // namespace orvane

namespace orvane::auth {

// The credential store first (a failure is only logged, under orvane_lib::auth), then the
// in-memory token whatever the store said, then "account://changed" to the settings window.
// None signs out.
void store_token(App& app, std::optional<platform::Credential> token);

// After `client` found itself without a token, or the service refused the one it sent (401):
// signs out, but only when the token held now is the one the client sent, or there is none. A
// token of another service, or one that a newer sign-in stored meanwhile, stays.
void forget_refused_token(App& app, const api::ApiClient& client);

// A token stored before tokens kept their origin, bound to the service at `api_base_url` and
// stored so (a failure is logged as store_token logs it). A token that has its origin, or a base
// URL that has none, leaves it as it is.
platform::Credential bind_token(const App& app, platform::Credential token,
                                std::string_view api_base_url);

}  // namespace orvane::auth
