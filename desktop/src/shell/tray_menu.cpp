/*
 * Builds the tray menu from a settings snapshot and the current update status, and gives the icon
 * a new menu when the update status changes. It maps the clicked item ids to quitting, the
 * settings window, or the settings window plus the page's update view.
 */
#include "shell/tray_menu.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/state.hpp"
#include "events/page_events.hpp"
#include "shell/settings_window.hpp"

namespace orvane::shell {

std::expected<platform::Menu, std::string> build_tray_menu(const App& app) {
  // This is a snapshot, so the hint shows the shortcut as it was when the menu was built; a later
  // change shows only once the menu is built again.
  const Settings settings = state::settings_snapshot(app.state());
  platform::Menu menu{{
      {.id = "hint",
       .text = fmt::format("Hold or double-tap {} to dictate", format_shortcut(settings.shortcut)),
       .enabled = false},
      platform::MenuItem::separator_item(),
      {.id = "settings", .text = "Settings\u2026"},
      {.id = "quit", .text = "Quit Orvane"},
  }};
  if (auto status = state::current_update_status(app.state())) {
    // Index 2 puts the update item right after the hint and the separator, before "Settings…". A
    // missing latest version leaves nothing after the colon.
    auto inserted = menu.insert(2, {.id = "update",
                                    .text = fmt::format("Update available: {}\u2026",
                                                        status->latest_version.value_or(""))});
    if (!inserted) return std::unexpected(inserted.error());
  }
  return menu;
}

void refresh_tray_menu(const App& app) {
  platform::Tray& tray = *app.platform().tray;
  // With no icon under TRAY_ID there is nothing to give a menu to, so the call returns without
  // building one.
  if (!tray.exists(TRAY_ID)) return;
  auto menu = build_tray_menu(app);
  if (!menu) return;
  (void)tray.set_menu(TRAY_ID, std::move(*menu));
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "update") {
    show_settings_window(*app.platform().windows);
    events::send_update_show(*app.platform().page_host);
  } else if (item_id == "settings") {
    show_settings_window(*app.platform().windows);
  }
}

std::function<void(const updater::UpdateStatus&)> update_announcer(App& app) {
  return [&app](const updater::UpdateStatus& status) {
    events::send_update_changed(*app.platform().page_host, status);
    refresh_tray_menu(app);
  };
}

}  // namespace orvane::shell
