/*
 * Runs the commands that work on local state: settings, the hotkey detector, microphones, the
 * history database, the app's version and update status, and service pages opened in the browser.
 * Database commands read their arguments, run one operation through with_history_db, and turn its
 * value or error into page JSON. save_settings touches several shared parts in a fixed order: the
 * settings file, the hotkey state under its mutex, launch at login, the current settings, and the
 * account event when the token in effect changes.
 */
#include "commands/local.hpp"

#include "app/app.hpp"
#include "app/state.hpp"
#include "events/page_events.hpp"
#include "events/page_json.hpp"
#include "hotkey/detector.hpp"
#include "orvane/api/client.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/history.hpp"
#include "orvane/log.hpp"
#include "shell/tray_menu.hpp"

namespace orvane::commands {

namespace {

// The answer of a database operation: its value as page JSON, or the error's text.
template <class T, class Write>
Answer answer_from_db(std::expected<T, sqlite::Error> result, Write write) {
  // Database errors reach the page as their message text.
  if (!result) return std::unexpected(result.error().message());
  return write(*result);
}

template <class Operation>
auto with_db(App& app, Operation&& operation) {
  return with_history_db(app.state().history_db, std::forward<Operation>(operation));
}

}  // namespace

Answer get_settings(App& app, const CommandArgs&) {
  return settings_page_json(state::settings_snapshot(app.state()));
}

std::vector<std::string> list_microphone_names(platform::AudioCapture* capture) {
  std::vector<std::string> names;
  // Without a capture backend, or when listing fails, the page gets an empty list rather than an
  // error.
  if (capture == nullptr) return names;
  auto devices = capture->list_devices();
  if (!devices) return names;
  for (const platform::CaptureDevice& device : *devices) {
    // Devices without a name are left out.
    if (device.name) names.push_back(*device.name);
  }
  return names;
}

Answer save_settings(App& app, const CommandArgs& args) {
  auto read = read_settings_argument(args);
  if (!read) return std::unexpected(read.error());
  const Settings& settings = *read;
  state::AppState& state = app.state();
  // The new settings are checked against the ones in force, before anything is written.
  if (auto checked = check_settings(settings, state::settings_snapshot(state)); !checked) {
    return std::unexpected(checked.error());
  }

  // A failed write returns before any in-memory change, so the settings stay as they were.
  if (auto written = write_settings_file(settings, state.settings_path); !written) {
    return std::unexpected(written.error().message());
  }
  {
    std::lock_guard lock(state.hotkey_state->mutex);
    HotkeyState& hotkey = state.hotkey_state->state;
    // Sizes are compared first, and same_keys decides only for equal sizes. The running detector
    // is cancelled before the new shortcut is set.
    if (settings.shortcut.size() != hotkey.shortcut.size() ||
        !same_keys(settings.shortcut, hotkey.shortcut)) {
      hotkey::cancel_on_settings_change(state, hotkey);
      set_hotkey_shortcut(hotkey, settings.shortcut);
    }
    // No reset: a hold in progress is judged by the new minimum when it ends.
    hotkey.min_hold = min_hold_from_millis(settings.min_hold_ms);
  }
  platform::LaunchAtLogin& launch = *app.platform().launch_at_login;
  // A launch-at-login failure is only logged; the save still succeeds.
  if (auto changed = settings.launch_at_login ? launch.enable() : launch.disable(); !changed) {
    log::get("orvane_lib::commands")->warn("could not update launch-at-login: {}", changed.error());
  }
  // exchange installs the new settings and hands back the ones they replace, which the token check
  // below needs.
  const Settings previous = state.current_settings.exchange(settings);
  // Another service may not take the token held, or may take it again: the account changed.
  const auto token = state.token.get();
  // The event is sent only when the token in effect under the old base URL differs from the one
  // under the new base URL.
  if (state::token_for(token, previous.api_base_url) !=
      state::token_for(token, settings.api_base_url)) {
    events::send_account_changed(*app.platform().page_host);
  }
  shell::refresh_tray_menu(app);
  // The answer is the saved settings in page form, the same shape get_settings gives.
  return settings_page_json(settings);
}

Answer set_hotkey_paused(App& app, const CommandArgs& args) {
  auto paused = read_paused(args);
  if (!paused) return std::unexpected(paused.error());
  state::AppState& state = app.state();
  // Storing the flag and cancelling the detector both happen under one hold of the hotkey mutex.
  std::lock_guard lock(state.hotkey_state->mutex);
  state.hotkey_paused->store(*paused);
  // Also when the flag did not change: a pause always starts from a fresh detector. A pause
  // drops a running recording as a changed shortcut does, so it counts as a settings change.
  hotkey::cancel_on_settings_change(state, state.hotkey_state->state);
  return no_result();
}

Answer list_microphones(App& app, const CommandArgs&) {
  return platform::json_text(list_microphone_names(app.platform().audio_capture.get()));
}

Answer list_history(App& app, const CommandArgs& args) {
  auto page = read_history_page(args);
  if (!page) return std::unexpected(page.error());
  return answer_from_db(
      with_db(app,
              [&](sqlite::Connection& db) {
                // The page's limit has already been clamped to 500 by read_history_page.
                return list_transcriptions(db, page->limit, page->offset);
              }),
      [](const std::vector<HistoryEntry>& entries) { return events::serialize_history(entries); });
}

Answer delete_history_entry(App& app, const CommandArgs& args) {
  auto id = read_history_id(args);
  if (!id) return std::unexpected(id.error());
  // Answers true when the count is above zero and false when no row had that id; only a database
  // error fails.
  return answer_from_db(
      with_db(app, [&](sqlite::Connection& db) { return delete_transcription(db, *id); }),
      [](std::int64_t deleted) { return std::string(deleted > 0 ? "true" : "false"); });
}

Answer clear_history(App& app, const CommandArgs&) {
  auto cleared = with_db(app, [](sqlite::Connection& db) { return clear_transcriptions(db); });
  // A success carries no value, so it answers null.
  if (!cleared) return std::unexpected(cleared.error().message());
  return no_result();
}

Answer get_stats(App& app, const CommandArgs& args) {
  auto range = read_stats_range(args);
  if (!range) return std::unexpected(range.error());
  return answer_from_db(with_db(app,
                                [&](sqlite::Connection& db) {
                                  return load_stats(db, range->since, range->utc_offset_minutes);
                                }),
                        [](const Stats& stats) { return events::serialize_stats(stats); });
}

Answer app_version(App& app, const CommandArgs&) {
  return platform::json_text(app.context().identity.version);
}

Answer get_update_status(App& app, const CommandArgs&) {
  const auto status = app.state().update_status.get();
  // Answers null until an update status has been set.
  if (!status) return no_result();
  return events::serialize_update_status(*status);
}

std::expected<void, std::string> open_service_page(App& app, std::string_view page_path) {
  const Settings settings = state::settings_snapshot(app.state());
  // Uses the base URL in force at this moment; the error is the opener's text.
  return app.platform().url_opener->open_url(api::web_page_url(settings.api_base_url, page_path));
}

Answer open_billing(App& app, const CommandArgs&) {
  if (auto opened = open_service_page(app, api::BILLING_PAGE); !opened) {
    return std::unexpected(opened.error());
  }
  return no_result();
}

Answer open_transcription_settings(App& app, const CommandArgs&) {
  if (auto opened = open_service_page(app, api::TRANSCRIPTION_SETTINGS_PAGE); !opened) {
    return std::unexpected(opened.error());
  }
  return no_result();
}

}  // namespace orvane::commands
