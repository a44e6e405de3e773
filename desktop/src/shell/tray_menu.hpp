// The tray icon's menu: built from the current settings and update status, rebuilt when either
// changes, and what its items do.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/update_status.hpp"
#include "platform/tray.hpp"

namespace orvane {
class App;
}

namespace orvane::shell {

inline constexpr std::string_view TRAY_ID = "main";

// The hint with the shortcut (greyed out), a separator, the update item when an update is known,
// "Settings…" and "Quit Orvane".
std::expected<platform::Menu, std::string> build_tray_menu(const App& app);

// Gives the tray icon a freshly built menu; any failure leaves the old one. Any thread.
void refresh_tray_menu(const App& app);

void on_tray_menu_event(App& app, std::string_view item_id);

// The updater's listener: a changed status goes to the settings page (update://changed) and
// rebuilds the tray menu. Any thread.
std::function<void(const updater::UpdateStatus&)> update_announcer(App& app);

}  // namespace orvane::shell
