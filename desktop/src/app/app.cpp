/*
 * Implements the process-wide App handle. The shared state is handed over once and published
 * through an atomic pointer. The deep-link receiver is swapped under a mutex, and exit goes to the
 * platform's event loop.
 */
#include "app/app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/state.hpp"

namespace orvane {

void broken_invariant(std::string_view what) {
  fmt::print(stderr, "{}\n", what);
  std::fflush(stderr);
  std::abort();
}

App::App(platform::Platform& platform, const config::AppContext& context)
    : platform_(platform), context_(context) {}

App::~App() = default;

void App::manage(std::unique_ptr<state::AppState> state) {
  if (owned_state_) broken_invariant("the application state was handed over twice");
  owned_state_ = std::move(state);
  // This release store pairs with the acquire load in try_state, so a thread that sees the pointer
  // also sees the fully built state.
  state_.store(owned_state_.get(), std::memory_order_release);
}

state::AppState& App::state() const {
  state::AppState* state = try_state();
  if (state == nullptr) broken_invariant("state not managed for field `AppState`");
  return *state;
}

void App::set_deep_link_handler(DeepLinkHandler handler) {
  std::lock_guard lock(deep_link_mutex_);
  deep_link_handler_ = std::move(handler);
}

void App::deliver_deep_links(const std::vector<std::string>& urls) const {
  DeepLinkHandler handler;
  {
    std::lock_guard lock(deep_link_mutex_);
    // The handler is copied and then called outside the lock, so a handler that sets a new handler
    // does not deadlock on the non-recursive mutex.
    handler = deep_link_handler_;
  }
  if (handler) handler(urls);
}

void App::exit(int code) const {
  platform_.event_loop->request_exit(code);
}

}  // namespace orvane
