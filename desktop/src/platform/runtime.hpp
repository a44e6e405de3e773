// The asynchronous runtime: tasks on worker threads, timers that hold no thread while they wait,
// and a blocking pool for work that sleeps or waits on the system.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace orvane::platform {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker soon. Any thread.
  virtual void spawn(Task task) = 0;
  // Runs `task` on a worker once `delay` has passed.
  virtual void spawn_after(std::chrono::nanoseconds delay, Task task) = 0;
  // Runs `task` on the blocking pool, which grows so that blocking tasks never wait for each other.
  virtual void spawn_blocking(Task task) = 0;
};

// Runs `fn` on the blocking pool and waits for its result. An exception that escapes `fn`, or a
// task the runtime dropped, becomes the error text.
template <class F>
auto run_blocking(Runtime& runtime, F fn) -> std::expected<std::invoke_result_t<F&>, std::string> {
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, std::string>;
  std::promise<Result> promise;
  std::future<Result> future = promise.get_future();
  runtime.spawn_blocking([promise = std::move(promise), fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise.set_value(Result());
      } else {
        promise.set_value(Result(fn()));
      }
    } catch (const std::exception& e) {
      promise.set_value(std::unexpected(fmt::format("the blocking task failed: {}", e.what())));
    } catch (...) {
      promise.set_value(std::unexpected(std::string("the blocking task failed")));
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the blocking task was dropped before it ran"));
  }
}

}  // namespace orvane::platform
