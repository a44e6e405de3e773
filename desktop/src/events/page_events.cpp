/*
 * Each public sender fixes its window and event name, then goes through send or send_to_settings.
 * Both pass PageHost::emit's result to note_unsent, which logs a failure at debug level and
 * otherwise ignores it. Payloads are already JSON text: serialized records, a formatted number, a
 * string through json_text, or null.
 */
#include "events/page_events.hpp"

#include <fmt/format.h>

#include "events/page_json.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/log.hpp"

namespace orvane::events {

namespace {

// A page that cannot be told has nothing to act on; the program goes on.
void note_unsent(std::string_view event, const std::expected<void, std::string>& sent) {
  if (!sent) log::get("orvane_lib")->debug("{} not sent: {}", event, sent.error());
}

void send(platform::PageHost& pages, std::string_view window, std::string_view event,
          std::string_view payload_json) {
  note_unsent(event, pages.emit(window, event, payload_json));
}

void send_to_settings(platform::PageHost& pages, std::string_view event) {
  note_unsent(event, emit_to_settings(pages, event));
}

}  // namespace

void send_pill_state(platform::PageHost& pages, const controller::PillState& state) {
  send(pages, config::PILL_WINDOW, "pill://state", serialize_pill_state(state));
}

void send_pill_level(platform::PageHost& pages, float level) {
  // fmt writes the float in its shortest form, such as 0.25.
  send(pages, config::PILL_WINDOW, "pill://level", fmt::format("{}", level));
}

void send_history_changed(platform::PageHost& pages) {
  send_to_settings(pages, "history://changed");
}

void send_account_changed(platform::PageHost& pages) {
  send_to_settings(pages, "account://changed");
}

void send_account_error(platform::PageHost& pages, std::string_view message) {
  send(pages, config::SETTINGS_WINDOW, "account://error", platform::json_text(message));
}

void send_update_changed(platform::PageHost& pages, const updater::UpdateStatus& status) {
  send(pages, config::SETTINGS_WINDOW, "update://changed", serialize_update_status(status));
}

void send_update_show(platform::PageHost& pages) {
  send_to_settings(pages, "update://show");
}

// Returns emit's result instead of logging it, so a caller can act on the failure.
// send_to_settings is the wrapper that only logs it.
std::expected<void, std::string> emit_to_settings(platform::PageHost& pages,
                                                  std::string_view event) {
  return pages.emit(config::SETTINGS_WINDOW, event, "null");
}

}  // namespace orvane::events
