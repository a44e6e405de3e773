#include "auth/token.hpp"

#include "app.hpp"
#include "orvane/log.hpp"
#include "state.hpp"
#include "windows.hpp"

namespace orvane::auth {

namespace {

std::expected<void, std::string> update_entry(App& app, const std::optional<std::string>& token) {
  auto entry = state::open_token_entry(app);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return token ? (*entry)->write(*token) : (*entry)->remove();
}

}  // namespace

void store_token(App& app, std::optional<std::string> token) {
  if (auto updated = update_entry(app, token); !updated) {
    log::get("orvane_lib::auth")->error("could not update token in keychain: {}", updated.error());
  }
  app.state().token.set(std::move(token));
  (void)emit_to_settings(app, "account://changed");
}

}  // namespace orvane::auth
