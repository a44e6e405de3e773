/*
 * Runs tasks on two pools of threads that are started on demand, plus one timer thread. submit
 * queues a task and wakes an idle thread or starts a new one up to the pool's maximum, and serve
 * loops taking tasks. The timer thread waits for the earliest deadline and hands each due task to
 * the blocking pool, which is why the destructor stops it before the pools.
 */
#include "platform/thread_runtime.hpp"

#include <algorithm>
#include <exception>

#include "orvane/log.hpp"

namespace orvane::platform {

namespace {

std::size_t default_worker_count() {
  // hardware_concurrency may report 0, so the worker pool is never smaller than two threads.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// A task that throws ends alone; the thread goes on serving.
void run_task(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::get("orvane_lib")->error("a background task failed: {}", e.what());
  } catch (...) {
    log::get("orvane_lib")->error("a background task failed");
  }
}

}  // namespace

ThreadRuntime::ThreadRuntime(Limits limits)
    : workers_(limits.workers == 0 ? default_worker_count() : limits.workers),
      blocking_(std::max<std::size_t>(1, limits.blocking)) {}

ThreadRuntime::~ThreadRuntime() {
  {
    std::lock_guard lock(timer_mutex_);
    timers_stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
  stop(workers_);
  stop(blocking_);
}

void ThreadRuntime::spawn(Task task) {
  submit(workers_, std::move(task));
}

void ThreadRuntime::spawn_blocking(Task task) {
  submit(blocking_, std::move(task));
}

void ThreadRuntime::spawn_after(std::chrono::nanoseconds delay, Task task) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::max(delay, std::chrono::nanoseconds::zero());
  std::lock_guard lock(timer_mutex_);
  if (timers_stopping_) return;
  const bool earliest = timers_.empty() || deadline < timers_.begin()->first.first;
  // The sequence number keeps keys unique, so tasks with equal deadlines run in the order they
  // were set.
  timers_.emplace(Deadline{deadline, timer_sequence_++}, std::move(task));
  if (!timer_thread_.joinable()) {
    timer_thread_ = std::thread([this] { serve_timers(); });
  } else if (earliest) {
    // Only a new earliest deadline needs the timer thread to wait again; a later one is reached in
    // turn.
    timer_wake_.notify_one();
  }
}

void ThreadRuntime::serve_timers() {
  std::unique_lock lock(timer_mutex_);
  while (!timers_stopping_) {
    if (timers_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    const auto due = timers_.begin()->first.first;
    if (std::chrono::steady_clock::now() < due) {
      timer_wake_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(timers_.extract(timers_.begin()).mapped());
    // The timer lock is released while the task is queued, so spawn_after is not held up by the
    // blocking pool's mutex.
    lock.unlock();
    submit(blocking_, std::move(task));
    lock.lock();
  }
}

void ThreadRuntime::submit(Pool& pool, Task task) {
  std::lock_guard lock(pool.mutex);
  if (pool.stopping) return;
  pool.queue.push_back(std::move(task));
  // Every queued task needs a thread of its own that is free, or one that is started for it.
  if (pool.queue.size() <= pool.idle) {
    pool.wake.notify_one();
  } else if (pool.threads.size() < pool.max_threads) {
    pool.threads.emplace_back([&pool] { serve(pool); });
  }
}

void ThreadRuntime::serve(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    --pool.idle;
    if (pool.stopping) return;
    Task task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    run_task(task);
    // The spent task is destroyed before the lock is taken again, so whatever it owned is released
    // outside the pool's mutex.
    task = nullptr;
    lock.lock();
  }
}

void ThreadRuntime::stop(Pool& pool) {
  std::vector<std::thread> threads;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(pool.mutex);
    pool.stopping = true;
    threads.swap(pool.threads);
    dropped.swap(pool.queue);
  }
  pool.wake.notify_all();
  for (auto& thread : threads) thread.join();
}

}  // namespace orvane::platform
