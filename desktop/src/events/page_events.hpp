// Every event the program sends to its pages, one function each: the only place that names a
// page's window or an event. The pages' listeners mirror this list in ui/src/events.js.
// Any thread; each page gets its events in the order they were sent. A window that does not
// exist, or a page that does not listen, is no error: the event is dropped.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/pill_state.hpp"
#include "app/update_status.hpp"
#include "platform/page_host.hpp"

namespace orvane::events {

// "pill://state" to the pill: what it shows now.
void send_pill_state(platform::PageHost& pages, const controller::PillState& state);

// "pill://level" to the pill: the input level from 0 to 1 since the previous one.
void send_pill_level(platform::PageHost& pages, float level);

// "history://changed" to the settings window, after a dictation's rows were written.
void send_history_changed(platform::PageHost& pages);

// "account://changed" to the settings window, after every change of the token.
void send_account_changed(platform::PageHost& pages);

// "account://error" to the settings window with the failed code exchange's message.
void send_account_error(platform::PageHost& pages, std::string_view message);

// "update://changed" to the settings window with the status of a check that changed it.
void send_update_changed(platform::PageHost& pages, const updater::UpdateStatus& status);

// "update://show" to the settings window: open the updates tab.
void send_update_show(platform::PageHost& pages);

// Sends `event` with a null payload to the settings window only.
std::expected<void, std::string> emit_to_settings(platform::PageHost& pages,
                                                  std::string_view event);

}  // namespace orvane::events
