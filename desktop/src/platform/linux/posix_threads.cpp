/*
 * Starts threads over pthreads, each handed a heap-allocated Start with its name and body.
 * start_thread creates the thread with an optional stack size; thread_main takes ownership of
 * Start and frees it after the body returns. spawn detaches its thread, while run_with_stack joins
 * it, so its caller blocks until the body ends.
 */
#include "platform/linux/posix_threads.hpp"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "orvane/files.hpp"

namespace orvane::platform::linux_backend {

namespace {

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

// The name is set before the body runs; an empty name leaves the thread's name as it is.
void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) {
    // The kernel keeps 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  start->body();
  return nullptr;
}

std::string error_text(int code) {
  return files::os_error_text(std::error_code(code, std::generic_category()));
}

std::expected<pthread_t, std::string> start_thread(std::unique_ptr<Start> start,
                                                   std::size_t stack_bytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Zero keeps the default stack size; a size the system refuses starts nothing.
  if (stack_bytes != 0) {
    if (int code = pthread_attr_setstacksize(&attributes, stack_bytes); code != 0) {
      pthread_attr_destroy(&attributes);
      return std::unexpected(error_text(code));
    }
  }
  pthread_t thread{};
  const int code = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  // On failure `start` still owns the Start and frees it here.
  if (code != 0) return std::unexpected(error_text(code));
  start.release();  // the thread owns it now
  return thread;
}

}  // namespace

std::expected<void, std::string> PosixThreads::spawn(std::string_view name,
                                                     std::move_only_function<void()> body) {
  auto thread = start_thread(std::make_unique<Start>(Start{std::string(name), std::move(body)}), 0);
  if (!thread) return std::unexpected(thread.error());
  // Once detached, the thread frees its own resources when it ends and is never joined.
  pthread_detach(*thread);
  return {};
}

}  // namespace orvane::platform::linux_backend

namespace orvane::platform {

std::expected<void, std::string> run_with_stack(std::size_t stack_bytes,
                                                std::move_only_function<void()> body) {
  using namespace linux_backend;
  auto thread = start_thread(std::make_unique<Start>(Start{{}, std::move(body)}), stack_bytes);
  if (!thread) return std::unexpected(thread.error());
  pthread_join(*thread, nullptr);
  return {};
}

}  // namespace orvane::platform
