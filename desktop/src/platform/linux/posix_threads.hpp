// Named threads over pthreads.
#pragma once

#include "platform/threads.hpp"

namespace orvane::platform::linux_backend {

class PosixThreads final : public Threads {
 public:
  std::expected<void, std::string> spawn(std::string_view name,
                                         std::function<void()> body) override;
  std::expected<void, std::string> run_with_stack(std::size_t stack_bytes,
                                                  std::function<void()> body) override;
};

}  // namespace orvane::platform::linux_backend
