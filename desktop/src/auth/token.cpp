#include "auth/token.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "events/page_events.hpp"
#include "orvane/log.hpp"

namespace orvane::auth {

void store_token(App& app, std::optional<std::string> token) {
  auto stored = [&]() -> std::expected<void, std::string> {
    auto entry = state::open_token_entry(app);
    if (!entry) return std::unexpected(entry.error());
    if (token) return (*entry)->write(*token);
    return (*entry)->remove();
  }();
  if (!stored) {
    log::get("orvane_lib::auth")->error("could not update token in keychain: {}", stored.error());
  }
  app.state().token.set(std::move(token));
  events::send_account_changed(*app.platform().page_host);
}

}  // namespace orvane::auth
