#include "controller/paste.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hotkey/detector.hpp"
#include "support/fake_platform.hpp"

namespace orvane::controller {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The paste on the doubles, on a clock that only the paste's own sleeps move; every sleep is
// written into the call log, so the log shows the whole order of clipboard, keys and pauses, and
// that the paste leaves the pause flag alone.
class Paste : public ::testing::Test {
 protected:
  Paste()
      : clipboard(log),
        keys(log),
        hotkey(std::make_shared<state::SharedHotkeyState>(
            HotkeyState(*parse_shortcut("ControlRight"), min_hold_from_millis(300)))),
        paused(std::make_shared<std::atomic<bool>>(false)) {
    tools.clipboard = &clipboard;
    tools.key_synthesis = &keys;
    tools.now = [this] { return now; };
    tools.sleep = [this](std::chrono::nanoseconds pause) {
      log.add(fmt::format("sleep {}ms paused={}",
                          std::chrono::duration_cast<std::chrono::milliseconds>(pause).count(),
                          paused->load()));
      now += pause;
      if (on_sleep) on_sleep();
    };
  }

  std::expected<void, std::string> paste(std::string text, bool restore = true) {
    return paste_text_task(tools, std::move(text), hotkey, paused, restore);
  }
  void hold(Key key) {
    std::lock_guard lock(hotkey->mutex);
    hotkey->state.held_key_times.insert_or_assign(key, HotkeyInstant{});
  }

  testing::CallLog log;
  testing::FakeClipboard clipboard;
  testing::FakeKeySynthesis keys;
  std::shared_ptr<state::SharedHotkeyState> hotkey;
  std::shared_ptr<std::atomic<bool>> paused;
  std::chrono::steady_clock::time_point now{};
  std::function<void()> on_sleep;
  PasteTools tools;
};

TEST_F(Paste, SavesSetsPressesAndPutsTheOldTextBack) {
  clipboard.text = "old";
  ASSERT_TRUE(paste("h\u00e9 \u65e5\u672c \U0001f389"));
  EXPECT_THAT(
      log.calls(),
      ElementsAre("clipboard get_text", "clipboard set_text h\u00e9 \u65e5\u672c \U0001f389",
                  "sleep 30ms paused=false", "key_synthesis create", "press Control", "click v",
                  "release Control", "sleep 400ms paused=false", "clipboard set_text old"));
  EXPECT_EQ(clipboard.text, "old");
  EXPECT_FALSE(paused->load());
}

TEST_F(Paste, WithoutRestoreTheClipboardIsNotReadAndKeepsTheTranscript) {
  clipboard.text = "old";
  ASSERT_TRUE(paste("new", /*restore=*/false));
  EXPECT_THAT(log.calls(),
              ElementsAre("clipboard set_text new", "sleep 30ms paused=false",
                          "key_synthesis create", "press Control", "click v", "release Control"));
  EXPECT_EQ(clipboard.text, "new");
}

TEST_F(Paste, NothingToSaveMeansNothingPutBack) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable);
    log.clear();
    clipboard.text.reset();  // an image, files, or nothing
    if (unreadable) clipboard.failures.fail("get_text");
    ASSERT_TRUE(paste("new"));
    EXPECT_EQ(log.matching("clipboard set_text"),
              std::vector<std::string>{"clipboard set_text new"});
    EXPECT_TRUE(log.matching("sleep 400ms").empty());
    EXPECT_EQ(clipboard.text, "new");
  }
}

TEST_F(Paste, FailuresAreReportedTheSavedTextDroppedAndThePauseLifted) {
  struct Case {
    std::vector<std::string> failing;  // of the key synthesis, or "set_text"
    std::string message;
    std::vector<std::string> keys;  // the key calls, in order
  };
  const Case cases[] = {
      {{"set_text"}, "set_text failed", {}},
      {{"create"}, "could not simulate paste: create failed", {"key_synthesis create"}},
      {{"press"},
       "could not simulate paste: press failed",
       {"key_synthesis create", "press Control"}},
      {{"click"},
       "could not simulate paste: click failed",
       {"key_synthesis create", "press Control", "click v", "release Control"}},
      {{"click", "release"},
       "could not simulate paste: release failed",
       {"key_synthesis create", "press Control", "click v", "release Control",
        "release Control (dropped)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::CallLog case_log;
    testing::FakeClipboard case_clipboard(case_log);
    testing::FakeKeySynthesis case_keys(case_log);
    case_clipboard.text = "old";
    for (const std::string& operation : c.failing) {
      if (operation == "set_text") {
        case_clipboard.failures.fail(operation);
      } else {
        case_keys.failures.fail(operation);
      }
    }
    PasteTools case_tools = tools;
    case_tools.clipboard = &case_clipboard;
    case_tools.key_synthesis = &case_keys;
    paused->store(false);

    auto result = paste_text_task(case_tools, "new", hotkey, paused, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    std::vector<std::string> key_calls;
    for (const auto& call : case_log.calls()) {
      if (call.starts_with("key_synthesis") || call.starts_with("press") ||
          call.starts_with("click") || call.starts_with("release")) {
        key_calls.push_back(call);
      }
    }
    EXPECT_THAT(key_calls, ElementsAreArray(c.keys));
    // The old text is never put back after a failure.
    EXPECT_EQ(case_log.matching("clipboard set_text"),
              std::vector<std::string>{"clipboard set_text new"});
    EXPECT_FALSE(paused->load());
  }
}

TEST_F(Paste, MissingFacilitiesFailWithTheirMessage) {
  tools.key_synthesis = nullptr;
  auto no_keys = paste("new");
  ASSERT_FALSE(no_keys);
  EXPECT_THAT(no_keys.error(), ::testing::StartsWith("could not simulate paste: "));

  tools.clipboard = nullptr;
  auto no_clipboard = paste("new");
  ASSERT_FALSE(no_clipboard);
  EXPECT_THAT(no_clipboard.error(),
              ::testing::StartsWith("Unknown error while interacting with the clipboard: "));
  EXPECT_FALSE(paused->load());
}

// Terminals paste with keys of their own, from the selection those keys read; that selection
// alone is saved, set and put back, and the other keeps what it had.
TEST_F(Paste, TheFocusedWindowsKeysAndSelection) {
  using platform::PasteKeys;
  using platform::Selection;
  struct Case {
    const char* name;
    platform::PasteTarget target;
    std::optional<std::string> primary;  // what PRIMARY holds before
    std::vector<std::string> failing;    // of the key synthesis
    std::vector<std::string> calls;      // the whole log after the question for the target
    std::string error;                   // none when empty
  };
  const std::vector<Case> cases = {
      {"Shift+Insert from PRIMARY",
       {PasteKeys::ShiftInsert, {Selection::Primary}, "XTerm"},
       "selected",
       {},
       {"primary get_text", "primary set_text T", "sleep 30ms paused=false", "key_synthesis create",
        "press Shift", "click Insert", "release Shift", "sleep 400ms paused=false",
        "primary set_text selected"}},
      {"a PRIMARY without text is given up again",
       {PasteKeys::ShiftInsert, {Selection::Primary}, "URxvt"},
       std::nullopt,
       {},
       {"primary get_text", "primary set_text T", "sleep 30ms paused=false", "key_synthesis create",
        "press Shift", "click Insert", "release Shift", "sleep 400ms paused=false",
        "primary release"}},
      {"Ctrl+Shift+V from CLIPBOARD",
       {PasteKeys::ControlShiftV, {Selection::Clipboard}, "Xfce4-terminal"},
       "selected",
       {},
       {"clipboard get_text", "clipboard set_text T", "sleep 30ms paused=false",
        "key_synthesis create", "press Control", "press Shift", "click v", "release Shift",
        "release Control", "sleep 400ms paused=false", "clipboard set_text old"}},
      {"both releases tried, the first failure told",
       {PasteKeys::ControlShiftV, {Selection::Clipboard}, "Xfce4-terminal"},
       "selected",
       {"click", "release"},
       {"clipboard get_text", "clipboard set_text T", "sleep 30ms paused=false",
        "key_synthesis create", "press Control", "press Shift", "click v", "release Shift",
        "release Control", "release Shift (dropped)", "release Control (dropped)"},
       "could not simulate paste: release failed"},
      {"a failed press of Shift",
       {PasteKeys::ShiftInsert, {Selection::Primary}, "XTerm"},
       "selected",
       {"press"},
       {"primary get_text", "primary set_text T", "sleep 30ms paused=false", "key_synthesis create",
        "press Shift"},
       "could not simulate paste: press failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();  // the sleeps go there too
    testing::FakeClipboard case_clipboard(log);
    testing::FakeKeySynthesis case_keys(log);
    testing::FakeFocusedWindow focus(log);
    case_clipboard.text = "old";
    case_clipboard.primary = c.primary;
    for (const std::string& operation : c.failing) case_keys.failures.fail(operation);
    focus.target = c.target;
    PasteTools case_tools = tools;
    case_tools.clipboard = &case_clipboard;
    case_tools.key_synthesis = &case_keys;
    case_tools.focused_window = &focus;

    auto result = paste_text_task(case_tools, "T", hotkey, paused, true);
    EXPECT_EQ(result ? "" : result.error(), c.error);
    std::vector<std::string> expected{"focused_window paste_target"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_THAT(log.calls(), ElementsAreArray(expected));
    EXPECT_FALSE(paused->load());
    if (c.target.selections == std::vector{Selection::Primary}) {
      EXPECT_EQ(case_clipboard.text, "old");  // the clipboard was not touched
    }
  }
}

// A terminal whose keys' selection is not known: both are saved, set and put back, one wait for
// both.
TEST_F(Paste, BothSelectionsWhereTheKeysSelectionIsNotKnown) {
  testing::FakeFocusedWindow focus(log);
  focus.target = {platform::PasteKeys::ShiftInsert,
                  {platform::Selection::Clipboard, platform::Selection::Primary},
                  "Foo"};
  tools.focused_window = &focus;
  // The calls without the pause flag that the log gives each sleep.
  const auto calls = [&] {
    std::vector<std::string> calls = log.calls();
    for (std::string& call : calls) call = call.substr(0, call.find(" paused="));
    return calls;
  };
  const std::vector<std::string> before_restore{"focused_window paste_target",
                                                "clipboard get_text",
                                                "primary get_text",
                                                "clipboard set_text T",
                                                "primary set_text T",
                                                "sleep 30ms",
                                                "key_synthesis create",
                                                "press Shift",
                                                "click Insert",
                                                "release Shift",
                                                "sleep 400ms",
                                                "clipboard set_text old"};
  clipboard.text = "old";
  clipboard.primary = "selected";
  ASSERT_TRUE(paste("T"));
  auto expected = before_restore;
  expected.push_back("primary set_text selected");
  EXPECT_THAT(calls(), ElementsAreArray(expected));

  // A PRIMARY that held no text holds none again.
  log.clear();
  clipboard.primary.reset();
  ASSERT_TRUE(paste("T"));
  expected = before_restore;
  expected.push_back("primary release");
  EXPECT_THAT(calls(), ElementsAreArray(expected));
  EXPECT_EQ(clipboard.text, "old");
  EXPECT_EQ(clipboard.primary, std::nullopt);
}

TEST_F(Paste, AFocusThatCannotBeToldPastesWithCtrlV) {
  testing::FakeFocusedWindow focus(log);
  focus.failures.fail("paste_target");
  tools.focused_window = &focus;
  clipboard.text = "old";
  ASSERT_TRUE(paste("new"));
  EXPECT_THAT(
      log.calls(),
      ElementsAre("focused_window paste_target", "clipboard get_text", "clipboard set_text new",
                  "sleep 30ms paused=false", "key_synthesis create", "press Control", "click v",
                  "release Control", "sleep 400ms paused=false", "clipboard set_text old"));
}

TEST_F(Paste, AReleasedShortcutIsNotWaitedFor) {
  hold(KeyId::KeyA);  // not a shortcut key
  ASSERT_TRUE(paste("new", false));
  EXPECT_TRUE(log.matching("sleep 20ms").empty());
}

TEST_F(Paste, WaitsForTheShortcutsReleaseBeforePausing) {
  hold(KeyId::ControlRight);
  on_sleep = [this] {
    if (log.matching("sleep 20ms").size() == 5) {
      std::lock_guard lock(hotkey->mutex);
      hotkey->state.held_key_times.erase(KeyId::ControlRight);
    }
  };
  ASSERT_TRUE(paste("new", false));
  EXPECT_EQ(log.matching("sleep 20ms paused=false").size(), 5u);
  EXPECT_EQ(log.calls()[5], "clipboard set_text new");
}

TEST_F(Paste, AShortcutHeldOnIsWaitedForTwoSecondsThenPastedAnyway) {
  hold(KeyId::ControlRight);
  const auto start = now;
  ASSERT_TRUE(paste("new", false));
  EXPECT_EQ(log.matching("sleep 20ms paused=false").size(), 100u);
  EXPECT_EQ(log.calls()[100], "clipboard set_text new");
  EXPECT_EQ(now - start, 2000ms + CLIPBOARD_SETTLE);
}

TEST_F(Paste, APauseSetMeanwhileEndsWithThePaste) {
  on_sleep = [this] { paused->store(true); };  // the settings page starts capturing a shortcut
  ASSERT_TRUE(paste("new"));
  EXPECT_FALSE(paused->load());
}

// ---- Turns: one paste at a time, none after the way out -----------------------------------

// The first paste waits in its restore delay while the second comes; the second must save the
// user's text, not the first one's transcript.
TEST_F(Paste, ALaterPasteWaitsForTheEarlierRestoreAndSavesTheUsersText) {
  state::PasteTurns turns;
  std::promise<void> first_waits;
  PasteTools first_tools = tools;
  first_tools.turns = &turns;
  first_tools.sleep = [&](std::chrono::nanoseconds pause) {
    if (pause != CLIPBOARD_RESTORE_DELAY) return;
    first_waits.set_value();
    std::this_thread::sleep_for(50ms);  // the second paste comes within the wait
  };
  PasteTools second_tools = first_tools;
  second_tools.sleep = [](std::chrono::nanoseconds) {};
  clipboard.text = "the user's";

  std::jthread first(
      [&] { EXPECT_TRUE(paste_text_task(first_tools, "one", hotkey, paused, true)); });
  first_waits.get_future().wait();
  ASSERT_TRUE(paste_text_task(second_tools, "two", hotkey, paused, true));
  first.join();
  EXPECT_THAT(
      log.matching("clipboard"),
      ElementsAre("clipboard get_text", "clipboard set_text one", "clipboard set_text the user's",
                  "clipboard get_text", "clipboard set_text two", "clipboard set_text the user's"));
  EXPECT_EQ(clipboard.text, "the user's");
}

TEST_F(Paste, OnceTheTurnsAreClosedAPasteTouchesNothing) {
  state::PasteTurns turns;
  EXPECT_TRUE(turns.close(10ms));
  tools.turns = &turns;
  clipboard.text = "old";
  auto result = paste("new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PROGRAM_ENDING);
  EXPECT_THAT(log.calls(), ::testing::IsEmpty());
  EXPECT_EQ(clipboard.text, "old");
}

// ---- The paste's keys and the shortcut detector -------------------------------------------

using platform::KeyEvent;
using platform::PasteKeys;

HotkeyInstant hook_now;

KeyEvent down(Key key) {
  return {KeyEvent::Action::Down, key};
}
KeyEvent up(Key key) {
  return {KeyEvent::Action::Up, key};
}

// Pastes on the doubles, then hands the keys the paste sent to the hook callback, with the user's
// keys where a test puts them; the detector's messages are what the dictation thread would get.
// The paste and the hook share one scripted clock.
struct PasteOnHook {
  PasteOnHook() : clipboard(log), keys(log), focus(log) {
    hook_now = HotkeyInstant{} + 100s;
    auto [tx, rx] = make_channel<controller::ControllerMessage>();
    receiver.emplace(std::move(rx));
    hook.emplace(hotkey::HookContext{
        .sender = std::move(tx),
        .hotkey_state = std::make_shared<state::SharedHotkeyState>(
            HotkeyState(*parse_shortcut("ControlRight"), min_hold_from_millis(300))),
        .hotkey_paused = std::make_shared<std::atomic<bool>>(false),
        .now = [] { return hook_now; },
    });
    clipboard.text = "old";
    tools.clipboard = &clipboard;
    tools.key_synthesis = &keys;
    tools.focused_window = &focus;
    tools.now = [] { return hook_now; };
    tools.sleep = [](std::chrono::nanoseconds pause) { hook_now += pause; };
  }

  void use_shortcut(std::string_view text) {
    auto shortcut = parse_shortcut(text);
    ASSERT_TRUE(shortcut) << text;
    set_hotkey_shortcut(hook->hotkey_state->state, *shortcut);
    user_keys = shortcut->keys();
    // Side-less keys as the keyboard reports them.
    for (Key& key : user_keys) {
      if (key == KeyId::Ctrl) key = KeyId::ControlLeft;
      if (key == KeyId::Shift) key = KeyId::ShiftLeft;
    }
  }
  // One paste with `with`; the keys it sent, not yet delivered to the hook.
  std::vector<KeyEvent> paste(PasteKeys with, bool restore = true) {
    focus.target = {with, {platform::Selection::Clipboard}, "Some-program"};
    keys.sent.clear();
    EXPECT_TRUE(paste_text_task(tools, "text", hook->hotkey_state, hook->hotkey_paused, restore));
    return keys.sent;
  }
  void deliver(const KeyEvent& event) { hotkey_hook_callback(*hook, event); }
  void deliver(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& event : events) deliver(event);
  }
  // The user's shortcut pressed now and let go a second later.
  void press_shortcut() {
    for (Key key : user_keys) deliver(down(key));
  }
  void release_shortcut_later() {
    hook_now += 1s;
    for (Key key : user_keys) deliver(up(key));
  }
  std::vector<std::string> sent() {
    hook.reset();  // drops the callback's sender
    std::vector<std::string> got;
    while (auto message = receiver->recv()) got.push_back(controller::describe(*message));
    return got;
  }

  testing::CallLog log;
  testing::FakeClipboard clipboard;
  testing::FakeKeySynthesis keys;
  testing::FakeFocusedWindow focus;
  PasteTools tools;
  std::optional<controller::DictationReceiver> receiver;
  std::optional<hotkey::HookContext> hook;
  std::vector<Key> user_keys;
};

// Whatever the shortcut, and also when two pastes' keys come as quick as a double tap, the
// paste's keys start, tap and cancel nothing, and the shortcut works the moment they are through.
TEST(PasteAndHook, ThePastesKeysNeverReachTheDetector) {
  const char* shortcuts[] = {"ControlLeft",
                             "Ctrl",
                             "ControlLeft+ShiftLeft",
                             "Ctrl+Shift",
                             "ShiftLeft",
                             "ShiftLeft+Insert",
                             "Ctrl+Shift+KeyV",
                             "ControlLeft+KeyV"};
  for (const char* shortcut : shortcuts) {
    for (PasteKeys with : {PasteKeys::ControlV, PasteKeys::ShiftInsert, PasteKeys::ControlShiftV}) {
      SCOPED_TRACE(fmt::format("{} pasting with {}", shortcut, describe(with)));
      PasteOnHook fresh;
      fresh.use_shortcut(shortcut);
      auto first = fresh.paste(with, /*restore=*/false);
      auto second = fresh.paste(with, /*restore=*/false);
      ASSERT_FALSE(first.empty());
      fresh.deliver(first);
      hook_now += 10ms;
      fresh.deliver(second);
      EXPECT_TRUE(fresh.hook->hotkey_state->state.held_key_times.empty());
      fresh.press_shortcut();
      fresh.release_shortcut_later();
      EXPECT_THAT(fresh.sent(), ElementsAre("Start", "Stop"));
    }
  }
}

// The user's press, wherever it falls among the paste's keys (the hook sees them in the order the
// server has them), starts a recording at once and its release stops it; the restore's wait holds
// nothing up.
TEST(PasteAndHook, TheUsersPressAmongThePastesKeysStartsARecordingAtOnce) {
  for (const char* shortcut : {"ControlRight", "ControlLeft", "Ctrl+Shift"}) {
    for (PasteKeys with : {PasteKeys::ControlV, PasteKeys::ControlShiftV}) {
      const std::size_t events = with == PasteKeys::ControlV ? 4 : 6;
      for (std::size_t at = 0; at <= events; ++at) {
        SCOPED_TRACE(fmt::format("{}, {}, the press after {} of the paste's keys", shortcut,
                                 describe(with), at));
        PasteOnHook fresh;
        fresh.use_shortcut(shortcut);
        const auto pasted = fresh.paste(with);
        ASSERT_EQ(pasted.size(), events);
        for (std::size_t i = 0; i < pasted.size(); ++i) {
          if (i == at) fresh.press_shortcut();
          fresh.deliver(pasted[i]);
        }
        if (at == events) fresh.press_shortcut();
        fresh.release_shortcut_later();
        EXPECT_THAT(fresh.sent(), ElementsAre("Start", "Stop"));
      }
    }
  }
}

// Keys the hook never reports (lost, or no hook) are the paste's for a second at most.
TEST(PasteAndHook, KeysTheHookNeverReportsAreForgottenASecondLater) {
  PasteOnHook t;
  t.use_shortcut("ControlLeft");
  const auto noted_at = hook_now + CLIPBOARD_SETTLE;
  (void)t.paste(PasteKeys::ControlV);  // none of its keys reaches the hook
  hook_now = noted_at + state::SYNTHETIC_KEY_WAIT;
  t.deliver(down(KeyId::ControlLeft));  // still taken for the paste's
  t.deliver(up(KeyId::ControlLeft));
  hook_now += 1ns;
  t.press_shortcut();
  t.release_shortcut_later();
  EXPECT_THAT(t.sent(), ElementsAre("Start", "Stop"));
}

// While the settings page has paused the shortcut the paste's keys are still taken off, so none
// waits to swallow a key of the user's once the pause is lifted.
TEST(PasteAndHook, ThePastesKeysAreTakenOffWhileTheSettingsPageHasPausedTheShortcut) {
  PasteOnHook t;
  t.use_shortcut("ControlLeft");
  const auto pasted = t.paste(PasteKeys::ControlV);
  t.hook->hotkey_paused->store(true);
  t.deliver(pasted);
  t.hook->hotkey_paused->store(false);
  t.press_shortcut();
  t.release_shortcut_later();
  EXPECT_THAT(t.sent(), ElementsAre("Start", "Stop"));
}

}  // namespace
}  // namespace orvane::controller
