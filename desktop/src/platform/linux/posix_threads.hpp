// Named threads over pthreads.
#pragma once

#include "platform/threads.hpp"

namespace orvane::platform::linux_backend {

// Threads from spawn are detached and named, with names cut to 15 bytes.
class PosixThreads final : public Threads {
 public:
  std::expected<void, std::string> spawn(std::string_view name,
                                         std::move_only_function<void()> body) override;
};

}  // namespace orvane::platform::linux_backend
