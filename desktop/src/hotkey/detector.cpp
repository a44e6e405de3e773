/*
 * Turns each key event from the system-wide hook into at most one controller message by moving a
 * phase kept in HotkeyState between Idle, Holding (recording while the chord is held), Latched
 * (hands-free after a double tap) and WaitRelease (nothing starts until the shortcut is let go).
 * key_down and key_up update the held-key map and the tap times, then choose the transition.
 * hotkey_hook_callback runs them under the shared state's mutex, after taking off the program's
 * own paste keys. cancel_on_settings_change cancels a recording in Holding or Latched and resets
 * the detector.
 */
#include "hotkey/detector.hpp"

#include <algorithm>
#include <mutex>

namespace orvane::hotkey {

namespace {

using controller::CancelReason;
using controller::ControllerMessage;
namespace msg = controller::message;
namespace phase = hotkey_phase;

// A time point that reads as later than `now` counts as no time at all.
std::chrono::nanoseconds since(HotkeyInstant earlier, HotkeyInstant now) {
  // If the clock reads earlier than a stored time, the result is zero rather than negative, so
  // such a press reads as instantaneous.
  return std::max(now - earlier, HotkeyInstant::duration::zero());
}

bool is_shortcut_key(const HotkeyState& state, Key key) {
  return std::ranges::any_of(state.shortcut, [&](Key wanted) { return key_matches(wanted, key); });
}

bool chord_fully_held(const HotkeyState& state) {
  return all_keys_held(state.shortcut.keys(), held_keys(state));
}

// Every shortcut key is held and nothing else is.
bool chord_exactly_held(const HotkeyState& state) {
  if (!chord_fully_held(state)) return false;
  return std::all_of(
      state.held_key_times.begin(), state.held_key_times.end(),
      [&](const HeldKeyTimes::Entry& entry) { return is_shortcut_key(state, entry.key); });
}

bool recording(const HotkeyState& state) {
  return std::holds_alternative<phase::Holding>(state.phase) ||
         std::holds_alternative<phase::Latched>(state.phase);
}

void idle_once_released(HotkeyState& state) {
  if (shortcut_released(state)) state.phase = phase::Idle{};
}

std::optional<ControllerMessage> key_down(HotkeyState& state, Key key, HotkeyInstant now) {
  // Taken before this key is added, so the code below can tell whether this very press completed
  // the chord.
  const bool held_before = chord_fully_held(state);
  if (state.held_key_times.contains(key)) {
    // Auto-repeat, or a key whose release was missed: it starts, cancels and taps nothing.
    state.held_key_times.insert_or_assign(key, now);
    return std::nullopt;
  }
  // Only a keyboard with dozens of missed releases fills the map; the key is then not tracked.
  if (!state.held_key_times.insert_or_assign(key, now)) return std::nullopt;

  const bool shortcut_key = is_shortcut_key(state, key);
  // A foreign key breaks any tap sequence, so a double tap cannot span an unrelated key.
  if (!shortcut_key) {
    state.chord_down_at.reset();
    state.last_tap_up_at.reset();
  }
  // Escape ends Holding or Latched; WaitRelease keeps the still-held shortcut from starting a new
  // recording.
  if (key == Key(KeyId::Escape) && recording(state)) {
    state.chord_down_at.reset();
    state.last_tap_up_at.reset();
    state.phase = phase::WaitRelease{};
    return msg::Cancel{CancelReason::Escape};
  }
  // In Idle and Latched, keys held at least STALE_KEY_AGE (10 s) are dropped as missed releases;
  // auto-repeat refreshes their time at the insert above. Without this, a lost key-up would keep
  // chord_exactly_held false for good. Holding is left alone.
  if (std::holds_alternative<phase::Idle>(state.phase) ||
      std::holds_alternative<phase::Latched>(state.phase)) {
    state.held_key_times.erase_if([&](const HeldKeyTimes::Entry& entry) {
      return entry.key != key && since(entry.down_at, now) >= STALE_KEY_AGE;
    });
  }
  const bool exact = chord_exactly_held(state);

  // The chord was already complete, so this press sets no chord_down_at and cannot count as a tap;
  // it starts only if exactly the shortcut is now held.
  if (held_before && std::holds_alternative<phase::Idle>(state.phase)) {
    if (!exact) return std::nullopt;
    state.phase = phase::Holding{now};
    return msg::Start{};
  }
  // The press that completes the chord exactly: its time is kept for tap timing, even in Latched,
  // where a double tap stops. Only Idle starts recording, and WaitRelease ignores the press
  // entirely.
  if (!held_before && exact) {
    if (std::holds_alternative<phase::WaitRelease>(state.phase)) return std::nullopt;
    state.chord_down_at = now;
    if (!std::holds_alternative<phase::Idle>(state.phase)) return std::nullopt;
    state.phase = phase::Holding{now};
    return msg::Start{};
  }
  // An extra key during a held recording cancels it and waits for the shortcut's release.
  if (std::holds_alternative<phase::Holding>(state.phase) && !shortcut_key) {
    state.phase = phase::WaitRelease{};
    return msg::Cancel{CancelReason::OtherKeyPressed};
  }
  return std::nullopt;
}

// Handles a release that was not a tap. In Holding, anything shorter than min_hold is a Cancel,
// otherwise a Stop; Latched ignores it, so hands-free goes on.
std::optional<ControllerMessage> long_release(HotkeyState& state, HotkeyInstant now) {
  if (const auto* holding = std::get_if<phase::Holding>(&state.phase)) {
    const bool too_short = since(holding->recording_since, now) < state.min_hold;
    state.phase = phase::Idle{};
    if (too_short) return msg::Cancel{CancelReason::TooShort};
    return msg::Stop{};
  }
  if (std::holds_alternative<phase::WaitRelease>(state.phase)) idle_once_released(state);
  return std::nullopt;
}

std::optional<ControllerMessage> key_up(HotkeyState& state, Key key, HotkeyInstant now) {
  // A key that went down before the hook ran, or while paused: not even WaitRelease looks at it.
  if (!state.held_key_times.erase(key)) return std::nullopt;

  // Only releasing a shortcut key that leaves the chord incomplete ends a press; other releases
  // merely let WaitRelease fall back to Idle.
  const bool breaks_chord = is_shortcut_key(state, key) && !chord_fully_held(state);
  if (!breaks_chord) {
    if (std::holds_alternative<phase::WaitRelease>(state.phase)) idle_once_released(state);
    return std::nullopt;
  }

  // Cleared here so one press is judged once.
  const std::optional<HotkeyInstant> chord_down = std::exchange(state.chord_down_at, std::nullopt);
  if (!chord_down) return long_release(state, now);
  // A tap is released within TAP_WINDOW of its press: down at 0 ms, up at 260 ms is a long release
  // and ends the tap chain.
  if (since(*chord_down, now) > TAP_WINDOW) {
    state.last_tap_up_at.reset();
    return long_release(state, now);
  }

  // Measured from the previous tap's release to this tap's press: up at 200 ms, down at 500 ms
  // gives 300 ms, which is at most 350 ms, so it is a double tap.
  const bool double_tap =
      state.last_tap_up_at && since(*state.last_tap_up_at, *chord_down) <= DOUBLE_TAP_GAP;
  // A double tap uses up the pair, so a third tap starts a new pair.
  state.last_tap_up_at = double_tap ? std::nullopt : std::optional(now);

  // Each press in Idle started a recording. A first tap discards its own recording as TooShort.
  // The second tap keeps recording_since and goes hands-free.
  if (const auto* holding = std::get_if<phase::Holding>(&state.phase)) {
    if (double_tap) {
      state.phase = phase::Latched{holding->recording_since};
      return msg::GoHandsFree{};
    }
    state.phase = phase::Idle{};
    return msg::Cancel{CancelReason::TooShort};
  }
  // In Latched a single tap does nothing; a double tap stops, and the phase is Idle only if no
  // shortcut key is still down.
  if (std::holds_alternative<phase::Latched>(state.phase)) {
    if (!double_tap) return std::nullopt;
    state.chord_down_at.reset();
    state.last_tap_up_at.reset();
    if (shortcut_released(state)) {
      state.phase = phase::Idle{};
    } else {
      state.phase = phase::WaitRelease{};
    }
    return msg::Stop{};
  }
  if (std::holds_alternative<phase::WaitRelease>(state.phase)) idle_once_released(state);
  return std::nullopt;
}

}  // namespace

std::optional<ControllerMessage> detect_key_event(HotkeyState& state,
                                                  const platform::KeyEvent& event,
                                                  HotkeyInstant now) {
  if (event.action == platform::KeyEvent::Action::Down) return key_down(state, event.key, now);
  return key_up(state, event.key, now);
}

// The clock is read only when the paste filter or the detector needs it.
void hotkey_hook_callback(const HookContext& context, const platform::InputEvent& event) noexcept {
  state::SharedHotkeyState& shared = *context.hotkey_state;
  std::lock_guard lock(shared.mutex);
  const auto* key = std::get_if<platform::KeyEvent>(&event);
  // The paste's own keys are taken off first, also while paused, so that none is left waiting.
  std::optional<HotkeyInstant> now;
  if (key != nullptr && !shared.synthetic.empty()) {
    now = context.now();
    // A key event matching a pending synthetic paste key is consumed here and never reaches the
    // detector.
    if (shared.synthetic.take(*key, *now)) return;
  }
  if (context.hotkey_paused->load()) return;
  // Mouse events reach only the paste filter above.
  if (key == nullptr) return;
  if (!now) now = context.now();
  if (auto message = detect_key_event(shared.state, *key, *now)) {
    (void)context.sender.send(*message);  // the dictation thread may be gone; nothing to do then
  }
}

// Sends Cancel only when a recording runs (Holding or Latched); the reset happens in every case.
void cancel_on_settings_change(state::AppState& state, HotkeyState& hotkey) {
  if (recording(hotkey)) {
    state.dictation_sender.with([](std::optional<controller::DictationSender>& sender) {
      if (sender) (void)sender->send(controller::message::Cancel{CancelReason::SettingsChanged});
    });
  }
  reset_hotkey_state(hotkey);
}

}  // namespace orvane::hotkey
