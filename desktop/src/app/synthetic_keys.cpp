/*
 * Keeps the noted events in a fixed array, oldest first. Before each expect or take, it prunes the
 * notes older than SYNTHETIC_KEY_WAIT, so a stale note never matches.
 */
#include "app/synthetic_keys.hpp"

#include <algorithm>

namespace orvane::state {

void SyntheticKeys::forget_before(HotkeyInstant now) {
  const auto kept = std::remove_if(noted_.begin(), noted_.begin() + size_,
                                   [&](const Noted& n) { return now - n.at > SYNTHETIC_KEY_WAIT; });
  size_ = static_cast<std::size_t>(kept - noted_.begin());
}

void SyntheticKeys::expect(const platform::KeyEvent& event, HotkeyInstant now) {
  forget_before(now);
  // When the list is full, everything shifts down by one, dropping the oldest note, rather than
  // refusing the new one.
  if (size_ == CAPACITY) {
    std::move(noted_.begin() + 1, noted_.end(), noted_.begin());
    --size_;
  }
  noted_[size_++] = Noted{event, now};
}

bool SyntheticKeys::take(const platform::KeyEvent& event, HotkeyInstant now) {
  forget_before(now);
  const auto end = noted_.begin() + size_;
  const auto found = std::find_if(noted_.begin(), end, [&](const Noted& n) {
    return n.event.action == event.action && n.event.key == event.key;
  });
  if (found == end) return false;
  std::move(found + 1, end, found);
  --size_;
  return true;
}

}  // namespace orvane::state
