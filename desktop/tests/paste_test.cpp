#include "controller/paste.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"

namespace orvane::controller {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The paste on the doubles, on a clock that only the paste's own sleeps move; every sleep is
// written into the call log, so the log shows the whole order of clipboard, keys and pauses.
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
                  "sleep 30ms paused=true", "key_synthesis create", "press Control", "click v",
                  "release Control", "sleep 400ms paused=true", "clipboard set_text old"));
  EXPECT_EQ(clipboard.text, "old");
  EXPECT_FALSE(paused->load());
}

TEST_F(Paste, WithoutRestoreTheClipboardIsNotReadAndKeepsTheTranscript) {
  clipboard.text = "old";
  ASSERT_TRUE(paste("new", /*restore=*/false));
  EXPECT_THAT(log.calls(),
              ElementsAre("clipboard set_text new", "sleep 30ms paused=true",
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
       {"primary get_text", "primary set_text T", "sleep 30ms paused=true", "key_synthesis create",
        "press Shift", "click Insert", "release Shift", "sleep 400ms paused=true",
        "primary set_text selected"}},
      {"a PRIMARY without text is given up again",
       {PasteKeys::ShiftInsert, {Selection::Primary}, "URxvt"},
       std::nullopt,
       {},
       {"primary get_text", "primary set_text T", "sleep 30ms paused=true", "key_synthesis create",
        "press Shift", "click Insert", "release Shift", "sleep 400ms paused=true",
        "primary release"}},
      {"Ctrl+Shift+V from CLIPBOARD",
       {PasteKeys::ControlShiftV, {Selection::Clipboard}, "Xfce4-terminal"},
       "selected",
       {},
       {"clipboard get_text", "clipboard set_text T", "sleep 30ms paused=true",
        "key_synthesis create", "press Control", "press Shift", "click v", "release Shift",
        "release Control", "sleep 400ms paused=true", "clipboard set_text old"}},
      {"both releases tried, the first failure told",
       {PasteKeys::ControlShiftV, {Selection::Clipboard}, "Xfce4-terminal"},
       "selected",
       {"click", "release"},
       {"clipboard get_text", "clipboard set_text T", "sleep 30ms paused=true",
        "key_synthesis create", "press Control", "press Shift", "click v", "release Shift",
        "release Control", "release Shift (dropped)", "release Control (dropped)"},
       "could not simulate paste: release failed"},
      {"a failed press of Shift",
       {PasteKeys::ShiftInsert, {Selection::Primary}, "XTerm"},
       "selected",
       {"press"},
       {"primary get_text", "primary set_text T", "sleep 30ms paused=true", "key_synthesis create",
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
                  "sleep 30ms paused=true", "key_synthesis create", "press Control", "click v",
                  "release Control", "sleep 400ms paused=true", "clipboard set_text old"));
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

}  // namespace
}  // namespace orvane::controller
