/*
 * Tests the tray menu built from app state: a disabled hint naming the shortcut, a separator,
 * settings and quit items, and an update item that appears only when a check found a newer
 * release. It also covers refreshing after a shortcut change or a failed menu update, and what
 * choosing each item does. texts() flattens a menu into "id|text" strings, marks disabled items
 * and turns separators into "---", so whole menus compare as plain lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "shell/tray_menu.hpp"
#include "support/test_app.hpp"

namespace orvane::shell {
namespace {

using platform::Menu;
using platform::MenuItem;
using ::testing::ElementsAre;
using testing::TestApp;

// For example, a disabled item with id "hint" becomes "hint(disabled)|Hold or…" and an enabled
// settings item becomes "settings|Settings…". Separators drop their id and text.
std::vector<std::string> texts(const Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu.items) {
    out.push_back(item.separator ? "---"
                                 : item.id + (item.enabled ? "|" : "(disabled)|") + item.text);
  }
  return out;
}

// Builds a status against a running 0.1.1 with a fixed page URL; only the latest version and the
// availability flag vary between cases.
updater::UpdateStatus status(std::optional<std::string> latest, bool available) {
  return {.current_version = "0.1.1",
          .latest_version = std::move(latest),
          .update_available = available,
          .page_url = "https://orvane.io/releases"};
}

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override { test.start(); }
  state::AppState& state() { return test.app.state(); }
  // Returns a copy of the menu now set on the tray's "main" icon, so a later rebuild cannot change
  // a menu already taken.
  Menu shown_menu() { return test.fakes.tray->icons.at("main").menu; }
  TestApp test;
};

TEST_F(TrayMenu, DefaultSettingsAndNoUpdate) {
  EXPECT_THAT(texts(shown_menu()),
              ElementsAre("hint(disabled)|Hold or double-tap ControlRight to dictate", "---",
                          "settings|Settings\u2026", "quit|Quit Orvane"));
  const auto& icon = test.fakes.tray->icons.at("main");
  EXPECT_EQ(icon.tooltip, "Orvane");
  EXPECT_EQ(icon.icon.width, 64);
  EXPECT_EQ(icon.icon.height, 64);
}

// The update item repeats the latest version exactly as given, keeping a leading "v", and shows
// empty text before the ellipsis when the version is unknown. Whether the item appears follows
// update_available alone.
TEST_F(TrayMenu, KnownUpdateAddsItsItemAfterTheSeparator) {
  const struct {
    std::optional<updater::UpdateStatus> status;
    std::vector<std::string> menu;
  } cases[] = {
      {status("0.2.0", true),
       {"hint(disabled)|Hold or double-tap ControlRight to dictate", "---",
        "update|Update available: 0.2.0\u2026", "settings|Settings\u2026", "quit|Quit Orvane"}},
      {status("v0.2.0", true),
       {"hint(disabled)|Hold or double-tap ControlRight to dictate", "---",
        "update|Update available: v0.2.0\u2026", "settings|Settings\u2026", "quit|Quit Orvane"}},
      {status(std::nullopt, true),
       {"hint(disabled)|Hold or double-tap ControlRight to dictate", "---",
        "update|Update available: \u2026", "settings|Settings\u2026", "quit|Quit Orvane"}},
      // A check that found nothing newer offers nothing.
      {status("0.1.1", false),
       {"hint(disabled)|Hold or double-tap ControlRight to dictate", "---",
        "settings|Settings\u2026", "quit|Quit Orvane"}},
  };
  for (const auto& c : cases) {
    state().update_status.set(c.status);
    auto menu = build_tray_menu(test.app);
    // Asserting first stops the case before an empty result is dereferenced.
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(*menu), c.menu);
  }
}

TEST_F(TrayMenu, RefreshShowsTheSavedShortcut) {
  // The shortcut is parsed from a mixed-up order, and the hint shows it with the modifiers first
  // as Ctrl+Shift+Space.
  state().current_settings.with(
      [](Settings& settings) { settings.shortcut = *parse_shortcut("Space+Shift+Ctrl"); });
  refresh_tray_menu(test.app);
  EXPECT_EQ(shown_menu().items[0].text, "Hold or double-tap Ctrl+Shift+Space to dictate");
}

TEST_F(TrayMenu, FailedRefreshKeepsTheOldMenu) {
  const Menu before = shown_menu();
  state().update_status.set(status("0.2.0", true));
  // The menu built from the new update status never reaches the tray, so the icon keeps the
  // earlier menu, with no update item.
  test.fakes.tray->failures.fail("set_menu");
  refresh_tray_menu(test.app);
  EXPECT_EQ(shown_menu(), before);
}

TEST_F(TrayMenu, Items) {
  test.fakes.log.clear();
  // Choosing the disabled hint, or an id that differs only in case, makes no calls at all.
  test.fakes.tray->choose("main", "hint");
  test.fakes.tray->choose("main", "Settings");  // ids are compared exactly
  EXPECT_THAT(test.fakes.log.calls(), ::testing::IsEmpty());

  // Settings brings the settings window forward: it is shown, unminimized, then focused, in that
  // order.
  test.fakes.tray->choose("main", "settings");
  EXPECT_THAT(test.fakes.log.calls(),
              ElementsAre("show settings", "unminimize settings", "focus settings"));

  test.fakes.log.clear();
  test.fakes.tray->choose("main", "update");
  EXPECT_THAT(test.fakes.log.calls(),
              ElementsAre("show settings", "unminimize settings", "focus settings",
                          "emit settings update://show null"));

  test.fakes.log.clear();
  test.fakes.tray->choose("main", "quit");
  // Quit asks the event loop to exit with code 0.
  EXPECT_THAT(test.fakes.log.calls(), ElementsAre("exit 0"));
  EXPECT_EQ(test.fakes.event_loop->exit_code(), 0);
}

TEST_F(TrayMenu, UpdateItemStillShowsTheWindowWhenTheEventFails) {
  // Showing the window does not depend on the emit succeeding.
  test.fakes.page_host->failures.fail("emit");
  test.fakes.tray->choose("main", "update");
  EXPECT_TRUE(test.fakes.windows->windows.at("settings").visible);
}

TEST(MenuInsert, RefusesAnIndexPastTheEnd) {
  // Inserting at an index equal to the size appends. With two items, index 2 succeeds and gives
  // three items, while index 4 is past the end, so it is refused and leaves the menu unchanged.
  Menu menu{{{.id = "a"}, {.id = "b"}}};
  EXPECT_TRUE(menu.insert(2, {.id = "c"}));
  EXPECT_FALSE(menu.insert(4, {.id = "d"}));
  EXPECT_EQ(menu.items.back().id, "c");
}

}  // namespace
}  // namespace orvane::shell
