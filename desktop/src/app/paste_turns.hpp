// The clipboard is the pastes' one at a time, from saving the user's text to putting it back:
// a paste that comes during an earlier one's wait would otherwise save that one's transcript as
// the user's text. Once the program is on its way out no paste begins, and the way out waits for
// the one in progress, so what it hands to the clipboard manager is the user's text again.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace orvane::state {

class PasteTurns {
 public:
  // Blocks while another paste has the clipboard; none once the way out has begun.
  std::optional<std::unique_lock<std::timed_mutex>> take();
  // The way out: no paste begins from now on; waits up to `bound` for the one in progress to
  // end. False when it did not end in time.
  bool close(std::chrono::milliseconds bound);

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> closed_{false};
};

}  // namespace orvane::state
