// Key events the program sends itself (the paste's keys), noted just before they are sent so
// that the shortcut detector can tell them from the user's: each one the hook then reports is
// taken off and goes no further. One the hook never reports is forgotten SYNTHETIC_KEY_WAIT after
// it was noted, so lost events cannot keep a key of the user's hidden.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "orvane/hotkey_state.hpp"
#include "platform/input_hook.hpp"

namespace orvane::state {

inline constexpr std::chrono::nanoseconds SYNTHETIC_KEY_WAIT = std::chrono::seconds(1);

class SyntheticKeys {
 public:
  // A paste sends six events at most; a full list forgets its oldest note.
  static constexpr std::size_t CAPACITY = 16;

  void expect(const platform::KeyEvent& event, HotkeyInstant now);
  // Whether `event` is one noted and not yet forgotten; if so its oldest note is taken off.
  bool take(const platform::KeyEvent& event, HotkeyInstant now);
  bool empty() const { return size_ == 0; }

 private:
  struct Noted {
    platform::KeyEvent event;
    HotkeyInstant at;
  };
  void forget_before(HotkeyInstant now);

  std::array<Noted, CAPACITY> noted_{};  // oldest first; the key-event path allocates nothing
  std::size_t size_ = 0;
};

}  // namespace orvane::state
