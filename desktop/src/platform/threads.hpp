// Threads of the program's own, outside the asynchronous runtime.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::platform {

class Threads {
 public:
  virtual ~Threads() = default;

  // Starts a thread named `name`; nobody joins it, it lives as long as its body runs.
  virtual std::expected<void, std::string> spawn(std::string_view name,
                                                 std::move_only_function<void()> body) = 0;
};

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
std::expected<void, std::string> run_with_stack(std::size_t stack_bytes,
                                                std::move_only_function<void()> body);

}  // namespace orvane::platform
