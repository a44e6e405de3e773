/*
 * Tests the settings page's commands end to end on a test app. They cover exact command names,
 * which commands answer on the main thread, reading and saving settings while a shortcut recording
 * is held, listing and deleting history in the SQLite history database, statistics per local day,
 * update status, service page addresses and microphone lists. Answers are compared as the JSON
 * text the page receives, {"ok":...} or {"error":...}. HeldShortcut puts the hotkey detector into
 * a hold and opens a channel, so tests can read the cancel messages a command sends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/controller_message.hpp"
#include "app/state.hpp"
#include "commands/dispatch.hpp"
#include "orvane/files.hpp"
#include "orvane/history.hpp"
#include "support/test_app.hpp"

namespace orvane::commands {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;
using testing::TestApp;

// One day in milliseconds, the unit of created_at and of since.
constexpr std::int64_t DAY = 86'400'000;

// Wraps raw JSON text as a success answer without parsing it, so comparisons also check key order
// and the number form, such as 0.0.
std::string ok(std::string_view answer) {
  return R"({"ok":)" + std::string(answer) + "}";
}

// Built through the JSON library, so quotes and backslashes in the text are escaped.
std::string error(std::string_view text) {
  return json{{"error", text}}.dump();
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    test.start();
    // Clears the log so that only calls made by the test are checked.
    test.fakes.log.clear();
  }
  state::AppState& state() { return test.app.state(); }
  // Runs SQL directly on the history database and fails the test on any error.
  void sql(const char* statements) {
    auto done = with_history_db(
        state().history_db, [&](sqlite::Connection& db) { return db.execute_batch(statements); });
    ASSERT_TRUE(done) << done.error().message();
  }
  // The answer of `name`, parsed; fails the test on an error answer.
  json answer(std::string_view name, json args = json::object()) {
    const json reply = json::parse(test.call(name, std::move(args)));
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    // On an error answer the EXPECT above has already failed the test, and this yields null.
    return reply.value("ok", json());
  }

  TestApp test;
};

TEST_F(Commands, NamesAreMatchedExactly) {
  // Letter case, a trailing space, an empty name and an internal name are all "not found".
  for (const char* name : {"Get_Settings", "get_settings ", "GET_SETTINGS", "", "dispatch"}) {
    EXPECT_EQ(test.call(name), error(fmt::format("command {} not found", name)));
  }
}

TEST_F(Commands, LocalCommandsAnswerOnTheMainThreadAtOnce) {
  // Every command marked to run on the main thread must have its reply filled before start_call
  // returns.
  for (const Command& command : command_table()) {
    if (command.runs_on != RunsOn::Main) continue;
    json args = json::object();
    // The two commands with required arguments get valid ones, so they answer rather than refuse.
    if (command.name == "delete_history_entry") args = {{"id", 1}};
    if (command.name == "get_stats") args = {{"since", 0}, {"utcOffsetMinutes", 0}};
    auto started = test.start_call(command.name, args);
    EXPECT_TRUE(started.handled) << command.name;
    EXPECT_TRUE(started.reply->has_value()) << command.name << " waited for the runtime";
  }
}

TEST_F(Commands, GetSettingsAnswersTheRecordInMemory) {
  // The file says F9 but the answer says ControlRight: get_settings reads the settings in memory,
  // not the file.
  test.write_settings(R"({"shortcut": "F9"})");
  state().current_settings.with([](Settings& s) {
    s.microphone = "Desk mic";
    s.min_hold_ms = 1234;
  });
  // The whole answer is exactly the page form of the current snapshot.
  EXPECT_EQ(test.call("get_settings"), ok(settings_page_json(state::settings_snapshot(state()))));
  const json settings = answer("get_settings");
  EXPECT_EQ(settings["shortcut"], "ControlRight");
  EXPECT_EQ(settings["microphone"], "Desk mic");
  EXPECT_EQ(settings["minHoldMs"], 1234);
}

// A recording held with the shortcut, and the messages the commands send about it.
class HeldShortcut : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // The sender is stored in the app state so commands can message the controller; the receiver
    // is kept here to read those messages.
    auto [sender, receiver] = make_channel<controller::ControllerMessage>();
    state().dictation_sender.set(sender);
    receiver_.emplace(std::move(receiver));
    // Simulates Right Control held since now, in the Holding phase.
    with_hotkey([](HotkeyState& hotkey) {
      const auto now = HotkeyClock::now();
      hotkey.phase = hotkey_phase::Holding{now};
      hotkey.chord_down_at = now;
      (void)hotkey.held_key_times.insert_or_assign(KeyId::ControlRight, now);
    });
  }
  template <class F>
  void with_hotkey(F change) {
    // Every read and write of the hotkey state goes under its mutex.
    std::lock_guard lock(state().hotkey_state->mutex);
    change(state().hotkey_state->state);
  }
  bool recording() {
    // A recording counts as live only in Holding with at least one key still held.
    bool holding = false;
    with_hotkey([&](HotkeyState& hotkey) {
      holding = std::holds_alternative<hotkey_phase::Holding>(hotkey.phase) &&
                !hotkey.held_key_times.empty();
    });
    return holding;
  }
  // Every message sent so far; no more can come after.
  std::vector<std::string> messages() {
    // Dropping the stored sender lets the receive loop end once the queued messages have been
    // read.
    state().dictation_sender.set(std::nullopt);
    std::vector<std::string> out;
    while (auto message = receiver_->recv()) out.push_back(controller::describe(*message));
    return out;
  }
  json save(json changes) {
    // Starts from the page form of the current settings and overlays the changes, so each save
    // sends a complete settings object.
    json settings = json::parse(settings_page_json(state::settings_snapshot(state())));
    settings.update(changes);
    return json::parse(test.call("save_settings", {{"settings", settings}}));
  }

  std::optional<controller::DictationReceiver> receiver_;
};

TEST_F(HeldShortcut, SavingANewShortcutCancelsTheRecordingAndInstallsIt) {
  const json saved = save({{"shortcut", "Space+Shift+Ctrl"}, {"minHoldMs", 450}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  // Key order in the shortcut is normalised: Space+Shift+Ctrl becomes Ctrl+Shift+Space.
  EXPECT_EQ(saved["ok"]["shortcut"], "Ctrl+Shift+Space");
  // A different shortcut ends the hold, clears the held keys and sends exactly one
  // Cancel(SettingsChanged).
  EXPECT_FALSE(recording());
  with_hotkey([](HotkeyState& hotkey) {
    EXPECT_EQ(format_shortcut(hotkey.shortcut), "Ctrl+Shift+Space");
    EXPECT_EQ(hotkey.min_hold, std::chrono::milliseconds(450));
    EXPECT_TRUE(hotkey.held_key_times.empty());
  });
  EXPECT_THAT(messages(), ElementsAre("Cancel(SettingsChanged)"));

  // What the page, the file, the memory and the tray now hold.
  EXPECT_EQ(saved["ok"], answer("get_settings"));
  // The saved settings reach the page answer, the file and the tray menu's first item alike.
  EXPECT_EQ(files::read_file(test.settings_file()).value(),
            settings_file_text(state::settings_snapshot(state())));
  EXPECT_EQ(test.fakes.tray->icons.at("main").menu.items.at(0).text,
            "Hold or double-tap Ctrl+Shift+Space to dictate");
}

TEST_F(HeldShortcut, TheSameShortcutInAnotherOrderOrOnlyANewMinimumHoldKeepsTheRecording) {
  with_hotkey([](HotkeyState& hotkey) {
    set_hotkey_shortcut(hotkey, *parse_shortcut("ControlLeft+Shift"));
    const auto now = HotkeyClock::now();
    hotkey.phase = hotkey_phase::Holding{now};
    (void)hotkey.held_key_times.insert_or_assign(KeyId::ControlLeft, now);
  });
  // Reordered and repeated keys parse to the same shortcut, ControlLeft+Shift, so the hold
  // survives and only min_hold changes.
  const json saved = save({{"shortcut", "Shift+ControlLeft+Shift"}, {"minHoldMs", 900}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["shortcut"], "ControlLeft+Shift");
  EXPECT_TRUE(recording());
  with_hotkey(
      [](HotkeyState& hotkey) { EXPECT_EQ(hotkey.min_hold, std::chrono::milliseconds(900)); });
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(HeldShortcut, AFailedWriteAnswersItsErrorAndChangesNothing) {
  // A file where the app folder should be makes the settings write fail.
  std::ofstream(test.app_folder()) << "not a folder";
  const Settings before = state::settings_snapshot(state());
  const auto menu_before = test.fakes.tray->icons.at("main").menu;

  const json failed = save({{"shortcut", "F9"}, {"launchAtLogin", true}, {"minHoldMs", 1}});
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_THAT(failed["error"].get<std::string>(),
              ::testing::StartsWith("could not read or write settings: "));

  // After the failed write, memory, the answer, the hotkey, the log and the tray are all
  // unchanged, and the minimum hold stays at 300 ms.
  EXPECT_EQ(state::settings_snapshot(state()), before);
  EXPECT_EQ(test.call("get_settings"), ok(settings_page_json(before)));
  EXPECT_TRUE(recording());
  with_hotkey([&](HotkeyState& hotkey) {
    EXPECT_EQ(hotkey.shortcut, before.shortcut);
    EXPECT_EQ(hotkey.min_hold, std::chrono::milliseconds(300));
  });
  EXPECT_THAT(test.fakes.log.calls(), IsEmpty()) << "no launch-at-login, no tray";
  EXPECT_EQ(test.fakes.tray->icons.at("main").menu, menu_before);
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(HeldShortcut, LaunchAtLoginIsSetOnEverySaveAndItsFailureOnlyLogged) {
  LogCapture logs;
  EXPECT_TRUE(save({{"launchAtLogin", false}}).contains("ok"));
  EXPECT_TRUE(save({{"launchAtLogin", false}}).contains("ok"));
  EXPECT_TRUE(save({{"launchAtLogin", true}}).contains("ok"));
  test.fakes.launch_at_login->failures.fail("disable");
  const json saved = save({{"launchAtLogin", false}, {"restoreClipboard", false}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["restoreClipboard"], false);
  EXPECT_FALSE(state::settings_snapshot(state()).restore_clipboard);

  // Launch-at-login is applied on every save, even when the value did not change, which gives four
  // log entries.
  EXPECT_THAT(test.fakes.log.matching("launch_at_login"),
              ElementsAre("launch_at_login disable", "launch_at_login disable",
                          "launch_at_login enable", "launch_at_login disable"));
  // The failing disable is only logged under the commands target; the save still succeeds and its
  // other changes apply.
  EXPECT_THAT(logs.texts("orvane_lib::commands"),
              ElementsAre("could not update launch-at-login: disable failed"));
}

TEST_F(HeldShortcut, SettingsThatCannotBeReadChangeNothing) {
  struct Case {
    json args;
    std::string error;
  };
  // Missing or null settings, an unknown key name in the shortcut, and a shortcut that
  // parse_shortcut refuses each fail with their refusal, before any change to the file, the hotkey
  // or the tray.
  const std::vector<Case> cases = {
      {json::object(), "command save_settings missing required key settings"},
      {{{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
       "Settings"},
      {{{"settings", {{"shortcut", "ControlLeft+Hyper"}}}},
       "invalid args `settings` for command `save_settings`: unknown key \"Hyper\""},
      {{{"settings", {{"shortcut", "Escape"}}}},
       "invalid args `settings` for command `save_settings`: " +
           parse_shortcut("Escape").error().message()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test.call("save_settings", c.args), error(c.error)) << c.args;
  }
  // None of the refused saves created a settings file.
  EXPECT_FALSE(std::filesystem::exists(test.settings_file()));
  EXPECT_TRUE(recording());
  EXPECT_THAT(test.fakes.log.calls(), IsEmpty());
}

// What a save writes, the next start reads: a value past its limit is refused at the save, and
// the largest that is accepted comes back from the file.
TEST_F(HeldShortcut, WhatASaveWritesTheNextStartReadsBack) {
  const std::string url_start = "https://orvane.io/";
  struct Case {
    std::string name;
    json changes;
    std::string error;
  };
  // The refusals show the limits: 2048 characters for the server URL, 512 for the microphone name,
  // 32 languages, and 35 characters per language.
  const std::vector<Case> refused = {
      {"an address of 65,400 characters",
       {{"apiBaseUrl", url_start + std::string(65'400 - url_start.size(), 'a')}},
       "the server URL is longer than 2048 characters"},
      {"a microphone of 11,000 control characters",
       {{"microphone", std::string(11'000, '\x01')}},
       "the microphone name is longer than 512 characters"},
      {"3,000 languages",
       {{"languages", std::vector<std::string>(3'000, "de")}},
       "more than 32 languages are chosen"},
      {"a language of 36 characters",
       {{"languages", {"de", std::string(36, 'x')}}},
       "a language is longer than 35 characters"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save(c.changes), json::parse(error(c.error)));
    // With no settings file present, loading does not report a fallback.
    EXPECT_FALSE(load_settings(test.settings_file()).fell_back);
    EXPECT_FALSE(std::filesystem::exists(test.settings_file()));
  }
  EXPECT_EQ(state::settings_snapshot(state()), default_settings());
  EXPECT_TRUE(recording());
  EXPECT_THAT(test.fakes.log.calls(), IsEmpty());

  // Every text at its limit, in characters of the longest escape where the text may hold them.
  const json largest = {
      {"shortcut", "ControlRight+BracketRight+IntlBackslash+PrintScreen"},
      {"languages", std::vector<std::string>(32, std::string(35, '\x01'))},
      {"microphone", std::string(512, '\x01')},
      {"minHoldMs", std::numeric_limits<std::uint64_t>::max()},
      {"apiBaseUrl", url_start + std::string(2048 - url_start.size(), 'a')},
  };
  const json saved = save(largest);
  ASSERT_TRUE(saved.contains("ok")) << saved.dump().substr(0, 200);
  // Reading the file back the way the next start would must give the same settings and the same
  // page form.
  const LoadedSettings next_start = load_settings(test.settings_file());
  EXPECT_FALSE(next_start.fell_back);
  EXPECT_EQ(next_start.settings, state::settings_snapshot(state()));
  EXPECT_EQ(json::parse(settings_page_json(next_start.settings)), saved["ok"]);
}

// The requests and the token go where libcurl reads the address, the sign-in and account pages
// where the browser reads it: an address the two read apart is refused.
TEST_F(HeldShortcut, AnAddressTheBrowserReadsAsAnotherServerIsRefused) {
  const std::string refusal =
      "the server URL must be a plain http:// or https:// address: a host name or IP address, an "
      "optional port and a path, without spaces, backslashes, a user name or escapes";
  // libcurl: host good; the browser: host evil.
  for (const char* address : {"https://evil\\@good", "https://evil\\@good/",
                              "https://evil.example\\@good.example:8443/x"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(save({{"apiBaseUrl", address}}), json::parse(error(refusal)));
  }
  EXPECT_FALSE(std::filesystem::exists(test.settings_file()));
  EXPECT_EQ(state::settings_snapshot(state()).api_base_url, DEFAULT_API_BASE_URL);
  // Each refused save left the default base, so open_billing still opens under the default
  // address.
  EXPECT_EQ(test.call("open_billing"), ok("null"));
  EXPECT_THAT(test.fakes.log.matching("open_url"),
              ElementsAre("open_url https://orvane.io/billing"));

  // A plain address, and none at all, are saved as they are.
  for (const char* address : {"http://127.0.0.1:8080/orvane/", ""}) {
    // An empty address is accepted and answered as it stands.
    const json saved = save({{"apiBaseUrl", address}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(saved["ok"]["apiBaseUrl"], address);
  }
  // One read from the file stays until the user changes it, and other changes are saved with it.
  state().current_settings.with([](Settings& s) { s.api_base_url = "https://user@127.0.0.1:9"; });
  // The address in memory has a user name, which a save of a new address would refuse; a save that
  // leaves the address unchanged keeps it.
  const json kept = save({{"restoreClipboard", false}});
  ASSERT_TRUE(kept.contains("ok")) << kept;
  EXPECT_EQ(kept["ok"]["apiBaseUrl"], "https://user@127.0.0.1:9");
}

TEST_F(HeldShortcut, PausingOrResumingAlwaysCancelsAndResets) {
  EXPECT_EQ(test.call("set_hotkey_paused", {{"paused", true}}), ok("null"));
  // Pausing sets the shared flag and ends the hold; resuming clears the flag.
  EXPECT_TRUE(state().hotkey_paused->load());
  EXPECT_FALSE(recording());
  EXPECT_EQ(test.call("set_hotkey_paused", {{"paused", false}}), ok("null"));
  EXPECT_FALSE(state().hotkey_paused->load());
  // Resuming while nothing was paused still starts from a fresh detector.
  with_hotkey([](HotkeyState& hotkey) {
    (void)hotkey.held_key_times.insert_or_assign(KeyId::KeyA, HotkeyClock::now());
  });
  EXPECT_EQ(test.call("set_hotkey_paused", {{"paused", false}}), ok("null"));
  with_hotkey([](HotkeyState& hotkey) { EXPECT_TRUE(hotkey.held_key_times.empty()); });
  EXPECT_THAT(messages(), ElementsAre("Cancel(SettingsChanged)"));
}

TEST_F(HeldShortcut, APauseWithoutItsFlagChangesNothing) {
  // A missing or non-boolean flag is refused before the flag, the hold or the channel is touched.
  EXPECT_EQ(test.call("set_hotkey_paused"),
            error("command set_hotkey_paused missing required key paused"));
  EXPECT_EQ(test.call("set_hotkey_paused", {{"paused", "yes"}}),
            error("invalid args `paused` for command `set_hotkey_paused`: invalid type: string "
                  "\"yes\", expected a boolean"));
  EXPECT_FALSE(state().hotkey_paused->load());
  EXPECT_TRUE(recording());
  EXPECT_THAT(messages(), IsEmpty());
}

class History : public Commands {
 protected:
  void SetUp() override {
    // Even ids get language "en" and odd ids none; audio seconds are half the id.
    Commands::SetUp();
    // 600 rows, one second apart: row i has id i, so the newest is 600.
    sql(R"(INSERT INTO transcriptions (text, language, audio_seconds, created_at)
           WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
           SELECT 'row ' || i, CASE WHEN i % 2 = 0 THEN 'en' END, i * 0.5,
                  1700000000000 + i * 1000 FROM n;)");
  }
};

TEST_F(History, ListIsNewestFirstWithItsBoundsAndDefaults) {
  struct Case {
    json args;
    std::size_t rows;
    std::int64_t first_id;
  };
  // The defaults are limit 50 and offset 0, and null counts as absent. The limit is capped at 500,
  // so 1000 gives 500. Offset 100 starts at id 500, offset 595 leaves five rows (ids 5 down to 1),
  // and an offset past the end gives none.
  const std::vector<Case> cases = {
      {json::object(), 50, 600},
      {{{"limit", nullptr}, {"offset", nullptr}}, 50, 600},
      {{{"limit", 1000}}, 500, 600},
      {{{"limit", 500}, {"offset", 100}}, 500, 500},
      {{{"limit", 0}}, 0, 0},
      {{{"limit", 10}, {"offset", 595}}, 5, 5},
      {{{"offset", 4294967295u}}, 0, 0},
  };
  for (const Case& c : cases) {
    const json rows = answer("list_history", c.args);
    ASSERT_TRUE(rows.is_array()) << c.args;
    EXPECT_EQ(rows.size(), c.rows) << c.args;
    if (c.rows > 0) {
      EXPECT_EQ(rows[0]["id"], c.first_id) << c.args;
    }
  }
}

TEST_F(History, EntriesCarryTheirPageKeysInOrder) {
  // Keys come in camelCase in this order; language is null for odd ids, and audioSeconds keeps its
  // .0.
  EXPECT_EQ(test.call("list_history", {{"limit", 2}}),
            ok(R"([{"id":600,"text":"row 600","language":"en","audioSeconds":300.0,)"
               R"("createdAt":1700000600000},{"id":599,"text":"row 599","language":null,)"
               R"("audioSeconds":299.5,"createdAt":1700000599000}])"));
}

TEST_F(History, InvalidArgumentsNameTheKeyAndTheCommandAndChangeNothing) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Limits and offsets must be whole numbers within u32, and ids within i64. A string is refused
  // even when it holds a number, and the first bad key is the one named, limit before offset.
  const std::vector<Case> cases = {
      {"list_history",
       {{"limit", -1}},
       "invalid args `limit` for command `list_history`: invalid value: integer `-1`, expected "
       "u32"},
      {"list_history",
       {{"limit", 2.5}},
       "invalid args `limit` for command `list_history`: invalid type: floating point `2.5`, "
       "expected u32"},
      {"list_history",
       {{"limit", 4294967296}},
       "invalid args `limit` for command `list_history`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"list_history",
       {{"limit", "5"}, {"offset", -1}},
       "invalid args `limit` for command `list_history`: invalid type: string \"5\", expected "
       "u32"},
      {"list_history",
       {{"offset", -1}},
       "invalid args `offset` for command `list_history`: invalid value: integer `-1`, expected "
       "u32"},
      {"delete_history_entry", json::object(),
       "command delete_history_entry missing required key id"},
      {"delete_history_entry",
       {{"id", nullptr}},
       "invalid args `id` for command `delete_history_entry`: invalid type: null, expected i64"},
      {"delete_history_entry",
       {{"id", "600"}},
       "invalid args `id` for command `delete_history_entry`: invalid type: string \"600\", "
       "expected i64"},
      {"delete_history_entry",
       {{"id", 18446744073709551615u}},
       "invalid args `id` for command `delete_history_entry`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"get_stats", json::object(), "command get_stats missing required key since"},
      {"get_stats", {{"since", 0}}, "command get_stats missing required key utcOffsetMinutes"},
      {"get_stats",
       {{"since", 0}, {"utcOffsetMinutes", true}},
       "invalid args `utcOffsetMinutes` for command `get_stats`: invalid type: boolean `true`, "
       "expected i64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test.call(c.command, c.args), error(c.error)) << c.args;
  }
  // Every row is still there after the refusals.
  EXPECT_EQ(answer("list_history", {{"limit", 500}, {"offset", 100}}).size(), 500u);
}

TEST_F(History, DeleteAnswersWhetherARowWent) {
  // The answer is true only when a row was removed; a second delete or an unknown id answers
  // false, not an error.
  EXPECT_EQ(test.call("delete_history_entry", {{"id", 600}}), ok("true"));
  EXPECT_EQ(test.call("delete_history_entry", {{"id", 600}}), ok("false"));
  EXPECT_EQ(test.call("delete_history_entry", {{"id", -3}}), ok("false"));
  EXPECT_EQ(answer("list_history", {{"limit", 1}})[0]["id"], 599);
}

TEST_F(History, ClearEmptiesTheHistoryAndLeavesTheStatistics) {
  // Statistics live in their own table, so clearing the history keeps them.
  sql("INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (3, 1.5, 0);");
  const std::string stats_before = test.call("get_stats", {{"since", 0}, {"utcOffsetMinutes", 0}});
  EXPECT_EQ(test.call("clear_history"), ok("null"));
  EXPECT_EQ(answer("list_history"), json::array());
  EXPECT_EQ(test.call("get_stats", {{"since", 0}, {"utcOffsetMinutes", 0}}), stats_before);
}

TEST_F(Commands, StatsOfANewDatabaseAreZeroes) {
  // Totals are zero and days are empty; totalAudioSeconds is written as 0.0.
  EXPECT_EQ(test.call("get_stats", {{"since", 0}, {"utcOffsetMinutes", 0}}),
            ok(R"({"totalWords":0,"totalAudioSeconds":0.0,"totalDictations":0,"days":[]})"));
}

TEST_F(Commands, StatsDaysFollowTheOffsetWestOfUtc) {
  // 01:00 and 03:00 UTC of day 19000, and one row long before `since`.
  sql(R"(INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES
           (2, 1.0, 19000 * 86400000 + 3600000),
           (5, 2.5, 19000 * 86400000 + 10800000),
           (7, 4.0, 100);)");
  // Two hours west of UTC the first row falls on the evening of the day before.
  EXPECT_EQ(test.call("get_stats", {{"since", 18990 * DAY}, {"utcOffsetMinutes", -120}}),
            ok(R"({"totalWords":14,"totalAudioSeconds":7.5,"totalDictations":3,"days":[)"
               R"({"day":18999,"words":2,"audioSeconds":1.0,"dictations":1},)"
               R"({"day":19000,"words":5,"audioSeconds":2.5,"dictations":1}]})"));
  // At offset 0 both rows fall on day 19000, which gives one entry.
  EXPECT_EQ(answer("get_stats", {{"since", 18990 * DAY}, {"utcOffsetMinutes", 0}})["days"].size(),
            1u);
  // −1441 minutes, one more than a whole day west, is refused.
  const json refused =
      json::parse(test.call("get_stats", {{"since", 0}, {"utcOffsetMinutes", -1441}}));
  EXPECT_TRUE(refused.contains("error")) << refused;
}

TEST_F(Commands, ADatabaseThatCannotOpenAnswersItsErrorAndIsTriedAgain) {
  // A file where the application folder should be.
  std::ofstream(test.app_folder()) << "not a folder";
  const json failed = json::parse(test.call("list_history"));
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_THAT(failed["error"].get<std::string>(), Not(IsEmpty()));
  // The open is tried again by the next command, which answers the same error.
  EXPECT_EQ(json::parse(test.call("clear_history")), failed);

  std::filesystem::remove(test.app_folder());
  // Once the file is gone, the database opens and the new history is empty.
  EXPECT_EQ(test.call("list_history"), ok("[]"));
}

TEST_F(Commands, VersionAndUpdateStatus) {
  EXPECT_EQ(test.call("app_version"), ok(json(test.app.context().identity.version).dump()));
  // With no stored status the answer is null.
  EXPECT_EQ(test.call("get_update_status"), ok("null"));

  state().update_status.set(updater::UpdateStatus{.current_version = "0.1.1",
                                                  .latest_version = "v0.2.0",
                                                  .update_available = true,
                                                  .download_url = "",
                                                  .page_url = "https://orvane.io/releases",
                                                  .can_install = true});
  // Missing notes are written as null; the empty download address goes out as "".
  EXPECT_EQ(test.call("get_update_status"),
            ok(R"({"currentVersion":"0.1.1","latestVersion":"v0.2.0","updateAvailable":true,)"
               R"("notes":null,"downloadUrl":"","pageUrl":"https://orvane.io/releases",)"
               R"("canInstall":true})"));
}

TEST_F(Commands, ServicePagesOpenBelowTheBaseWithoutItsTrailingSlashes) {
  state().current_settings.with([](Settings& s) { s.api_base_url = "http://127.0.0.1:9/x///"; });
  EXPECT_EQ(test.call("open_billing"), ok("null"));
  EXPECT_EQ(test.call("open_transcription_settings"), ok("null"));
  EXPECT_THAT(test.fakes.log.matching("open_url"),
              ElementsAre("open_url http://127.0.0.1:9/x/billing",
                          "open_url http://127.0.0.1:9/x/settings/transcription"));

  test.fakes.url_opener->failures.fail("open_url");
  // The opener's error becomes the command's answer.
  EXPECT_EQ(test.call("open_billing"), error("open_url failed"));
}

TEST_F(Commands, MicrophonesAreTheNamedCaptureDevices) {
  // Devices without a name are left out; names keep their non-ASCII characters.
  test.fakes.audio_capture->devices = {
      {"a", "Desk mic"}, {"b", std::nullopt}, {"c", "USB headset \u00e9"}};
  EXPECT_EQ(answer("list_microphones"), json({"Desk mic", "USB headset \u00e9"}));

  // A failing list, and a platform without audio capture, both answer an empty list rather than an
  // error.
  test.fakes.audio_capture->failures.fail("list_devices");
  EXPECT_EQ(test.call("list_microphones"), ok("[]"));
  test.fakes.platform.audio_capture.reset();
  EXPECT_EQ(test.call("list_microphones"), ok("[]"));
}

}  // namespace
}  // namespace orvane::commands
