// The asynchronous runtime: short tasks on worker threads, timers that hold no thread while they
// wait, and a blocking pool for everything that sleeps or waits on the system or the network.
// Whatever the workers are doing, a timer fires on time: its task runs on the blocking pool.
#pragma once

#include <chrono>
#include <functional>

namespace orvane::platform {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker soon. For work that never blocks. Any thread.
  virtual void spawn(Task task) = 0;
  // Runs `task` on the blocking pool once `delay` has passed; the task may block.
  virtual void spawn_after(std::chrono::nanoseconds delay, Task task) = 0;
  // Runs `task` on the blocking pool, which grows so that blocking tasks never wait for each other.
  virtual void spawn_blocking(Task task) = 0;
};

}  // namespace orvane::platform
