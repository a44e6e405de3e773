/*
 * Tests setup_app, which reads settings and the stored token, builds the app state, creates the
 * tray, adjusts the pill and settings windows, spawns the keyboard-hook and dictation threads, and
 * shows the settings on a first run. It also covers the helpers setup_app uses and the shut_down
 * path. The fixture creates fake windows and clears the log, so calls() holds only what setup and
 * later steps did, in order. Some failures make setup return an error (folder resolution, tray
 * creation) or end the process (thread spawning); others are logged and skipped. Scheme
 * registration is deferred until the fake runtime runs its ready tasks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/state.hpp"
#include "controller/paste.hpp"
#include "startup.hpp"
#include "support/test_app.hpp"

namespace orvane {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::LogLine;
using testing::monitor_at;
using ::testing::Not;
using testing::TestApp;

class SetUpApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test.create_windows();
    test.fakes.log.clear();
  }
  std::expected<void, std::string> run_setup() { return setup_app(test.app); }
  std::vector<std::string> calls() const { return test.fakes.log.calls(); }

  TestApp test;
};

TEST_F(SetUpApp, FirstRunGoesThroughEveryStepInOrderAndOpensTheSettings) {
  // The window is 779 high but the work area only 728, and 90% of 728 rounded down is 655, hence
  // set_size to 1116x655 followed by center. The width 1116 is under 1229, which is 90% of 1366,
  // and is kept.
  test.fakes.windows->windows["settings"].outer_size = {1116, 779};
  test.fakes.windows->windows["settings"].monitor = monitor_at(0, 0, 1366, 728);

  ASSERT_TRUE(run_setup());

  EXPECT_THAT(calls(), ElementsAre("credential open io.orvane.desktop api-token", "credential read",
                                   "tray create main", "set_focusable pill false",
                                   "set_ignore_mouse pill true", "set_size settings 1116x655",
                                   "center settings", "spawn keyboard-hook", "spawn dictation",
                                   "show settings", "unminimize settings", "focus settings"));
  // The scheme's registration may start a process: it waits for the runtime's blocking pool.
  test.fakes.log.clear();
  // run_ready runs the tasks queued on the runtime, and only then does the register_schemes call
  // appear.
  test.fakes.runtime->run_ready();
  EXPECT_THAT(calls(), Contains("register_schemes orvane"));
  // Defaults are not written back: the next start is a first run again.
  EXPECT_FALSE(std::filesystem::exists(test.settings_file()));
  EXPECT_FALSE(std::filesystem::exists(test.app_folder()));
}

TEST_F(SetUpApp, HandsOverTheStateItRead) {
  // The shortcut written as "Shift+KeyD+ControlLeft" comes back formatted as
  // "ControlLeft+Shift+KeyD", so the written order is not kept. minHoldMs 450 becomes the
  // detector's min_hold.
  test.write_settings(R"({"shortcut": "Shift+KeyD+ControlLeft", "minHoldMs": 450})");
  const platform::Credential token{"tok-\u00e9", "https://orvane.io"};
  test.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] = token;

  ASSERT_TRUE(run_setup());

  state::AppState& state = test.app.state();
  EXPECT_EQ(state.settings_path, test.settings_file());
  EXPECT_EQ(state.history_path, test.app_folder() / "history.sqlite");
  EXPECT_EQ(state.history_db.path(), state.history_path);
  EXPECT_EQ(format_shortcut(state::settings_snapshot(state).shortcut), "ControlLeft+Shift+KeyD");
  EXPECT_EQ(state.token.get(), token);
  EXPECT_FALSE(*state.hotkey_paused);
  {
    // The detector state is read under the mutex that guards it.
    std::lock_guard lock(state.hotkey_state->mutex);
    const HotkeyState& hotkey = state.hotkey_state->state;
    EXPECT_EQ(hotkey.shortcut, state::settings_snapshot(state).shortcut);
    EXPECT_EQ(hotkey.min_hold, std::chrono::milliseconds(450));
    EXPECT_TRUE(std::holds_alternative<hotkey_phase::Idle>(hotkey.phase));
  }
  EXPECT_TRUE(state.dictation_sender.get().has_value());
  EXPECT_FALSE(state.pending_sign_in.get().has_value());
  EXPECT_FALSE(state.update_status.get().has_value());
  // Not a first run: only the tray shows.
  EXPECT_THAT(calls(), Not(Contains("show settings")));
  // The database is opened on first use, not here.
  EXPECT_FALSE(std::filesystem::exists(state.history_path));
}

TEST_F(SetUpApp, BadSettingsFileLogsAndIsNoFirstRun) {
  test.write_settings("{\"shortcut\": ");
  LogCapture capture;

  ASSERT_TRUE(run_setup());

  // A truncated JSON file yields exactly one warning under orvane_lib::state and default settings.
  // It does not count as a first run, so a bad file is not treated like a missing one.
  const auto state_lines = capture.texts("orvane_lib::state");
  ASSERT_EQ(state_lines.size(), 1u);
  EXPECT_THAT(state_lines[0], ::testing::EndsWith("; falling back to defaults"));
  EXPECT_EQ(state::settings_snapshot(test.app.state()), default_settings());
  EXPECT_THAT(calls(), Not(Contains("show settings")));
}

TEST_F(SetUpApp, NoTokenEntryIsSilent) {
  LogCapture capture;
  ASSERT_TRUE(run_setup());
  EXPECT_THAT(capture.texts("orvane_lib::auth"), IsEmpty());
  EXPECT_FALSE(test.app.state().token.get().has_value());
}

TEST_F(SetUpApp, BrokenCredentialStoreWarnsOnceAndSignsOut) {
  // Each failing operation gets its own TestApp, so a failure set in one pass does not carry into
  // the next. Whether open or read fails, the token is dropped and the warning names that
  // operation.
  for (const std::string failing : {"open", "read"}) {
    SCOPED_TRACE(failing);
    TestApp app;
    app.create_windows();
    app.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] = {"tok", "o"};
    app.fakes.credential_store->failures.fail(failing);
    LogCapture capture;

    ASSERT_TRUE(setup_app(app.app));

    EXPECT_THAT(capture.texts("orvane_lib::auth"),
                ElementsAre("could not read token from keychain: " + failing + " failed"));
    EXPECT_FALSE(app.app.state().token.get().has_value());
  }
}

// The folder is resolved first. On failure no fake call is logged and no state is installed, which
// try_state reports as null.
TEST_F(SetUpApp, UnresolvableFolderFailsBeforeAnythingElse) {
  test.fakes.folders->failures.fail("roaming_app_data");
  auto result = run_setup();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::HasSubstr("roaming_app_data failed"));
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_EQ(test.app.try_state(), nullptr);
}

TEST_F(SetUpApp, TrayFailureFailsTheSetUp) {
  test.fakes.tray->failures.fail("create");
  auto result = run_setup();
  ASSERT_FALSE(result);
  // The tray error is fatal and stops setup before the dictation thread is spawned.
  EXPECT_EQ(result.error(), "could not create the tray icon: create failed");
  EXPECT_THAT(calls(), Not(Contains("spawn dictation")));
}

TEST_F(SetUpApp, SchemeFailureOnlyWarns) {
  test.fakes.url_scheme->failures.fail("register_schemes");
  LogCapture capture;
  ASSERT_TRUE(run_setup());
  // The scheme failure surfaces only when the deferred registration runs, and only as a warning,
  // since setup has already succeeded and spawned dictation.
  test.fakes.runtime->run_ready();
  EXPECT_THAT(capture.texts("orvane_lib"),
              Contains("could not register deep link scheme: register_schemes failed"));
  EXPECT_THAT(calls(), Contains("spawn dictation"));
}

TEST_F(SetUpApp, FailingWindowAdjustmentsAreSkipped) {
  // set_focusable fails yet set_ignore_mouse is still called, and show fails yet focus follows, so
  // each adjustment is tried on its own. A failing current_monitor only means the settings window
  // is not resized.
  for (const char* operation : {"set_focusable", "set_ignore_mouse", "current_monitor", "show"}) {
    test.fakes.windows->failures.fail(operation);
  }
  ASSERT_TRUE(run_setup());
  EXPECT_THAT(calls(), Contains("set_ignore_mouse pill true"));
  EXPECT_THAT(calls(), Contains("focus settings"));
}

// Without create_windows the fakes hold no settings or pill window, and setup makes no call naming
// either.
TEST(SetUpWithoutWindows, LeavesThemAlone) {
  TestApp test;
  ASSERT_TRUE(setup_app(test.app));
  for (const auto& call : test.fakes.log.calls()) {
    EXPECT_THAT(call, Not(::testing::HasSubstr("settings")));
    EXPECT_THAT(call, Not(::testing::HasSubstr("pill")));
  }
}

TEST(SetUpThreads, TheHookThreadLogsAndEndsWhenItsHookFails) {
  TestApp test;
  test.start();
  LogCapture capture;
  // Runs the body the app spawned under this name. Its hook failure is logged once and ends the
  // thread rather than the process.
  test.fakes.threads->run("keyboard-hook");
  EXPECT_THAT(capture.texts("orvane_lib::hotkey"),
              ElementsAre(::testing::StartsWith("global keyboard hook unavailable: ")));
}

TEST(SetUpThreads, KeysReachTheDictationThreadThroughTheDetector) {
  TestApp test;
  test.start();
  using platform::KeyEvent;
  test.fakes.input_hook->events = {platform::MouseEvent{},
                                   KeyEvent{KeyEvent::Action::Down, KeyId::ControlRight},
                                   KeyEvent{KeyEvent::Action::Up, KeyId::ControlRight}};
  test.fakes.threads->run("keyboard-hook");  // its sender goes when the hook ends
  // The hook's sender went when its thread ended, so clearing the state's dictation_sender removes
  // the last one. The dictation loop below then ends after handling what was queued.
  test.app.state().dictation_sender.set(std::nullopt);
  test.fakes.log.clear();
  test.fakes.threads->run("dictation");  // ends once every sender is gone
  // Start found no microphone; the quick release's Cancel hid the pill again.
  EXPECT_THAT(test.fakes.log.matching("emit pill"),
              ElementsAre(R"(emit pill pill://state {"state":"error","message":)"
                          R"("Microphone unavailable: no microphone found"})"));
  EXPECT_EQ(test.fakes.log.calls().back(), "hide pill");
}

TEST(SetUpThreadsDeathTest, AThreadThatCannotStartEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each death check, and DeathTestTempDir gives
  // those children their own folders. Failing either spawn must end the process with a message
  // naming the thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::DeathTestTempDir children_folders;
  for (const auto& [thread, message] : std::vector<std::pair<std::string, std::string>>{
           {"keyboard-hook", "spawn keyboard hook thread: keyboard-hook failed"},
           {"dictation", "spawn dictation thread: dictation failed"}}) {
    TestApp test;
    test.create_windows();
    test.fakes.threads->failures.fail(thread);
    EXPECT_DEATH((void)setup_app(test.app), message);
  }
}

struct FitCase {
  platform::PhysicalSize outer;
  platform::PhysicalSize work_area;
  std::optional<platform::PhysicalSize> fitted;
};

TEST(FittedSize, LimitsEachSideToNinetyPercentOfTheWorkArea) {
  // Each side is limited to 90% of the work area, rounded down, and only when it exceeds that. A
  // 1366x728 work area gives limits 1229x655, and 1001 gives 900 (900.9 rounded down). A zero work
  // area shrinks the window to 0x0. UINT32_MAX times 0.9 is 3865470565.5, which becomes 3865470565
  // without overflow. nullopt means no side exceeds its limit, including a window exactly at the
  // limits.
  const FitCase cases[] = {
      {{1116, 779}, {1366, 728}, platform::PhysicalSize{1116, 655}},  // limits 1229 x 655
      {{1100, 1000}, {1000, 1001}, platform::PhysicalSize{900, 900}},
      {{950, 100}, {1000, 1001}, platform::PhysicalSize{900, 100}},
      {{1000, 600}, {1366, 728}, std::nullopt},
      {{1229, 655}, {1366, 728}, std::nullopt},  // exactly at the limits
      {{1230, 655}, {1366, 728}, platform::PhysicalSize{1229, 655}},
      {{10, 10}, {0, 0}, platform::PhysicalSize{0, 0}},
      {{UINT32_MAX, 1}, {UINT32_MAX, UINT32_MAX}, platform::PhysicalSize{3865470565u, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.outer.width << "x" << c.outer.height << " in "
                                      << c.work_area.width << "x" << c.work_area.height);
    EXPECT_EQ(fitted_size(c.outer, c.work_area), c.fitted);
  }
}

// With a 1366x768 monitor and a 1366x728 work area, a 1116x779 window is set to 1116x655 and
// centred, while 800x600 fits and causes no call.
TEST(FitSettingsWindow, ResizesAndCentresOnlyWhenTooLarge) {
  struct Case {
    platform::PhysicalSize outer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{1116, 779}, {"set_size settings 1116x655", "center settings"}},
      {{800, 600}, {}},
  };
  for (const auto& c : cases) {
    TestApp test;
    test.create_windows();
    auto& window = test.fakes.windows->windows["settings"];
    window.outer_size = c.outer;
    // The work area, not the whole monitor, is what must hold the window.
    window.monitor = platform::Monitor{{{0, 0}, {1366, 768}}, {{0, 0}, {1366, 728}}, 1.0};
    test.fakes.log.clear();
    fit_settings_window(*test.fakes.windows, "settings");
    EXPECT_EQ(test.fakes.log.calls(), c.calls);
  }
}

TEST(FitSettingsWindow, LeavesTheWindowAloneWhenAQueryFails) {
  // "none" leaves the monitor unset, so a 4000x4000 window with no known monitor is left alone
  // too. When current_monitor or outer_size fails, nothing is logged either.
  for (const char* failing : {"current_monitor", "outer_size", "none"}) {
    SCOPED_TRACE(failing);
    TestApp test;
    test.create_windows();
    auto& window = test.fakes.windows->windows["settings"];
    window.outer_size = {4000, 4000};
    if (std::string_view(failing) != "none") {
      window.monitor = monitor_at(0, 0, 1366, 728);
      test.fakes.windows->failures.fail(failing);
    }
    test.fakes.log.clear();
    fit_settings_window(*test.fakes.windows, "settings");
    EXPECT_THAT(test.fakes.log.calls(), IsEmpty());
  }
}

TEST(PageSource, ServesThePageTableWithThePolicyOnPagesOnly) {
  // HTML pages carry the content security policy the context serves for that path. Scripts come as
  // text/javascript without a policy. Unknown paths and "/" yield nothing.
  const auto source = page_source(testing::test_context());
  const auto page = source("/settings.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            testing::test_context().served_policy("/settings.html"));
  EXPECT_THAT(page->bytes, ::testing::HasSubstr("<html"));

  for (const auto& file : testing::test_context().pages.files()) {
    if (file.key.ends_with(".js")) {
      const auto script = source(file.key);
      ASSERT_TRUE(script);
      EXPECT_EQ(script->content_type, "text/javascript");
      EXPECT_FALSE(script->content_security_policy);
    }
  }
  EXPECT_FALSE(source("/"));
  EXPECT_FALSE(source("/nothing-here.js"));
}

// Files of this process open at `path`.
int open_files_at(const std::filesystem::path& path) {
  // Counts entries of /proc/self/fd whose link target equals path. The scan and each read_symlink
  // use error codes, so an unreadable link gives an empty path that does not match, and a missing
  // directory gives 0 instead of throwing.
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == path) ++count;
  }
  return count;
}

TEST_F(SetUpApp, TheWayOutHandsTheClipboardOverAndClosesTheHistory) {
  using platform::HandOver;
  const std::pair<HandOver, std::vector<std::string>> cases[] = {
      {HandOver::NotOurs, {}},
      {HandOver::Kept, {"the clipboard manager keeps the clipboard's text"}},
      {HandOver::NoManager,
       {"no clipboard manager runs: the clipboard's text ends with the program"}},
      {HandOver::Refused, {"the clipboard manager refused the clipboard's text"}},
      {HandOver::NoAnswer,
       {"the clipboard manager did not answer: the clipboard's text ends here"}},
  };
  ASSERT_TRUE(run_setup());
  state::AppState& state = test.app.state();
  // shut_down runs once per hand-over outcome on the same app. with_history_db opens the database
  // again each time, so its file is open before shut_down, and afterwards no descriptor of the
  // process points at it. NotOurs logs nothing; each other outcome logs one line.
  for (const auto& [handed, lines] : cases) {
    ASSERT_TRUE(with_history_db(
        state.history_db, [](sqlite::Connection&) { return std::expected<void, std::string>(); }));
    ASSERT_GT(open_files_at(state.history_path), 0);
    test.fakes.clipboard->handed = handed;
    test.fakes.log.clear();
    LogCapture capture;
    shut_down(test.app);
    EXPECT_THAT(calls(), ElementsAre("clipboard hand_over"));
    EXPECT_EQ(capture.texts("orvane_lib"), lines);
    EXPECT_EQ(open_files_at(state.history_path), 0);
  }
}

// A quit while a paste waits to put the user's text back: the text is back before the clipboard
// manager takes what we hold, and a paste that comes afterwards leaves the clipboard alone.
TEST_F(SetUpApp, TheWayOutLetsAPasteInItsWaitPutTheUsersTextBackFirst) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(run_setup());
  state::AppState& state = test.app.state();
  test.fakes.clipboard->text = "the user's";
  test.fakes.clipboard->handed = platform::HandOver::Kept;
  controller::PasteTools tools = controller::paste_tools(test.fakes.platform);
  tools.turns = &state.paste_turns;
  std::promise<void> waiting;
  // The fake sleep intercepts only the restore delay. It signals the main thread through the
  // promise, then holds the paste for 50ms, during which shut_down runs.
  tools.sleep = [&](std::chrono::nanoseconds pause) {
    if (pause != controller::CLIPBOARD_RESTORE_DELAY) return;
    waiting.set_value();
    std::this_thread::sleep_for(50ms);  // the quit comes within the wait
  };
  test.fakes.log.clear();
  std::jthread paste([&] {
    EXPECT_TRUE(controller::paste_text_task(tools, "transcript", state.hotkey_state,
                                            state.hotkey_paused, true));
  });
  waiting.get_future().wait();
  shut_down(test.app);
  // The order shows shut_down letting the waiting paste restore the user's text before hand_over.
  EXPECT_THAT(test.fakes.log.matching("clipboard"),
              ElementsAre("clipboard get_text", "clipboard set_text transcript",
                          "clipboard set_text the user's", "clipboard hand_over"));
  paste.join();

  // After shut_down a new paste fails with PROGRAM_ENDING without touching the clipboard: there
  // are still four clipboard calls, and the user's text stays in place.
  auto late =
      controller::paste_text_task(tools, "late", state.hotkey_state, state.hotkey_paused, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), controller::PROGRAM_ENDING);
  EXPECT_EQ(test.fakes.log.matching("clipboard").size(), 4u);
  EXPECT_EQ(test.fakes.clipboard->text, "the user's");
}

}  // namespace
}  // namespace orvane
