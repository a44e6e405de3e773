// The program's asynchronous runtime over plain threads: a worker pool, one timer thread that
// hands due tasks to the blocking pool, and the blocking pool, each started on first use and
// grown as the work needs. The program never
// destroys it (nothing is joined at exit); destroying it, as tests do, drops what is queued and
// waits for the tasks that are running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"

namespace orvane::platform {

class ThreadRuntime final : public Runtime {
 public:
  struct Limits {
    std::size_t workers = 0;  // 0: one per processor, at least 2
    std::size_t blocking = 512;
  };

  ThreadRuntime() : ThreadRuntime(Limits{}) {}
  explicit ThreadRuntime(Limits limits);
  ThreadRuntime(const ThreadRuntime&) = delete;
  ThreadRuntime& operator=(const ThreadRuntime&) = delete;
  ~ThreadRuntime() override;

  void spawn(Task task) override;
  void spawn_after(std::chrono::nanoseconds delay, Task task) override;
  void spawn_blocking(Task task) override;

 private:
  struct Pool {
    explicit Pool(std::size_t max_threads) : max_threads(max_threads) {}
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t max_threads;
    bool stopping = false;
  };

  static void submit(Pool& pool, Task task);
  static void serve(Pool& pool);
  static void stop(Pool& pool);
  void serve_timers();

  Pool workers_;
  Pool blocking_;

  using Deadline = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::map<Deadline, Task> timers_;
  std::uint64_t timer_sequence_ = 0;
  std::thread timer_thread_;
  bool timers_stopping_ = false;
};

}  // namespace orvane::platform
