/*
 * Builds the shared state and the helpers that read it. Settings and token are copied out of their
 * guards one at a time. The token goes to an API client only when its stored origin matches the
 * configured service, and its credential entry is opened through the platform store.
 */
#include "app/state.hpp"

#include "app/app.hpp"
#include "orvane/config/app_context.hpp"

namespace orvane::state {

// hotkey_state is built from the settings before they are moved into current_settings. This relies
// on members being initialised in declaration order. history_db reads the member history_path, not
// the moved-from parameter.
AppState::AppState(std::filesystem::path settings_path, std::filesystem::path history_path,
                   Settings settings, std::optional<platform::Credential> token)
    : settings_path(std::move(settings_path)),
      history_path(std::move(history_path)),
      hotkey_state(std::make_shared<SharedHotkeyState>(
          HotkeyState(settings.shortcut, min_hold_from_millis(settings.min_hold_ms)))),
      hotkey_paused(std::make_shared<std::atomic<bool>>(false)),
      current_settings(std::move(settings)),
      history_db(this->history_path),
      token(std::move(token)) {}

Settings settings_snapshot(const AppState& state) {
  return state.current_settings.get();
}

std::optional<std::string> token_for(const std::optional<platform::Credential>& token,
                                     std::string_view api_base_url) {
  if (!token || !token->origin || token->origin != api::service_origin(api_base_url)) {
    return std::nullopt;
  }
  return token->secret;
}

api::ApiClient api_client_from_state(const AppState& state) {
  const Settings settings = settings_snapshot(state);
  const std::optional<platform::Credential> token = state.token.get();
  return api::ApiClient(settings.api_base_url, token_for(token, settings.api_base_url));
}

std::optional<updater::UpdateStatus> current_update_status(const AppState& state) {
  auto status = state.update_status.get();
  if (status && status->update_available) return status;
  return std::nullopt;
}

std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open_token_entry(
    const App& app) {
  platform::CredentialStore* store = app.platform().credential_store.get();
  if (store == nullptr) return std::unexpected(std::string("no credential store on this system"));
  return store->open(app.context().identity.identifier, TOKEN_ACCOUNT);
}

}  // namespace orvane::state
