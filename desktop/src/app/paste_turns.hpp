// The clipboard is the pastes' one at a time, from saving the user's text to putting it back:
// a paste that comes during an earlier one's wait would otherwise save that one's transcript as
// the user's text. Once the program is on its way out no paste begins, and the way out waits for
// the one in progress, so what it hands to the clipboard manager is the user's text again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvane::state {

class PasteTurns {
 public:
  // One paste's hold on the clipboard, given back when it ends.
  class Turn {
   public:
    explicit Turn(PasteTurns& turns) : turns_(&turns) {}
    Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_ != nullptr) turns_->give_back();
    }

   private:
    PasteTurns* turns_;
  };

  // Blocks while another paste has the clipboard; none once the way out has begun.
  std::optional<Turn> take();
  // The way out: no paste begins from now on; waits up to `bound` for the one in progress to
  // end. False when it did not end in time.
  bool close(std::chrono::milliseconds bound);

 private:
  void give_back();

  // A flag under a plain mutex, not a timed mutex: the sanitizers' thread checker does not see
  // a timed lock taken, and would report every turn given back.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool closed_ = false;
};

}  // namespace orvane::state
