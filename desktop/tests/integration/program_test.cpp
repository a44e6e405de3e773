// The program itself, started as a user would start it, looked at from outside: its windows on
// the X server, its tray item on the session bus, its log, its exit codes.
#include "integration/program.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "integration/session.hpp"
#include "orvane/files.hpp"
#include "orvane/stand_in/service.hpp"
#include "platform/linux/posix_processes.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::wait_until;
using testing::XConnection;

// Settings whose service is a closed loopback port: a test never reaches a real service.
constexpr std::string_view OFFLINE_SETTINGS = R"({"apiBaseUrl": "http://127.0.0.1:9"})";

// The user's folders of one start of the program, fresh for each test.
class Home {
 public:
  Home() {
    for (const char* folder : {"run", "config", "data", "cache"}) {
      std::filesystem::create_directories(dir_.path() / folder);
    }
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> environment(
      const std::map<std::string, std::string>& overrides = {}) const {
    std::map<std::string, std::string> variables{
        {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
        {"ORVANE_LOG", "debug"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    for (const auto& [key, value] : overrides) variables[key] = value;
    return variables;
  }
  // Each start logs to a file of its own.
  std::filesystem::path next_log() { return dir_.path() / fmt::format("orvane-{}.log", starts_++); }
  void write_settings(std::string_view text) const {
    const auto folder = dir_.path() / "config" / "io.orvane.desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << text;
  }
  std::filesystem::path path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  int starts_ = 0;
};

// One start of the program with the folders of `home`.
class Program : public testing::Program {
 public:
  explicit Program(Home& home, std::vector<std::string> args = {},
                   const std::map<std::string, std::string>& overrides = {})
      : testing::Program(ORVANE_PROGRAM_PATH, home.next_log(), home.environment(overrides),
                         std::move(args)) {}
};

constexpr std::string_view SETTINGS_LOADED = "page loaded: orvane-app://localhost/settings.html";
constexpr std::string_view PILL_LOADED = "page loaded: orvane-app://localhost/pill.html";

constexpr const char* MENU_PATH = "/org/ayatana/NotificationItem/io_orvane_desktop_main/Menu";

struct TrayMenu {
  std::string owner;                // the program's name on the session bus
  std::vector<std::string> labels;  // "---" for a separator, " (disabled)" appended
  std::vector<std::int32_t> ids;
};

// The program's tray menu as the session bus shows it to a tray.
TrayMenu tray_menu(pid_t pid) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  TrayMenu menu;
  std::vector<std::string>& labels = menu.labels;
  if (bus == nullptr) return menu;
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  std::string owner;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (name[0] != ':') continue;
    GVariant* owner_pid = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owner_pid == nullptr) continue;
    guint32 value = 0;
    g_variant_get(owner_pid, "(u)", &value);
    g_variant_unref(owner_pid);
    if (static_cast<pid_t>(value) == pid) owner = name;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  menu.owner = owner;
  if (!owner.empty()) {
    GVariant* layout = g_dbus_connection_call_sync(
        bus, owner.c_str(), MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout != nullptr) {
      // (u(ia{sv}av)): the root item's children, each (ia{sv}av).
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        GVariant* properties = g_variant_get_child_value(child, 1);
        std::int32_t id = 0;
        g_variant_get_child(child, 0, "i", &id);
        menu.ids.push_back(id);
        const char* label = nullptr;
        const char* type = nullptr;
        gboolean enabled = TRUE;
        g_variant_lookup(properties, "label", "&s", &label);
        g_variant_lookup(properties, "type", "&s", &type);
        g_variant_lookup(properties, "enabled", "b", &enabled);
        if (type != nullptr && std::string(type) == "separator") {
          labels.emplace_back("---");
        } else {
          labels.push_back(std::string(label ? label : "") + (enabled ? "" : " (disabled)"));
        }
        g_variant_unref(properties);
        g_variant_unref(child);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
  }
  g_object_unref(bus);
  return menu;
}

// What a tray does when the user picks the item.
void click_tray_item(const TrayMenu& menu, std::int32_t id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* done = g_dbus_connection_call_sync(
      bus, menu.owner.c_str(), MENU_PATH, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (done != nullptr) g_variant_unref(done);
  g_object_unref(bus);
}

struct Rgb {
  int red;
  int green;
  int blue;
  static Rgb of(std::uint32_t pixel) {
    return {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff),
            static_cast<int>(pixel & 0xff)};
  }
  bool near(Rgb other, int tolerance) const {
    return std::abs(red - other.red) <= tolerance && std::abs(green - other.green) <= tolerance &&
           std::abs(blue - other.blue) <= tolerance;
  }
};

// Colours within `tolerance` of `colour` in each channel.
std::function<bool(Rgb)> near(Rgb colour, int tolerance) {
  return [=](Rgb c) { return c.near(colour, tolerance); };
}

// Something a painted page shows: at least `pixels` of a colour that `colour` accepts.
struct Look {
  std::string_view what;
  std::function<bool(Rgb)> colour;
  std::size_t pixels;
};

// The looks that what the screen shows at `window` lacks, with how many pixels each had; empty
// when it shows them all.
std::string missing_looks(XConnection& x, testing::Window window, const std::vector<Look>& looks) {
  const auto pixels = x.screen_pixels(x.geometry(window));
  std::string missing;
  for (const Look& look : looks) {
    std::size_t found = 0;
    for (std::uint32_t pixel : pixels) found += look.colour(Rgb::of(pixel)) ? 1 : 0;
    if (found < look.pixels) missing += fmt::format("{} ({} pixels); ", look.what, found);
  }
  return missing;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = files::read_file(entry.path() / "stat").value_or("");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream rest(stat.substr(end_of_name + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

class TheProgram : public ::testing::Test {
 protected:
  void SetUp() override { ORVANE_REQUIRE_SESSION(); }
  Home home;
};

TEST_F(TheProgram, StartsInvisibleInTheTrayAndASecondStartBringsUpItsSettings) {
  home.write_settings(OFFLINE_SETTINGS);
  Program first(home);
  ASSERT_TRUE(first.wait_for_log(SETTINGS_LOADED)) << first.log();
  ASSERT_TRUE(first.wait_for_log(PILL_LOADED)) << first.log();

  XConnection x;
  const auto settings = x.window_of(first.pid(), "Orvane");
  const auto pill = x.window_of(first.pid(), "Orvane recording");
  ASSERT_TRUE(settings && pill);
  EXPECT_FALSE(x.mapped(*settings));
  EXPECT_FALSE(x.mapped(*pill));
  EXPECT_EQ(x.input_rectangles(*pill), 0) << "clicks would land on the pill";

  TrayMenu menu;
  ASSERT_TRUE(wait_until([&] { return !(menu = tray_menu(first.pid())).labels.empty(); }))
      << "no tray item on the session bus";
  EXPECT_EQ(menu.labels,
            (std::vector<std::string>{"Hold or double-tap ControlRight to dictate (disabled)",
                                      "---", "Settings\u2026", "Quit Orvane"}));

  Program second(home);
  EXPECT_EQ(second.exit_code(20s), 0) << second.log();
  EXPECT_THAT(second.log(), Not(HasSubstr("page loaded")));  // it built no windows
  EXPECT_TRUE(wait_until([&] { return x.mapped(*settings); })) << first.log();
  EXPECT_FALSE(x.mapped(*pill));
  EXPECT_EQ(first.exit_code(0ms), std::nullopt) << "the first start must keep running";

  // "Quit Orvane" ends it, with exit code 0.
  ASSERT_EQ(menu.ids.size(), 4u);
  click_tray_item(menu, menu.ids[3]);
  EXPECT_EQ(first.exit_code(20s), 0) << first.log();
}

// The end of the desktop session, a closed terminal and Ctrl+C end it as its Quit item does.
TEST_F(TheProgram, ItsSignalsToEndQuitAsTheTrayDoes) {
  home.write_settings(OFFLINE_SETTINGS);
  const std::pair<int, const char*> cases[] = {
      {SIGTERM, "Terminated"}, {SIGHUP, "Hangup"}, {SIGINT, "Interrupt"}};
  for (const auto& [signal, name] : cases) {
    Program program(home);
    ASSERT_TRUE(program.wait_for_log(SETTINGS_LOADED)) << program.log();
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    EXPECT_EQ(program.exit_code(20s), 0) << name << "\n" << program.log();
    EXPECT_THAT(program.log(), HasSubstr(fmt::format("asked to end ({}): quitting", name)));
  }
}

TEST_F(TheProgram, ASecondStartHandsOverItsSignInCallback) {
  constexpr std::string_view IGNORED = "ignoring deep link without a pending sign-in";
  home.write_settings(OFFLINE_SETTINGS);
  Program first(home);
  ASSERT_TRUE(first.wait_for_log(SETTINGS_LOADED)) << first.log();
  Program second(home, {"orvane://auth/callback?state=s&code=c"});
  EXPECT_EQ(second.exit_code(20s), 0) << second.log();
  EXPECT_TRUE(first.wait_for_log(IGNORED)) << first.log();
  Program third(home, {"https://elsewhere.example/"});
  EXPECT_EQ(third.exit_code(20s), 0);
  Program fourth(home, {"orvane://auth/callback?state=s&code=c"});
  EXPECT_EQ(fourth.exit_code(20s), 0);
  ASSERT_TRUE(wait_until([&] {
    const std::string log = first.log();
    return log.find(IGNORED) != log.rfind(IGNORED);
  })) << first.log();
  // The https URL of the third start never reached the handler: two lines, not three.
  const std::string log = first.log();
  std::size_t count = 0;
  for (auto at = log.find(IGNORED); at != std::string::npos; at = log.find(IGNORED, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
}

TEST_F(TheProgram, AFirstRunOpensTheSettingsPageFittedToTheScreen) {
  Program program(home);
  ASSERT_TRUE(program.wait_for_log(SETTINGS_LOADED)) << program.log();
  XConnection x;
  const auto settings = x.window_of(program.pid(), "Orvane");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(wait_until([&] { return x.mapped(*settings); }));
  // 1100 x 740 does not fit 90 % of the 800 pixels of the screen: 720 it is, centred.
  EXPECT_TRUE(wait_until([&] { return x.geometry(*settings)[3] == 720; }));
  EXPECT_EQ(x.geometry(*settings), (std::array<int, 4>{90, 40, 1100, 720}));
  if (const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR")) {
    // Give the page a moment to paint before the picture; what it shows is not tested here.
    wait_until([] { return false; }, 1s);
    (void)testing::screenshot(std::filesystem::path(artifacts) / "settings-window.png");
  }
  EXPECT_THAT(program.log(), Not(HasSubstr("could not read token")));
}

TEST_F(TheProgram, PaintsBothPagesThoughItsOwnProcessLoadsNoGlDriver) {
  home.write_settings(OFFLINE_SETTINGS);
  // As a user starts it, with the session's sound server for a recording.
  const char* session_run = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(session_run, nullptr);
  Program program(home, {},
                  {{"PULSE_SERVER", fmt::format("unix:{}/pulse/native", session_run)},
                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "<unset>"}});
  ASSERT_TRUE(program.wait_for_log(SETTINGS_LOADED)) << program.log();
  ASSERT_TRUE(program.wait_for_log(PILL_LOADED)) << program.log();
  ASSERT_TRUE(program.wait_for_log("keyboard hook serving")) << program.log();
  XConnection x;
  const auto settings = x.window_of(program.pid(), "Orvane");
  const auto pill = x.window_of(program.pid(), "Orvane recording");
  ASSERT_TRUE(settings && pill);
  const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR");
  const auto picture = [&](testing::Window window, std::string_view name) {
    if (artifacts != nullptr) {
      (void)testing::screenshot(std::filesystem::path(artifacts) / name, x.geometry(window));
    }
  };

  // A second start brings up the settings page.
  Program second(home);
  ASSERT_EQ(second.exit_code(20s), 0) << second.log();
  ASSERT_TRUE(wait_until([&] { return x.mapped(*settings); })) << program.log();
  const std::vector<Look> settings_looks{
      {"the accent of the logo and the buttons", near({255, 112, 0}, 8), 1000},
      {"dark text", [](Rgb c) { return c.red < 90 && c.green < 90 && c.blue < 90; }, 300},
      {"the page's white", near({255, 255, 255}, 2), 100000},
  };
  std::string missing;
  EXPECT_TRUE(wait_until(
      [&] { return (missing = missing_looks(x, *settings, settings_looks)).empty(); }, 10s))
      << "the settings window lacks " << missing;
  picture(*settings, "settings-painted.png");
  x.request_close(*settings);
  ASSERT_TRUE(wait_until([&] { return !x.mapped(*settings); }));

  // A double tap of the shortcut (Right Ctrl) records hands-free: the pill shows that state.
  for (bool down : {true, false, true, false}) {
    x.fake_key(105, down);
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(wait_until([&] { return x.mapped(*pill); })) << program.log();
  const std::vector<Look> pill_looks{
      {"the dark capsule", near({0x14, 0x14, 0x16}, 3), 3000},
      {"white bars and text", near({255, 255, 255}, 24), 30},
      // Orange over the capsule at any step of its pulse.
      {"the orange dot", [](Rgb c) { return c.red - c.green >= 40 && c.green - c.blue >= 20; }, 20},
  };
  EXPECT_TRUE(
      wait_until([&] { return (missing = missing_looks(x, *pill, pill_looks)).empty(); }, 10s))
      << "the pill lacks " << missing << program.log();
  picture(*pill, "pill-hands-free.png");

  // The pages painted with no GL driver in the program's own process, and nothing of how it kept
  // the driver out reached its page processes, which load theirs.
  const std::string maps =
      files::read_file(fmt::format("/proc/{}/maps", program.pid())).value_or("");
  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"libEGL_mesa", "swrast_dri", "libLLVM", "libgallium"}) {
    EXPECT_THAT(maps, Not(HasSubstr(driver)));
  }
  const auto children = children_of(program.pid());
  EXPECT_FALSE(children.empty());
  for (pid_t child : children) {
    const std::string environment =
        files::read_file(fmt::format("/proc/{}/environ", child)).value_or("");
    EXPECT_THAT(environment, HasSubstr("XDG_CONFIG_HOME=")) << "no environment of " << child;
    EXPECT_THAT(environment, Not(HasSubstr("__EGL_VENDOR_LIBRARY"))) << child;
  }
}

TEST_F(TheProgram, WithoutASecretServiceItWarnsAndRunsSignedOut) {
  home.write_settings(OFFLINE_SETTINGS);
  Program program(home, {},
                  {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});
  ASSERT_TRUE(program.wait_for_log(SETTINGS_LOADED)) << program.log();
  EXPECT_THAT(program.log(),
              HasSubstr("[orvane_lib::auth] [warning] could not read token from keychain: "));
}

TEST_F(TheProgram, WithoutADisplayItSaysWhatItNeeds) {
  Program program(home, {}, {{"DISPLAY", "<unset>"}});
  EXPECT_EQ(program.exit_code(20s), 1);
  EXPECT_THAT(program.log(),
              HasSubstr("error while building Orvane: no X11 display: DISPLAY is not set"));
}

TEST_F(TheProgram, ItsFirstUpdateCheckOffersANewerReleaseInTheTray) {
  stand_in::Service service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.configure({{"release", {{"version", "0.2.0"}}}}));
  home.write_settings(nlohmann::json{{"apiBaseUrl", service.base_url()}}.dump());
  Program program(home);
  ASSERT_TRUE(program.wait_for_log(SETTINGS_LOADED)) << program.log();

  // The first check comes ten seconds after set-up.
  TrayMenu menu;
  ASSERT_TRUE(wait_until(
      [&] {
        menu = tray_menu(program.pid());
        return menu.labels.size() == 5;
      },
      30s))
      << program.log();
  EXPECT_EQ(menu.labels, (std::vector<std::string>{
                             "Hold or double-tap ControlRight to dictate (disabled)", "---",
                             "Update available: 0.2.0\u2026", "Settings\u2026", "Quit Orvane"}));
  std::size_t checks = 0;
  for (const auto& request : service.requests()) {
    checks += request.path == "/api/v1/desktop/latest" && request.query == "platform=linux";
  }
  EXPECT_EQ(checks, 1u);

  // The item brings up the settings window (whose page then opens its updates tab).
  XConnection x;
  const auto settings = x.window_of(program.pid(), "Orvane");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(x.mapped(*settings));
  click_tray_item(menu, menu.ids[2]);
  EXPECT_TRUE(wait_until([&] { return x.mapped(*settings); })) << program.log();
}

}  // namespace
}  // namespace orvane
