// The shortcut detector's memory and the small matching operations shared by the keyboard hook,
// the paste and the settings commands. Every operation expects the caller to hold the state's lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "orvane/shortcut.hpp"

namespace orvane {

using HotkeyClock = std::chrono::steady_clock;
using HotkeyInstant = HotkeyClock::time_point;

// Keys physically down, with the time of their latest key-down. The key-event path must not
// allocate, so the storage is inline; no keyboard reports anywhere near this many keys at once.
class HeldKeyTimes {
 public:
  static constexpr std::size_t CAPACITY = 64;
  struct Entry {
    Key key;
    HotkeyInstant down_at;
  };

  // False only when the map is full and `key` is not in it yet.
  bool insert_or_assign(Key key, HotkeyInstant down_at);
  bool erase(Key key);
  const HotkeyInstant* find(Key key) const;
  bool contains(Key key) const { return find(key) != nullptr; }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + size_; }

  // Drops every entry for which `pred(entry)` is true.
  template <class Pred>
  void erase_if(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!pred(entries_[i])) entries_[kept++] = entries_[i];
    }
    size_ = kept;
  }

 private:
  std::array<Entry, CAPACITY> entries_{};
  std::size_t size_ = 0;
};

// A set of held keys, as `held_keys` gives it; same inline storage as the map.
class KeySet {
 public:
  bool insert(Key key);
  bool contains(Key key) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Key* begin() const { return keys_.data(); }
  const Key* end() const { return keys_.data() + size_; }

 private:
  std::array<Key, HeldKeyTimes::CAPACITY> keys_{};
  std::size_t size_ = 0;
};

namespace hotkey_phase {
struct Idle {
  friend bool operator==(Idle, Idle) = default;
};
struct Holding {
  HotkeyInstant recording_since;
  friend bool operator==(Holding, Holding) = default;
};
struct Latched {
  HotkeyInstant recording_since;
  friend bool operator==(Latched, Latched) = default;
};
struct WaitRelease {
  friend bool operator==(WaitRelease, WaitRelease) = default;
};
}  // namespace hotkey_phase

using HotkeyPhase = std::variant<hotkey_phase::Idle, hotkey_phase::Holding, hotkey_phase::Latched,
                                 hotkey_phase::WaitRelease>;

struct HotkeyState {
  HotkeyPhase phase = hotkey_phase::Idle{};
  Shortcut shortcut;
  std::chrono::nanoseconds min_hold{};
  std::optional<HotkeyInstant> chord_down_at;
  std::optional<HotkeyInstant> last_tap_up_at;
  HeldKeyTimes held_key_times;

  // Idle, nothing held, the given shortcut and minimum hold.
  HotkeyState(Shortcut shortcut, std::chrono::nanoseconds min_hold)
      : shortcut(std::move(shortcut)), min_hold(min_hold) {}
};

// `minHoldMs` may be any unsigned 64-bit value; the duration saturates instead of overflowing.
std::chrono::nanoseconds min_hold_from_millis(std::uint64_t millis);

void set_hotkey_shortcut(HotkeyState& state, Shortcut shortcut);

// Back to Idle and forgets every held key; the shortcut and the minimum hold stay.
void reset_hotkey_state(HotkeyState& state);

// Whether a key that is down satisfies a key of the shortcut: a side-less modifier is satisfied by
// either side, every other key only by an equal key.
bool key_matches(Key shortcut_key, Key held_key);

KeySet held_keys(const HotkeyState& state);

// Every key of the shortcut is satisfied by some held key; true for an empty shortcut.
bool all_keys_held(const std::vector<Key>& shortcut, const KeySet& held);

// No held key satisfies any key of the shortcut.
bool shortcut_released(const HotkeyState& state);

// Position by position; the caller has compared the lengths.
bool same_keys(const Shortcut& a, const Shortcut& b);

}  // namespace orvane
