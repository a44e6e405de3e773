// Start-up and set-up: the process from its first instruction to its event loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_host.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_host.hpp"

namespace orvane::config {
struct AppContext;
}

namespace orvane {

class App;

// The configuration is built on a thread with a stack this large.
inline constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

// Logging, configuration, shell, event loop; ends the process with the loop's exit code after
// shut_down, and no other clean-up of the program's own.
[[noreturn]] void run(int argc, char** argv);

// Once, on the main thread, when the windows exist: reads the settings and the token, hands the
// shared state over, creates the tray icon, adjusts the windows, registers the URL scheme and
// starts the threads. An error ends the process.
std::expected<void, std::string> setup_app(App& app);

// The longest the way out waits for a paste in progress to put the user's text back.
inline constexpr std::chrono::milliseconds PASTE_END_WAIT{2000};

// The way out, whatever asked for it (the tray's Quit, a signal, a failed set-up): no paste begins
// any more and the one in progress (up to PASTE_END_WAIT) puts the user's text back, then the text
// we hold on the clipboard goes to the clipboard manager, and the history database is closed once
// its current use has ended. Threads are not stopped; the settings file is only ever replaced
// whole.
void shut_down(App& app);

// The size that fits 90 % of the work area, side by side; none when the window fits already.
std::optional<platform::PhysicalSize> fitted_size(platform::PhysicalSize outer,
                                                  platform::PhysicalSize work_area);

// Shrinks and centres the window when it is larger than 90 % of its monitor's work area;
// a failed query leaves it as it is.
void fit_settings_window(platform::WindowHost& windows, std::string_view label);

// Gives the shell its pages, the command handler and the window-event handler.
void configure_shell(App& app);

// What the single-instance guard calls, on its own thread, for every later start:
// on_second_instance, carried to the main thread.
std::function<void(platform::Invocation)> second_start_handler(App& app);

// The page table of the configuration as the page host serves it, with the policy header on
// every page.
platform::PageSource page_source(const config::AppContext& context);

}  // namespace orvane
