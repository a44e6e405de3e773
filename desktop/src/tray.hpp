// The tray icon's menu: built from the current settings and update status, rebuilt when either
// changes, and what its items do.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/tray.hpp"

namespace orvane {

class App;

inline constexpr std::string_view TRAY_ID = "main";

// The hint with the shortcut (greyed out), a separator, the update item when an update is known,
// "Settings…" and "Quit Orvane".
std::expected<platform::Menu, std::string> build_tray_menu(const App& app);

// Gives the tray icon a freshly built menu; any failure leaves the old one. Any thread.
void refresh_tray_menu(const App& app);

void on_tray_menu_event(App& app, std::string_view item_id);

}  // namespace orvane
