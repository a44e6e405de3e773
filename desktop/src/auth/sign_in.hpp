// Signing in through the browser with an authorization code and PKCE, and signing out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/pending_sign_in.hpp"
#include "orvane/api/client.hpp"
#include "platform/folders.hpp"

namespace orvane {
class App;
}

namespace orvane::auth {

// What account://error says when the service's address changed between the sign-in and its
// callback: the code would go to a service other than the one that issued it.
inline constexpr std::string_view SERVICE_CHANGED =
    "the service's address changed while signing in, please sign in again";

// What the page's sign_in asks for: a new pending sign-in for the service at the current
// apiBaseUrl (replacing any earlier one, whose callback then no longer matches) and that
// service's authorize page in the default browser. The error is the URL parser's or the opener's
// text. Main thread.
std::expected<void, std::string> start_sign_in(App& app);

// The authorize page below `api_base_url` with code_challenge, code_challenge_method=S256 and
// state in its query, in this order; the URL parser's error when it is no URL.
std::expected<std::string, std::string> authorize_url(std::string_view api_base_url,
                                                      const PendingSignIn& pending);

// "Orvane on {name}" by COMPUTERNAME, else HOSTNAME, else the system's host name, trimmed; a
// name that is set but blank, or none at all, gives "Orvane ({os})".
std::string sign_in_device_name(platform::Environment& environment);

// Trades the code of an accepted callback for a token: stored on success, fail_sign_in with the
// failure's text otherwise; the settings window comes up either way. Blocks on the service.
void exchange_sign_in_code(App& app, const api::ApiClient& client, std::string_view code,
                           std::string_view code_verifier);

// A sign-in that ends without a token: `message` to the page as account://error, and the
// settings window, where the page shows it. The token stays as it was.
void fail_sign_in(App& app, std::string_view message);

// Tells the service (a failure is only logged), then forgets the token. Blocks on the service.
void sign_out(App& app);

}  // namespace orvane::auth
