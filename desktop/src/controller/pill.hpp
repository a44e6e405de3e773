// The pill: the small always-on-top window that shows what a dictation is doing. Every state
// and every hide bumps the application's pill generation, so a late hide can tell that the pill
// has been used again since.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/pill_state.hpp"
#include "platform/window_host.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

inline constexpr std::chrono::seconds PILL_ERROR_SECONDS{3};
inline constexpr double PILL_BOTTOM_MARGIN = 96;  // logical pixels above the work area's bottom

// The margin in physical pixels: truncated toward zero, saturating, 0 for not-a-number.
std::int32_t pill_bottom_margin(double scale_factor);

// Centred at the bottom of the monitor's work area, the margin above it.
platform::PhysicalPosition pill_position(const platform::Monitor& monitor,
                                         platform::PhysicalSize pill);

// Sends the state to the pill page; returns the new generation.
std::uint64_t emit_pill_state(App& app, PillState state);

// emit_pill_state, then places the pill under the mouse's monitor, shows it and raises it, in
// one call on the main thread.
std::uint64_t show_pill_state(App& app, PillState state);

void hide_pill(App& app);

// Logs the message, shows it in the pill, and hides it PILL_ERROR_SECONDS later unless the pill
// has changed meanwhile.
void show_pill_error(App& app, std::string message);

// After PILL_ERROR_SECONDS, hides the pill if its generation is still `generation`.
void hide_pill_later(App& app, std::uint64_t generation);

}  // namespace orvane::controller
