/*
 * Runs the browser sign-in with PKCE and sign-out. start_sign_in makes a fresh verifier, its
 * challenge and a state, builds the authorize URL from them, and keeps them as the pending sign-in
 * before it opens the browser. After a callback is accepted, exchange_sign_in_code trades its code
 * for a token and hands that token to store_token, bound to the client's service origin.
 * fail_sign_in reports any other ending to the page. sign_out asks the service to log out, then
 * clears the token through the same store_token path.
 */
#include "auth/sign_in.hpp"

#include <fmt/format.h>

#include <array>

#include "app/app.hpp"
#include "app/state.hpp"
#include "auth/token.hpp"
#include "events/page_events.hpp"
#include "orvane/log.hpp"
#include "orvane/signin.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"
#include "shell/settings_window.hpp"

namespace orvane::auth {

namespace {

// Only a value that is valid UTF-8 counts as set.
std::optional<std::string> unicode(std::optional<std::string> value) {
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::string, std::string> authorize_url(std::string_view api_base_url,
                                                      const PendingSignIn& pending) {
  auto url = Url::parse(api::web_page_url(api_base_url, api::AUTHORIZE_PAGE));
  // A base URL that does not parse fails here, before any query pair is added, and the error is
  // the parser's text.
  if (!url) return std::unexpected(std::move(url.error()));
  // The challenge and the state are base64url, which a query carries as it stands.
  const std::array pairs = {"code_challenge=" + pending.code_challenge,
                            std::string("code_challenge_method=S256"), "state=" + pending.state};
  // Each append gives either a new URL or an error, so the loop stops at the first pair the URL
  // type refuses.
  for (const std::string& pair : pairs) {
    url = url->appending_query(pair);
    if (!url) return std::unexpected(std::move(url.error()));
  }
  return url->text();
}

std::expected<void, std::string> start_sign_in(App& app) {
  PendingSignIn pending;
  pending.code_verifier = random_token(32);
  pending.code_challenge = pkce_challenge(pending.code_verifier);
  pending.state = random_token(16);
  pending.api_base_url = state::settings_snapshot(app.state()).api_base_url;
  auto url = authorize_url(pending.api_base_url, pending);
  if (!url) return std::unexpected(std::move(url.error()));
  // The pending sign-in is stored only after its URL was built, so a base URL that fails to parse
  // leaves any earlier pending sign-in in place. If the browser then fails to open, the new
  // pending sign-in stays set and the opener's error is returned.
  app.state().pending_sign_in.set(std::move(pending));
  return app.platform().url_opener->open_url(*url);
}

std::string sign_in_device_name(platform::Environment& environment) {
  // A source counts only when it is valid UTF-8. A value that is set, valid and blank is still
  // chosen, so a COMPUTERNAME of spaces never falls back to HOSTNAME and gives "Orvane (os)".
  std::optional<std::string> name = unicode(environment.get("COMPUTERNAME"));
  if (!name) name = unicode(environment.get("HOSTNAME"));
  if (!name) name = unicode(environment.host_name());
  // trimmed views into name, which lives to the end of the function. For example, " DESK-1 " gives
  // "Orvane on DESK-1".
  const std::string_view trimmed = name ? text::trim_unicode_whitespace(*name) : "";
  if (trimmed.empty()) return fmt::format("Orvane ({})", api::OS_NAME);
  return fmt::format("Orvane on {}", trimmed);
}

void exchange_sign_in_code(App& app, const api::ApiClient& client, std::string_view code,
                           std::string_view code_verifier) {
  auto answer =
      client.exchange_code(code, code_verifier, sign_in_device_name(*app.platform().environment));
  if (!answer) return fail_sign_in(app, answer.error().message());
  // The token is bound to the origin of the client that made the exchange, not to whatever
  // apiBaseUrl holds by now.
  store_token(app, platform::Credential{.secret = std::move(answer->token),
                                        .origin = api::service_origin(client.base_url())});
  shell::show_settings_window(*app.platform().windows);
}

void fail_sign_in(App& app, std::string_view message) {
  events::send_account_error(*app.platform().page_host, message);
  shell::show_settings_window(*app.platform().windows);
}

void sign_out(App& app) {
  // Logout goes out while the token is still held, so the client still carries it. The token is
  // then cleared even when the service failed.
  if (auto logged_out = state::api_client_from_state(app.state()).logout(); !logged_out) {
    log::get("orvane_lib::commands")
        ->warn("server-side logout failed: {}", logged_out.error().message());
  }
  store_token(app, std::nullopt);
}

}  // namespace orvane::auth
