/*
 * Keeps the token in the credential store and in memory in step, and tells the page when it
 * changes. forget_refused_token and bind_token both end in the same store write.
 */
#include "auth/token.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "events/page_events.hpp"
#include "orvane/api/client.hpp"
#include "orvane/log.hpp"

namespace orvane::auth {

namespace {

// The entry made to hold `token` (removed for none); a failure is logged.
void save_token_entry(const App& app, const std::optional<platform::Credential>& token) {
  // Opening the entry and writing or removing it fail with the same kind of text, so both failures
  // reach the single log line below.
  auto stored = [&]() -> std::expected<void, std::string> {
    auto entry = state::open_token_entry(app);
    if (!entry) return std::unexpected(entry.error());
    if (token) return (*entry)->write(*token);
    return (*entry)->remove();
  }();
  if (!stored) {
    log::get("orvane_lib::auth")->error("could not update token in keychain: {}", stored.error());
  }
}

}  // namespace

void store_token(App& app, std::optional<platform::Credential> token) {
  save_token_entry(app, token);
  // Memory is updated even when the store failed, so the session follows the new token while the
  // stored one may lag behind.
  app.state().token.set(std::move(token));
  events::send_account_changed(*app.platform().page_host);
}

void forget_refused_token(App& app, const api::ApiClient& client) {
  const std::optional<platform::Credential> held = app.state().token.get();
  // When a token is held but it is not the one the client sent, that newer or other token is kept.
  if (held && !client.carries_token(held->secret)) return;
  store_token(app, std::nullopt);
}

platform::Credential bind_token(const App& app, platform::Credential token,
                                std::string_view api_base_url) {
  if (token.origin) return token;
  token.origin = api::service_origin(api_base_url);
  // With no derivable origin nothing is written, and the token comes back without one. The
  // in-memory token is not changed here.
  if (token.origin) save_token_entry(app, token);
  return token;
}

}  // namespace orvane::auth
