// The pill: the small always-on-top window that shows what a dictation is doing. Every state
// and every hide bumps the application's pill generation, so a late hide can tell that the pill
// has been used again since.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/windows.hpp"

namespace orvane {
class App;
}

namespace orvane::controller {

namespace pill_state {
struct Recording {
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct HandsFree {
  friend bool operator==(const HandsFree&, const HandsFree&) = default;
};
struct Transcribing {
  friend bool operator==(const Transcribing&, const Transcribing&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace pill_state

using PillState = std::variant<pill_state::Recording, pill_state::HandsFree,
                               pill_state::Transcribing, pill_state::Error>;

inline constexpr std::chrono::seconds PILL_ERROR_SECONDS{3};
inline constexpr double PILL_BOTTOM_MARGIN = 96;  // logical pixels above the work area's bottom

// The payload of "pill://state": {"state":"recording"} … {"state":"error","message":"…"}.
std::string serialize_pill_state(const PillState& state);

// The margin in physical pixels: truncated toward zero, saturating, 0 for not-a-number.
std::int32_t pill_bottom_margin(double scale_factor);

// Centred at the bottom of the monitor's work area, the margin above it.
platform::PhysicalPosition pill_position(const platform::Monitor& monitor,
                                         platform::PhysicalSize pill);

// Sends the state to the pill page; returns the new generation.
std::uint64_t emit_pill_state(App& app, PillState state);

// emit_pill_state, then places the pill under the mouse's monitor, shows it and raises it.
std::uint64_t show_pill_state(App& app, PillState state);

void hide_pill(App& app);

// Logs the message, shows it in the pill, and hides it PILL_ERROR_SECONDS later unless the pill
// has changed meanwhile.
void show_pill_error(App& app, std::string message);

// After PILL_ERROR_SECONDS, hides the pill if its generation is still `generation`.
void hide_pill_later(App& app, std::uint64_t generation);

}  // namespace orvane::controller
