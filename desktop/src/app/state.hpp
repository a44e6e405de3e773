// The application's shared state and the ways every other module reads it. It holds values
// only: whatever a feature stores here is a type of this folder, core or the platform.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/controller_message.hpp"
#include "app/paste_turns.hpp"
#include "app/pending_sign_in.hpp"
#include "app/synthetic_keys.hpp"
#include "app/update_status.hpp"
#include "orvane/api/client.hpp"
#include "orvane/guarded.hpp"
#include "orvane/history.hpp"
#include "orvane/hotkey_state.hpp"
#include "orvane/settings.hpp"
#include "platform/credential_store.hpp"

namespace orvane {
class App;
}

namespace orvane::state {

inline constexpr std::string_view TOKEN_ACCOUNT = "api-token";

// The detector's state with its lock, shared by the hook thread, the paste and the commands.
struct SharedHotkeyState {
  explicit SharedHotkeyState(HotkeyState initial) : state(std::move(initial)) {}
  std::mutex mutex;
  HotkeyState state;
  // The paste's keys on their way to the hook; a reset of the detector leaves them.
  SyntheticKeys synthetic;
};

// Created once by set-up and never torn down. Each mutable field has a lock of its own; the only
// nesting allowed is the hotkey state's lock, then the dictation sender's.
struct AppState {
  AppState(std::filesystem::path settings_path, std::filesystem::path history_path,
           Settings settings, std::optional<platform::Credential> token);

  const std::filesystem::path settings_path;
  const std::filesystem::path history_path;
  const std::shared_ptr<SharedHotkeyState> hotkey_state;
  const std::shared_ptr<std::atomic<bool>> hotkey_paused;
  Guarded<Settings> current_settings;
  HistoryDbSlot history_db;  // opened on first use, at history_path
  // With the origin of the service that issued it; sent to that service only.
  Guarded<std::optional<platform::Credential>> token;
  Guarded<std::optional<auth::PendingSignIn>> pending_sign_in;
  Guarded<std::optional<controller::DictationSender>> dictation_sender;
  Guarded<std::optional<updater::UpdateStatus>> update_status;
  PasteTurns paste_turns;
};

// A copy of the current settings.
Settings settings_snapshot(const AppState& state);

// The token's secret when the service at `api_base_url` issued it (the same origin); none for a
// token of another service, or of none (stored before tokens kept their origin, and not bound).
std::optional<std::string> token_for(const std::optional<platform::Credential>& token,
                                     std::string_view api_base_url);

// A fresh client for one service call: the current apiBaseUrl and token, read one after the
// other, so a change of either takes effect at the next call. The token goes with it only for
// the service that issued it: for any other the client is signed out.
api::ApiClient api_client_from_state(const AppState& state);

// The stored update status, only when it offers an update: what the tray's update item shows.
std::optional<updater::UpdateStatus> current_update_status(const AppState& state);

// The credential-store entry of the sign-in token: the application identifier as the service,
// "api-token" as the account.
std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open_token_entry(
    const App& app);

}  // namespace orvane::state
