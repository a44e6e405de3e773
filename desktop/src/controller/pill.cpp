/*
 * Shows, places and hides the pill window, and counts each change in the application's pill
 * generation. State reaches the pill page at once from the caller's thread, while window calls are
 * queued to the main thread through call_main. Each emit and each hide bumps the generation before
 * anything is queued. A delayed hide from hide_pill_later compares generations, so it does nothing
 * once the pill has been shown or hidden since.
 */
#include "controller/pill.hpp"

#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "events/page_events.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/log.hpp"

namespace orvane::controller {

namespace {

constexpr std::string_view PILL = config::PILL_WINDOW;

// The monitor under the cursor, else the primary one. Either lookup may fail or find nothing; only
// when both do is there no monitor.
std::optional<platform::Monitor> monitor_under_mouse(platform::WindowHost& windows) {
  if (auto cursor = windows.cursor_position()) {
    if (auto monitor = windows.monitor_from_point(cursor->x, cursor->y); monitor && *monitor) {
      return **monitor;
    }
  }
  if (auto primary = windows.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

}  // namespace

// For example, a scale of 1.3 gives 96 × 1.3 = 124.8, truncated to 124. Infinities saturate at the
// int32 bounds.
std::int32_t pill_bottom_margin(double scale_factor) {
  const double margin = PILL_BOTTOM_MARGIN * scale_factor;
  if (std::isnan(margin)) return 0;
  if (margin >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (margin <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(margin);
}

platform::PhysicalPosition pill_position(const platform::Monitor& monitor,
                                         platform::PhysicalSize pill) {
  const platform::Rect& area = monitor.work_area;
  // 32-bit arithmetic that wraps instead of overflowing, as the window system's coordinates do.
  const auto width = static_cast<std::int32_t>(area.size.width);
  const auto height = static_cast<std::int32_t>(area.size.height);
  const auto pill_width = static_cast<std::int32_t>(pill.width);
  const auto pill_height = static_cast<std::int32_t>(pill.height);
  // Example: a work area at x 0 and 1920 wide, with a pill 200 wide, gives 0 + (1920 − 200) / 2 =
  // 860. An odd difference rounds toward zero.
  const std::int64_t x = std::int64_t{area.position.x} + (std::int64_t{width} - pill_width) / 2;
  // Example: a work area at y 0 and 1040 high, a pill 40 high and a scale of 1 give 1040 − (40 +
  // 96) = 904.
  const std::int64_t y = std::int64_t{area.position.y} + height -
                         (std::int64_t{pill_height} + pill_bottom_margin(monitor.scale_factor));
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::uint64_t emit_pill_state(App& app, PillState state) {
  events::send_pill_state(*app.platform().page_host, state);
  // fetch_add returns the old value, so adding 1 yields the counter as it stands after this state.
  // That is the value a later hide_pill_later must still find.
  return app.pill_generation().fetch_add(1) + 1;
}

std::uint64_t show_pill_state(App& app, PillState state) {
  const std::uint64_t generation = emit_pill_state(app, std::move(state));
  platform::WindowHost& windows = *app.platform().windows;
  // On the main thread the window calls below run at once instead of one trip each.
  app.platform().event_loop->call_main([&windows] {
    // The window may not exist yet or any more; in that case nothing is placed or shown.
    if (!windows.exists(PILL)) return;
    const auto monitor = monitor_under_mouse(windows);
    const auto size = windows.outer_size(PILL);
    // Without a monitor or a size the pill is still shown, at its previous position.
    if (monitor && size) (void)windows.set_position(PILL, pill_position(*monitor, *size));
    (void)windows.show(PILL);
    // Off and on again brings it to the top of the always-on-top windows.
    (void)windows.set_always_on_top(PILL, false);
    (void)windows.set_always_on_top(PILL, true);
  });
  return generation;
}

void hide_pill(App& app) {
  app.pill_generation().fetch_add(1);
  platform::WindowHost& windows = *app.platform().windows;
  app.platform().event_loop->call_main([&windows] {
    if (windows.exists(PILL)) (void)windows.hide(PILL);
  });
}

void show_pill_error(App& app, std::string message) {
  log::get("orvane_lib::controller")->warn("{}", message);
  const std::uint64_t generation = show_pill_state(app, pill_state::Error{std::move(message)});
  hide_pill_later(app, generation);
}

void hide_pill_later(App& app, std::uint64_t generation) {
  app.platform().runtime->spawn_after(PILL_ERROR_SECONDS, [&app, generation] {
    // Any emit, show or hide after `generation` was taken changes the counter, and the pill is
    // then left as it is.
    if (app.pill_generation().load() == generation) hide_pill(app);
  });
}

}  // namespace orvane::controller
