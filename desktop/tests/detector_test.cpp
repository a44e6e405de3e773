/*
 * Tests the hotkey detector's decisions and the code around it: cancelling for a settings change,
 * scripted key sequences fed to detect_key_event at fixed instants, the notes kept in
 * SyntheticKeys, and hotkey_hook_callback driven by a scripted clock. Messages are compared as
 * describe() strings. They are collected by dropping every sender of a channel and then reading
 * its receiver until recv comes back empty. The order matters: if any sender copy is still held,
 * that read does not end.
 */
#include "hotkey/detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvane::hotkey {
namespace {

using namespace std::chrono_literals;
using controller::CancelReason;
using controller::ControllerMessage;
using controller::describe;
using platform::KeyEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failed parse is reported as a test failure, with the text as its message.
Shortcut shortcut_of(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  EXPECT_TRUE(shortcut) << text;
  return *shortcut;
}

// Builds an AppState from the default settings, with only the shortcut replaced, so every other
// setting keeps its default value.
state::AppState make_state(std::string_view shortcut = "ControlRight") {
  Settings settings = default_settings();
  settings.shortcut = shortcut_of(shortcut);
  return state::AppState("/nonexistent/settings.json", "/nonexistent/history.sqlite",
                         std::move(settings), std::nullopt);
}

// Drops the caller's kept sender, then turns each queued message into its describe() string.
// Callers must clear any other sender copy first, as the tests do with
// dictation_sender.set(std::nullopt), or the loop would not end.
std::vector<std::string> drain(controller::DictationReceiver& receiver,
                               std::optional<controller::DictationSender>& keep) {
  keep.reset();  // with every sender gone, recv ends after the queued values
  std::vector<std::string> got;
  while (auto message = receiver.recv()) got.push_back(describe(*message));
  return got;
}

// Relies on the order of HotkeyPhase's alternatives. variant::index() picks the name, so Latched,
// at index 2, prints as "Latched"; reordering the variant means reordering this array.
const char* phase_name(const HotkeyPhase& phase) {
  constexpr const char* names[] = {"Idle", "Holding", "Latched", "WaitRelease"};
  return names[phase.index()];
}

// ---- Dropping a recording for a settings change -------------------------------------------

TEST(CancelOnSettingsChange, CancelsOnlyARunningRecordingAndAlwaysResets) {
  const HotkeyInstant t0{};
  struct Case {
    const char* name;
    HotkeyPhase phase;
    std::vector<std::string> sent;
  };
  // Only the two recording phases, Holding and Latched, expect a Cancel(SettingsChanged). Idle and
  // WaitRelease expect no message at all.
  const Case cases[] = {
      {"Idle", hotkey_phase::Idle{}, {}},
      {"Holding", hotkey_phase::Holding{t0}, {"Cancel(SettingsChanged)"}},
      {"Latched", hotkey_phase::Latched{t0}, {"Cancel(SettingsChanged)"}},
      {"WaitRelease", hotkey_phase::WaitRelease{}, {}},
  };
  // Each case gets a fresh AppState and channel, so no message or state carries over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::AppState app_state = make_state("Ctrl+KeyA");
    auto [sender, receiver] = make_channel<ControllerMessage>();
    app_state.dictation_sender.set(sender);
    // The local handle goes into keep so that drain can release it as the last sender, after the
    // state's copy is cleared below.
    std::optional<controller::DictationSender> keep(std::move(sender));

    HotkeyState& hotkey = app_state.hotkey_state->state;
    // Every field the reset touches is set to a non-default value, so each check below would catch
    // a field that was left alone.
    hotkey.phase = c.phase;
    hotkey.min_hold = 123ms;
    hotkey.chord_down_at = t0;
    hotkey.last_tap_up_at = t0;
    hotkey.held_key_times.insert_or_assign(KeyId::ControlLeft, t0);
    {
      // The call is made with the shared hotkey mutex held, the same way the pause test below
      // makes it.
      std::lock_guard lock(app_state.hotkey_state->mutex);
      cancel_on_settings_change(app_state, hotkey);
    }
    EXPECT_STREQ(phase_name(hotkey.phase), "Idle");
    EXPECT_TRUE(hotkey.held_key_times.empty());
    EXPECT_FALSE(hotkey.chord_down_at);
    EXPECT_FALSE(hotkey.last_tap_up_at);
    // The reset clears what was recorded about keys and timing, but keeps the configured shortcut
    // and min_hold as they were.
    EXPECT_EQ(hotkey.shortcut, shortcut_of("Ctrl+KeyA"));
    EXPECT_EQ(hotkey.min_hold, 123ms);

    // Clears the state's copy of the sender, so keep is the only sender left when drain runs.
    app_state.dictation_sender.set(std::nullopt);
    EXPECT_EQ(drain(receiver, keep), c.sent);
  }
}

TEST(CancelOnSettingsChange, WithoutASenderOrReceiverStillResets) {
  state::AppState app_state = make_state();
  HotkeyState& hotkey = app_state.hotkey_state->state;

  hotkey.phase = hotkey_phase::Holding{};
  // Called without taking the mutex. This test checks only the reset of the phase.
  cancel_on_settings_change(app_state, hotkey);  // no sender in the state
  EXPECT_STREQ(phase_name(hotkey.phase), "Idle");

  {
    // At the end of this block the receiver is destroyed, while the sender copy stays stored in
    // app_state.
    auto [sender, receiver] = make_channel<ControllerMessage>();
    app_state.dictation_sender.set(sender);
  }  // the receiver is gone: the send fails quietly
  hotkey.phase = hotkey_phase::Latched{};
  cancel_on_settings_change(app_state, hotkey);
  EXPECT_STREQ(phase_name(hotkey.phase), "Idle");
}

// ---- The detector's transitions, as scripts of key events ---------------------------------

// One step of a script: a key going down ('+') or up ('-') at a time after the start.
struct Step {
  // Offset from the script's start, not an absolute instant.
  std::chrono::nanoseconds at;
  char action;
  Key key;
};

Step down(std::chrono::nanoseconds at, Key key) {
  return {at, '+', key};
}
Step up(std::chrono::nanoseconds at, Key key) {
  return {at, '-', key};
}

struct Script {
  const char* name;
  const char* shortcut;
  std::vector<Step> steps;
  std::vector<std::string> messages;  // in the form the log uses
  const char* final_phase;
  // Used unless a script gives its own value in the last field, as the two 100 ms tap-window
  // scripts do.
  std::uint64_t min_hold_ms = 300;
};

// The detector alone, driven at scripted times.
struct ScriptRun {
  std::vector<std::string> messages;
  HotkeyState state;
};

// Every step time is added to a start 1000 s after HotkeyInstant{}. For example, down(400ms, CR)
// is fed at HotkeyInstant{} + 1000.4 s, the value HandsFreeKeepsTheRecordingStartOfItsSecondTap
// checks.
ScriptRun run_script(const char* shortcut, const std::vector<Step>& steps,
                     std::uint64_t min_hold_ms) {
  // A fresh detector state for each run, so scripts never share keys or phases.
  ScriptRun run{{}, HotkeyState(shortcut_of(shortcut), min_hold_from_millis(min_hold_ms))};
  const HotkeyInstant start = HotkeyInstant{} + 1000s;
  for (const Step& step : steps) {
    const KeyEvent event{step.action == '+' ? KeyEvent::Action::Down : KeyEvent::Action::Up,
                         step.key};
    // Events that produce no message change only run.state, so messages holds just the decisions,
    // in the order they were made.
    if (auto message = detect_key_event(run.state, event, start + step.at)) {
      run.messages.push_back(describe(*message));
    }
  }
  return run;
}

// Short names that keep the script table readable.
constexpr Key CR = KeyId::ControlRight;
constexpr Key CL = KeyId::ControlLeft;
constexpr Key A = KeyId::KeyA;
constexpr Key B = KeyId::KeyB;
constexpr Key ESC = KeyId::Escape;
constexpr Key SL = KeyId::ShiftLeft;
// The keypad, whatever key of it: one and the same key.
constexpr Key KEYPAD = Key::other(0xFFFFFFFF);

const std::vector<Script>& scripts() {
  // The scripts pin down these bounds. A release at or before 250 ms after the key-down is a tap,
  // even when min_hold is 100 ms. Otherwise a release under min_hold gives Cancel(TooShort). A
  // second key-down at most 350 ms after the first tap's key-up makes a double tap: up at 100 ms
  // and down at 450 ms still qualifies, while 450 ms + 1 ns does not. A key held 10 s or longer
  // without a new event is purged at the next key-down.
  static const std::vector<Script> all = {
      // Hold to talk.
      {"held one second", "ControlRight", {down(0ms, CR), up(1s, CR)}, {"Start", "Stop"}, "Idle"},
      {"held 280 ms, under the minimum hold",
       "ControlRight",
       {down(0ms, CR), up(280ms, CR)},
       {"Start", "Cancel(TooShort)"},
       "Idle"},
      {"held exactly the minimum hold",
       "ControlRight",
       {down(0ms, CR), up(300ms, CR)},
       {"Start", "Stop"},
       "Idle"},
      {"held 200 ms: a quick tap",
       "ControlRight",
       {down(0ms, CR), up(200ms, CR)},
       {"Start", "Cancel(TooShort)"},
       "Idle"},
      {"a minimum hold under the tap window: a release at exactly 250 ms is still a tap",
       "ControlRight",
       {down(0ms, CR), up(250ms, CR)},
       {"Start", "Cancel(TooShort)"},
       "Idle",
       100},
      {"a minimum hold under the tap window: 250 ms and 1 ns is a long hold",
       "ControlRight",
       {down(0ms, CR), up(250ms + 1ns, CR)},
       {"Start", "Stop"},
       "Idle",
       100},
      {"auto-repeat of the held shortcut key sends nothing more",
       "ControlRight",
       {down(0ms, CR), down(500ms, CR), down(530ms, CR), up(1s, CR)},
       {"Start", "Stop"},
       "Idle"},
      {"another key while holding cancels; the release then returns to Idle quietly",
       "ControlRight",
       {down(0ms, CR), down(400ms, A), up(500ms, A), up(600ms, CR)},
       {"Start", "Cancel(OtherKeyPressed)"},
       "Idle"},
      {"releasing the other key while the shortcut is down stays in WaitRelease",
       "ControlRight",
       {down(0ms, CR), down(400ms, A), up(500ms, A)},
       {"Start", "Cancel(OtherKeyPressed)"},
       "WaitRelease"},
      {"a key held before the shortcut blocks it, also after its release",
       "ControlRight",
       {down(0ms, SL), down(100ms, CR), up(200ms, SL), up(1s, CR), down(2s, CR), up(3s, CR)},
       {"Start", "Stop"},
       "Idle"},
      {"Escape cancels a hold; its auto-repeat sends nothing",
       "ControlRight",
       {down(0ms, CR), down(500ms, ESC), down(530ms, ESC), up(600ms, ESC), up(700ms, CR)},
       {"Start", "Cancel(Escape)"},
       "Idle"},
      {"Escape with nothing recording sends nothing",
       "ControlRight",
       {down(0ms, ESC), up(100ms, ESC)},
       {},
       "Idle"},
      {"a key-up of a key never seen is ignored", "ControlRight", {up(0ms, CR)}, {}, "Idle"},

      // Side-less and combined shortcuts.
      {"Ctrl: either side starts, the other side keeps it held",
       "Ctrl",
       {down(0ms, CL), down(100ms, CR), up(200ms, CL), up(1s, CR)},
       {"Start", "Stop"},
       "Idle"},
      {"ControlLeft+KeyA pressed KeyA first",
       "ControlLeft+KeyA",
       {down(0ms, A), down(50ms, CL), up(1s, A), up(1100ms, CL)},
       {"Start", "Stop"},
       "Idle"},
      {"ControlLeft is not satisfied by ControlRight",
       "ControlLeft",
       {down(0ms, CR), up(1s, CR)},
       {},
       "Idle"},
      {"re-pressing one key of a two-key chord starts again",
       "Ctrl+KeyA",
       {down(0ms, CL), down(10ms, A), up(1s, A), down(1100ms, A), up(2s, CL)},
       {"Start", "Stop", "Start", "Stop"},
       "Idle"},

      // Hands-free.
      {"a double tap goes hands-free; the recording goes on after the key-up",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree"},
       "Latched"},
      {"the second key-down exactly 350 ms after the first key-up is still a double tap",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(450ms, CR), up(500ms, CR)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree"},
       "Latched"},
      {"350 ms and 1 ns later it is two single taps",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(450ms + 1ns, CR), up(500ms, CR)},
       {"Start", "Cancel(TooShort)", "Start", "Cancel(TooShort)"},
       "Idle"},
      {"a second double tap stops",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(5s, CR), up(5100ms, CR),
        down(5300ms, CR), up(5400ms, CR)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree", "Stop"},
       "Idle"},
      {"Escape cancels hands-free",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(3s, ESC)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree", "Cancel(Escape)"},
       "WaitRelease"},
      {"typing while hands-free sends nothing",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(1s, A), up(1050ms, A),
        down(1100ms, B), up(1150ms, B)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree"},
       "Latched"},
      {"a key typed between the two taps of the ending double tap breaks it",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(5s, CR), up(5100ms, CR),
        down(5150ms, A), up(5200ms, A), down(5300ms, CR), up(5400ms, CR)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree"},
       "Latched"},
      {"a long hold while hands-free ends nothing",
       "ControlRight",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(5s, CR), up(7s, CR)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree"},
       "Latched"},
      {"Ctrl: the ending double tap ends at the release of the second side",
       "Ctrl",
       {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR), down(5s, CR), up(5100ms, CR),
        down(5300ms, CR), down(5350ms, CL), up(5400ms, CR), up(5500ms, CL)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree", "Stop"},
       "Idle"},
      {"a two-key chord's ending double tap waits for the rest of the chord to be released",
       "Ctrl+KeyA",
       {down(0ms, CL), down(10ms, A), up(100ms, A), down(300ms, A), up(400ms, A), down(5s, A),
        up(5100ms, A), down(5300ms, A), up(5400ms, A), down(5500ms, A), up(5600ms, A), up(6s, CL),
        down(7s, CL), down(7010ms, A)},
       {"Start", "Cancel(TooShort)", "Start", "GoHandsFree", "Stop", "Start"},
       "Holding"},

      // Keys the keyboard never reports, and the keypad.
      {"the keypad while holding cancels",
       "ControlRight",
       {down(0ms, CR), down(400ms, KEYPAD), up(500ms, KEYPAD), up(600ms, CR)},
       {"Start", "Cancel(OtherKeyPressed)"},
       "Idle"},
      {"two keypad keys at once are one held key",
       "ControlRight",
       {down(0ms, KEYPAD), down(10ms, KEYPAD), up(20ms, KEYPAD), up(30ms, KEYPAD), down(100ms, CR),
        up(1s, CR)},
       {"Start", "Stop"},
       "Idle"},

      // Keys whose release was missed.
      {"a stale key is purged by a key-down ten seconds later",
       "ControlRight",
       {down(0ms, A), down(10s, CR), up(11s, CR)},
       {"Start", "Stop"},
       "Idle"},
      {"one nanosecond short of ten seconds it still blocks",
       "ControlRight",
       {down(0ms, A), down(10s - 1ns, CR), up(11s, CR)},
       {},
       "Idle"},
      {"a missed release is refreshed by auto-repeat, then removed by its key-up",
       "ControlRight",
       {down(0ms, A), down(9s, A), down(15s, CR), up(15500ms, CR), up(16s, A), down(17s, CR),
        up(18s, CR)},
       {"Start", "Stop"},
       "Idle"},
  };
  // Built once on first use and returned by reference.
  return all;
}

// Each script runs on its own fresh state. Both the full message list, in order, and the name of
// the final phase must match.
TEST(ShortcutDetector, Scripts) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.name);
    const ScriptRun run = run_script(script.shortcut, script.steps, script.min_hold_ms);
    EXPECT_EQ(run.messages, script.messages);
    EXPECT_STREQ(phase_name(run.state.phase), script.final_phase);
  }
}

TEST(ShortcutDetector, HandsFreeKeepsTheRecordingStartOfItsSecondTap) {
  const ScriptRun run = run_script(
      "ControlRight", {down(0ms, CR), up(100ms, CR), down(400ms, CR), up(500ms, CR)}, 300);
  const auto* latched = std::get_if<hotkey_phase::Latched>(&run.state.phase);
  ASSERT_NE(latched, nullptr);
  // The Latched phase keeps the key-down of the second tap, at 1000 s + 400 ms, not the first
  // tap's key-down at 1000 s.
  EXPECT_EQ(latched->recording_since, HotkeyInstant{} + 1000s + 400ms);
}

TEST(ShortcutDetector, AClockThatGoesBackCountsAsNoTimeAtAll) {
  // The release reads earlier than the key-down: zero time held, a quick tap.
  const ScriptRun run = run_script("ControlRight", {down(1s, CR), up(0ms, CR)}, 300);
  EXPECT_THAT(run.messages, ElementsAre("Start", "Cancel(TooShort)"));
}

// min_hold is read when the key is released, not when it goes down. A 1 s hold checked against the
// new 2000 ms minimum is too short.
TEST(ShortcutDetector, ANewMinimumHoldAppliesToTheRunningHold) {
  HotkeyState state(shortcut_of("ControlRight"), min_hold_from_millis(300));
  const HotkeyInstant t0{};
  ASSERT_TRUE(detect_key_event(state, {KeyEvent::Action::Down, CR}, t0));
  state.min_hold = min_hold_from_millis(2000);  // what save_settings does, without a reset
  auto message = detect_key_event(state, {KeyEvent::Action::Up, CR}, t0 + 1s);
  ASSERT_TRUE(message);
  EXPECT_EQ(describe(*message), "Cancel(TooShort)");
}

// ---- The program's own keys, noted before they are sent ------------------------------------

TEST(SyntheticKeys, EachNoteIsTakenOnceForItsKeyAndAction) {
  // Each expect() adds one note. Each take() removes at most one note, and only when both the
  // action and the key match.
  state::SyntheticKeys ours;
  const HotkeyInstant t0{};
  ours.expect({KeyEvent::Action::Down, CL}, t0);
  ours.expect({KeyEvent::Action::Down, CL}, t0);
  ours.expect({KeyEvent::Action::Up, CL}, t0);
  // A matching key with the other action, or a matching action with another key, consumes nothing.
  EXPECT_FALSE(ours.take({KeyEvent::Action::Up, CR}, t0));
  EXPECT_FALSE(ours.take({KeyEvent::Action::Down, A}, t0));
  EXPECT_TRUE(ours.take({KeyEvent::Action::Down, CL}, t0));
  EXPECT_TRUE(ours.take({KeyEvent::Action::Down, CL}, t0));
  // Only two Down notes for ControlLeft were made, so a third take finds none.
  EXPECT_FALSE(ours.take({KeyEvent::Action::Down, CL}, t0));
  EXPECT_TRUE(ours.take({KeyEvent::Action::Up, CL}, t0));
  EXPECT_TRUE(ours.empty());
}

TEST(SyntheticKeys, AFullListForgetsItsOldestNote) {
  state::SyntheticKeys ours;
  const HotkeyInstant t0{};
  // One note more than CAPACITY. The first one, for code 0, is pushed out, and the remaining
  // CAPACITY notes can each still be taken once.
  const auto noted = static_cast<std::uint32_t>(state::SyntheticKeys::CAPACITY) + 1;
  for (std::uint32_t code = 0; code < noted; ++code) {
    ours.expect({KeyEvent::Action::Down, Key::other(code)}, t0);
  }
  EXPECT_FALSE(ours.take({KeyEvent::Action::Down, Key::other(0)}, t0));
  for (std::uint32_t code = 1; code < noted; ++code) {
    EXPECT_TRUE(ours.take({KeyEvent::Action::Down, Key::other(code)}, t0)) << code;
  }
  EXPECT_TRUE(ours.empty());
}

// ---- The callback: lock, pause, mouse, send ------------------------------------------------

HotkeyInstant scripted_now;

// The context's now lambda captures nothing and reads the global scripted_now each time it is
// called. The tests therefore move the clock through key() instead of sleeping.
class HookCallback : public ::testing::Test {
 protected:
  HookCallback() {
    auto [tx, rx] = make_channel<ControllerMessage>();
    receiver.emplace(std::move(rx));
    context.emplace(HookContext{
        .sender = std::move(tx),
        .hotkey_state = std::make_shared<state::SharedHotkeyState>(
            HotkeyState(shortcut_of("ControlRight"), min_hold_from_millis(300))),
        .hotkey_paused = std::make_shared<std::atomic<bool>>(false),
        .now = [] { return scripted_now; },
    });
    // Set after the context is built, which is fine because the lambda reads the value only when
    // the callback runs.
    scripted_now = HotkeyInstant{} + 100s;
  }

  // Advances the scripted clock first, so the callback sees the new time for this event.
  void key(KeyEvent::Action action, Key key, std::chrono::nanoseconds later = 0ns) {
    scripted_now += later;
    hotkey_hook_callback(*context, platform::KeyEvent{action, key});
  }
  void press(Key k, std::chrono::nanoseconds later = 0ns) { key(KeyEvent::Action::Down, k, later); }
  void release(Key k, std::chrono::nanoseconds later = 0ns) { key(KeyEvent::Action::Up, k, later); }

  // Resetting context drops the callback's sender, so recv ends after the queued messages. After
  // this call, context and state() must not be used again.
  std::vector<std::string> sent() {
    context.reset();  // drops the callback's sender
    std::vector<std::string> got;
    while (auto message = receiver->recv()) got.push_back(describe(*message));
    return got;
  }
  // Valid only while context is still held, that is, before sent().
  HotkeyState& state() { return context->hotkey_state->state; }

  // Both are optional so each can be dropped on its own: sent() drops context, and
  // AGoneDictationThreadIsIgnored drops receiver.
  std::optional<controller::DictationReceiver> receiver;
  std::optional<HookContext> context;
};

TEST_F(HookCallback, SendsWhatTheDetectorDecidesAtTheClocksTime) {
  press(CR);
  release(CR, 1s);
  EXPECT_THAT(sent(), ElementsAre("Start", "Stop"));
}

TEST_F(HookCallback, MouseEventsChangeNothing) {
  press(CR);
  // A mouse event arrives between the press and the release and leaves the hold and its timing as
  // they were.
  hotkey_hook_callback(*context, platform::MouseEvent{});
  release(CR, 1s);
  EXPECT_THAT(sent(), ElementsAre("Start", "Stop"));
}

TEST_F(HookCallback, WhilePausedNothingIsRecorded) {
  context->hotkey_paused->store(true);
  press(CR);
  // While paused, the callback does not record the key-down, so the later release looks like a
  // key-up of a key never seen.
  EXPECT_TRUE(state().held_key_times.empty());
  context->hotkey_paused->store(false);
  release(CR, 1s);  // its key-down was not seen: ignored
  EXPECT_STREQ(phase_name(state().phase), "Idle");

  // A key held through the pause is known again at its next key-down (an auto-repeat counts).
  context->hotkey_paused->store(true);
  // This press is lost to the pause. The next press, 30 ms later, is the first key-down the
  // detector sees, so the 1 s hold is counted from that press.
  press(CR);
  context->hotkey_paused->store(false);
  press(CR, 30ms);
  release(CR, 1s);
  EXPECT_THAT(sent(), ElementsAre("Start", "Stop"));
}

TEST_F(HookCallback, PausingWhileHoldingCancelsAndForgetsTheKeys) {
  state::AppState app_state = make_state();
  // The state's sender belongs to the fixture's channel, so the cancel reaches the same receiver
  // as the Start.
  app_state.dictation_sender.set(context->sender);
  press(CR);
  {
    // The pause flag and the cancel happen together under the hotkey mutex, so no event can be
    // handled between the two.
    std::lock_guard lock(context->hotkey_state->mutex);
    context->hotkey_paused->store(true);
    cancel_on_settings_change(app_state, state());
  }
  EXPECT_TRUE(state().held_key_times.empty());
  // Clears the state's copy of the sender, so sent() can finish reading once the context is
  // dropped.
  app_state.dictation_sender.set(std::nullopt);
  EXPECT_THAT(sent(), ElementsAre("Start", "Cancel(SettingsChanged)"));
}

TEST_F(HookCallback, AGoneDictationThreadIsIgnored) {
  // The receiver is gone before any event. The sends fail, but the detector still moves through
  // its phases and ends in Idle.
  receiver.reset();
  press(CR);
  release(CR, 1s);
  EXPECT_STREQ(phase_name(state().phase), "Idle");
}

TEST_F(HookCallback, EventsFromManyThreadsKeepTheMapConsistent) {
  // Each thread presses and releases its own key; whatever the interleaving, nothing stays held.
  std::vector<std::jthread> threads;
  // Four threads each press and release their own Key::other(t) 2000 times. Because no thread
  // shares a key with another, each key is up after that thread's last release.
  for (std::uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        hotkey_hook_callback(*context, platform::KeyEvent{KeyEvent::Action::Down, Key::other(t)});
        hotkey_hook_callback(*context, platform::KeyEvent{KeyEvent::Action::Up, Key::other(t)});
      }
    });
  }
  // Clearing the vector joins every jthread, so the checks below see only the finished state.
  threads.clear();
  EXPECT_TRUE(state().held_key_times.empty());
  // ControlRight is never pressed here, so no message is expected.
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace orvane::hotkey
