/*
 * Keeps fixed-capacity records of which keys are down and since when, plus helpers that compare
 * them with a configured shortcut. HeldKeyTimes and KeySet are small arrays searched linearly, and
 * KeySet never holds duplicates. held_keys turns the timed records into a KeySet for
 * all_keys_held, while shortcut_released checks the timed records directly. Changing the shortcut
 * goes through reset_hotkey_state, so phase, timestamps and held keys never carry over from the
 * previous shortcut.
 */
#include "orvane/hotkey_state.hpp"

#include <algorithm>
#include <limits>

namespace orvane {

// A key already present only has its press time updated, so a repeated key-down never takes a
// second slot; false comes back only for a new key when all CAPACITY slots are full.
bool HeldKeyTimes::insert_or_assign(Key key, HotkeyInstant down_at) {
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].key == key) {
      entries_[i].down_at = down_at;
      return true;
    }
  }
  if (size_ == CAPACITY) return false;
  entries_[size_++] = Entry{key, down_at};
  return true;
}

bool HeldKeyTimes::erase(Key key) {
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].key == key) {
      // The last entry fills the freed slot, so removal needs no shifting but entry order is not
      // kept.
      entries_[i] = entries_[--size_];
      return true;
    }
  }
  return false;
}

const HotkeyInstant* HeldKeyTimes::find(Key key) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (entries_[i].key == key) return &entries_[i].down_at;
  }
  return nullptr;
}

bool KeySet::insert(Key key) {
  // Duplicates and a full set both return false, so a caller cannot tell the two apart.
  if (contains(key) || size_ == keys_.size()) return false;
  keys_[size_++] = key;
  return true;
}

bool KeySet::contains(Key key) const {
  return std::find(begin(), end(), key) != end();
}

std::chrono::nanoseconds min_hold_from_millis(std::uint64_t millis) {
  using Rep = std::chrono::nanoseconds::rep;
  // The largest millisecond count whose nanosecond value fits in Rep; anything larger saturates at
  // nanoseconds::max() instead of overflowing.
  constexpr auto max_millis =
      static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / 1'000'000);
  if (millis > max_millis) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(millis));
}

void set_hotkey_shortcut(HotkeyState& state, Shortcut shortcut) {
  state.shortcut = std::move(shortcut);
  reset_hotkey_state(state);
}

void reset_hotkey_state(HotkeyState& state) {
  state.phase = hotkey_phase::Idle{};
  state.chord_down_at.reset();
  state.last_tap_up_at.reset();
  state.held_key_times.clear();
}

bool key_matches(Key shortcut_key, Key held_key) {
  // Generic modifiers match either side: a shortcut Ctrl matches a held ControlRight, but a
  // shortcut ControlLeft falls to the default and matches only ControlLeft.
  switch (shortcut_key.id()) {
    case KeyId::Ctrl:
      return held_key.id() == KeyId::ControlLeft || held_key.id() == KeyId::ControlRight;
    case KeyId::Shift:
      return held_key.id() == KeyId::ShiftLeft || held_key.id() == KeyId::ShiftRight;
    case KeyId::Alt:
      return held_key.id() == KeyId::AltLeft || held_key.id() == KeyId::AltRight;
    case KeyId::Meta:
      return held_key.id() == KeyId::MetaLeft || held_key.id() == KeyId::MetaRight;
    default:
      return shortcut_key == held_key;
  }
}

KeySet held_keys(const HotkeyState& state) {
  KeySet set;
  for (const auto& entry : state.held_key_times) set.insert(entry.key);
  return set;
}

bool all_keys_held(const std::vector<Key>& shortcut, const KeySet& held) {
  // Every shortcut key needs at least one matching held key; extra held keys do not matter, and an
  // empty shortcut gives true.
  return std::all_of(shortcut.begin(), shortcut.end(), [&](Key wanted) {
    return std::any_of(held.begin(), held.end(),
                       [&](Key down) { return key_matches(wanted, down); });
  });
}

// True once no held key matches any shortcut key, which includes the case where nothing is held.
bool shortcut_released(const HotkeyState& state) {
  for (const auto& entry : state.held_key_times) {
    for (const Key wanted : state.shortcut) {
      if (key_matches(wanted, entry.key)) return false;
    }
  }
  return true;
}

bool same_keys(const Shortcut& a, const Shortcut& b) {
  // Order counts, so {Ctrl, A} and {A, Ctrl} compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace orvane
