/*
 * take waits for the flag to clear and then sets it. A Turn's destructor clears it through
 * give_back, and close refuses new turns, then waits for the one held.
 */
#include "app/paste_turns.hpp"

namespace orvane::state {

std::optional<PasteTurns::Turn> PasteTurns::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !taken_ || closed_; });
  if (closed_) return std::nullopt;
  taken_ = true;
  return std::optional<Turn>(std::in_place, *this);
}

bool PasteTurns::close(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, bound, [&] { return !taken_; });
}

void PasteTurns::give_back() {
  {
    const std::lock_guard lock(mutex_);
    taken_ = false;
  }
  changed_.notify_all();
}

}  // namespace orvane::state
