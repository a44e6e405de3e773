#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/channel.hpp"
#include "platform/thread_runtime.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true; fails the test after a bound. Whatever a
// task touches is declared before the runtime: its destructor waits for the running tasks, and a
// task may still be inside notify() after the test has seen the count.
class Signal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for_count(int count, std::chrono::seconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(ThreadRuntime, RunsSpawnedTasksOnOtherThreads) {
  Signal done;
  std::atomic<bool> elsewhere = false;
  const auto caller = std::this_thread::get_id();
  ThreadRuntime runtime;
  runtime.spawn([&] {
    elsewhere = std::this_thread::get_id() != caller;
    done.notify();
  });
  ASSERT_TRUE(done.wait_for_count(1)) << "the task never ran";
  EXPECT_TRUE(elsewhere);
}

TEST(ThreadRuntime, TasksThatMoveOnlyValuesRun) {
  Signal done;
  std::atomic<int> seen = 0;
  ThreadRuntime runtime;
  auto value = std::make_unique<int>(7);
  runtime.spawn([value = std::move(value), &seen, &done] {
    seen = *value;
    done.notify();
  });
  ASSERT_TRUE(done.wait_for_count(1));
  EXPECT_EQ(seen, 7);
}

TEST(ThreadRuntime, TimersFireInTheOrderOfTheirDeadlines) {
  std::mutex mutex;
  std::vector<int> order;
  Signal fired;
  ThreadRuntime runtime;
  auto record = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(mutex);
        order.push_back(n);
      }
      fired.notify();
    };
  };
  // Spawned out of order; a later, earlier deadline must wake the timer thread.
  runtime.spawn_after(300ms, record(3));
  runtime.spawn_after(100ms, record(1));
  runtime.spawn_after(200ms, record(2));
  runtime.spawn_after(-1s, record(0));
  ASSERT_TRUE(fired.wait_for_count(4)) << "not every timer fired";
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThreadRuntime, ATimerWaitsAtLeastItsDelay) {
  Signal fired;
  std::atomic<std::chrono::steady_clock::duration> waited{};
  ThreadRuntime runtime;
  const auto start = std::chrono::steady_clock::now();
  runtime.spawn_after(50ms, [&] {
    waited = std::chrono::steady_clock::now() - start;
    fired.notify();
  });
  ASSERT_TRUE(fired.wait_for_count(1));
  EXPECT_GE(waited.load(), 50ms);
}

TEST(ThreadRuntime, BlockingTasksNeverWaitForEachOther) {
  // Each task waits until all of them run at once: a pool of fixed size would never get there.
  constexpr int COUNT = 40;
  std::latch all_running(COUNT);
  Signal finished;
  ThreadRuntime runtime(ThreadRuntime::Limits{.workers = 2});
  for (int i = 0; i < COUNT; ++i) {
    runtime.spawn_blocking([&] {
      all_running.arrive_and_wait();
      finished.notify();
    });
  }
  ASSERT_TRUE(finished.wait_for_count(COUNT)) << "blocking tasks waited for each other";
}

TEST(ThreadRuntime, AFailingTaskLeavesTheWorkerServing) {
  Signal done;
  ThreadRuntime runtime(ThreadRuntime::Limits{.workers = 1});
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { done.notify(); });
  EXPECT_TRUE(done.wait_for_count(1));
}

TEST(ThreadRuntime, ATimerFiresWhileEveryWorkerIsHeld) {
  // A slow service holds whatever waits on it; the pill's hide and the update schedule must not.
  constexpr int WORKERS = 2;
  Signal held;
  Signal released;
  Signal fired;
  ThreadRuntime runtime(ThreadRuntime::Limits{.workers = WORKERS});
  for (int i = 0; i < WORKERS; ++i) {
    runtime.spawn([&] {
      held.notify();
      released.wait_for_count(1);
    });
  }
  ASSERT_TRUE(held.wait_for_count(WORKERS)) << "the workers never started";
  runtime.spawn_after(10ms, [&] { fired.notify(); });
  EXPECT_TRUE(fired.wait_for_count(1)) << "the timer waited for a worker";
  released.notify();
}

TEST(Channel, DeliversInOrderFromManySenders) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int PER_SENDER = 1000;
  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s) {
    threads.emplace_back([sender = sender, s] {
      for (int i = 0; i < PER_SENDER; ++i) ASSERT_TRUE(sender.send(s * PER_SENDER + i));
    });
  }
  { auto gone = std::move(sender); }  // only the threads' copies remain
  std::vector<int> last(4, -1);
  int received = 0;
  while (auto value = receiver.recv()) {
    const int s = *value / PER_SENDER;
    EXPECT_GT(*value, last[s]) << "sender " << s << " out of order";
    last[s] = *value;
    ++received;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, 4 * PER_SENDER);
}

TEST(Channel, EndsWhenTheLastSenderGoesAndRefusesWithoutAReceiver) {
  auto [sender, receiver] = make_channel<std::string>();
  auto copy = sender;
  ASSERT_TRUE(copy.send("left over"));
  { auto gone = std::move(sender); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(receiver.recv(), "left over");
  EXPECT_EQ(receiver.recv(), std::nullopt);

  auto [lonely, dropped] = make_channel<int>();
  { auto gone = std::move(dropped); }
  EXPECT_FALSE(lonely.send(1));
}

TEST(Channel, ARecvWaitsForTheNextValue) {
  auto [sender, receiver] = make_channel<int>();
  std::thread late([sender = sender] { sender.send(5); });
  EXPECT_EQ(receiver.recv(), 5);
  late.join();
}

}  // namespace
}  // namespace orvane::platform
