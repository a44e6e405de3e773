// The shortcut detector: turns the keyboard's key-downs and key-ups into the dictation thread's
// Start, GoHandsFree, Stop and Cancel, and drops a running recording when the settings change.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "app/controller_message.hpp"
#include "app/state.hpp"
#include "orvane/hotkey_state.hpp"
#include "platform/input_hook.hpp"

namespace orvane::hotkey {

// All three bounds are inclusive.
inline constexpr std::chrono::nanoseconds TAP_WINDOW = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds DOUBLE_TAP_GAP = std::chrono::milliseconds(350);
inline constexpr std::chrono::nanoseconds STALE_KEY_AGE = std::chrono::seconds(10);

// One key event applied to the detector at `now`: the held-key map, the tap times and the phase
// change, and the message to send, if any. The caller holds the state's lock.
std::optional<controller::ControllerMessage> detect_key_event(HotkeyState& state,
                                                              const platform::KeyEvent& event,
                                                              HotkeyInstant now);

// What the hook callback works with; the keyboard-hook thread owns one.
struct HookContext {
  controller::DictationSender sender;
  std::shared_ptr<state::SharedHotkeyState> hotkey_state;
  std::shared_ptr<std::atomic<bool>> hotkey_paused;
  // Read once per key event; a scripted clock in tests.
  HotkeyInstant (*now)() = &HotkeyClock::now;
};

// Runs for every keyboard and mouse event of the desktop: under the state's lock, takes the
// paste's own keys off (they reach the detector never), ignores everything else while paused,
// applies the user's key events and sends their message. Never blocks on anything but that lock
// and allocates nothing unless a message is sent.
void hotkey_hook_callback(const HookContext& context, const platform::InputEvent& event) noexcept;

// Drops a running recording (Cancel with SettingsChanged through the state's dictation sender)
// and resets the detector. The caller holds `hotkey`'s lock; this takes the sender's lock inside
// it, the one nesting of locks in the program.
void cancel_on_settings_change(state::AppState& state, HotkeyState& hotkey);

}  // namespace orvane::hotkey
