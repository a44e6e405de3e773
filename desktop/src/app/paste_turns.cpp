#include "app/paste_turns.hpp"

namespace orvane::state {

std::optional<std::unique_lock<std::timed_mutex>> PasteTurns::take() {
  std::unique_lock turn(mutex_);
  if (closed_.load()) return std::nullopt;
  return turn;
}

bool PasteTurns::close(std::chrono::milliseconds bound) {
  closed_.store(true);
  const std::unique_lock last(mutex_, bound);
  return last.owns_lock();
}

}  // namespace orvane::state
