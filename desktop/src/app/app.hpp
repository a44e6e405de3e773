// The application handle: what commands, handlers, threads and tasks are given to reach the
// platform, the configuration and the shared state. It lives as long as the process, so a plain
// reference to it is a valid copy anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace orvane::config {
struct AppContext;
}

namespace orvane::state {
struct AppState;
}

namespace orvane {

// Ends the process at once after one line on standard error; nothing unwinds.
[[noreturn]] void broken_invariant(std::string_view what);

using DeepLinkHandler = std::function<void(const std::vector<std::string>& urls)>;

class App {
 public:
  App(platform::Platform& platform, const config::AppContext& context);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  platform::Platform& platform() const { return platform_; }
  const config::AppContext& context() const { return context_; }

  // Takes the shared state over; done once, by set-up.
  void manage(std::unique_ptr<state::AppState> state);
  // The shared state. Asking before set-up has handed it over ends the process.
  state::AppState& state() const;
  // None before set-up has handed it over.
  state::AppState* try_state() const { return state_.load(std::memory_order_acquire); }

  // Counts every change asked of the pill, so a late hide can see that it was shown since.
  std::atomic<std::uint64_t>& pill_generation() { return pill_generation_; }

  // The receiver of the URLs of the program's schemes; URLs that arrive before one is set are
  // dropped.
  void set_deep_link_handler(DeepLinkHandler handler);
  void deliver_deep_links(const std::vector<std::string>& urls) const;

  // Asks the event loop to end with `code`.
  void exit(int code) const;

 private:
  platform::Platform& platform_;
  const config::AppContext& context_;
  std::unique_ptr<state::AppState> owned_state_;
  std::atomic<state::AppState*> state_{nullptr};
  std::atomic<std::uint64_t> pill_generation_{0};
  mutable std::mutex deep_link_mutex_;
  DeepLinkHandler deep_link_handler_;
};

}  // namespace orvane
