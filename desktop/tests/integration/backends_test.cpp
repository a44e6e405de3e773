// The Linux backends against the real thing: GTK windows and WebKitGTK pages on the session's
// X server, the Secret Service, GIO's opener and xdg-mime.
#include <fmt/ranges.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "integration/session.hpp"
#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "platform/linux/gio_url_opener.hpp"
#include "platform/linux/gtk_event_loop.hpp"
#include "platform/linux/gtk_window_host.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "platform/linux/own_environment.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/webkit_page_host.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/linux/xdg_url_scheme.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "support/test_app.hpp"

namespace orvane::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using orvane::testing::secret_tool;
using orvane::testing::spin_until;
using orvane::testing::store_without_origin;
using orvane::testing::wait_until;
using orvane::testing::XConnection;
using ::testing::Contains;
using ::testing::HasSubstr;

// Content-Security-Policy sent with each test HTML page. It allows no inline script, so the inline
// script that sets window.inlineRan must not run, and PagesComeFromTheTableWithThePolicyHeader
// checks that it did not.
constexpr std::string_view TEST_POLICY = "default-src 'self'; connect-src 'self'";

// The program's own settings page, served below this folder beside the test pages.
constexpr std::string_view REAL_PAGES = "/real";

// The page table given to the page host: a request path maps to a file, or to nullopt, which the
// fetch test shows comes back as a 404. Paths under /real lose that prefix and go to the program's
// real page source, so "/real/settings.html" is served as "/settings.html". Paths under /assets/
// go there whole, so the real pages' assets resolve too.
std::optional<PageFile> test_page(std::string_view path) {
  if (path.starts_with(REAL_PAGES) || path.starts_with("/assets/")) {
    // Static, so the real page source is built once from the test context, on the first request
    // that needs it.
    static const PageSource real = page_source(orvane::testing::test_context());
    return real(path.starts_with(REAL_PAGES) ? path.substr(REAL_PAGES.size()) : path);
  }
  // The test, settings and pill windows all load this same page. Its module script sets
  // window.ready, which the suite waits for.
  if (path == "/test.html" || path == "/settings.html" || path == "/pill.html") {
    return PageFile{
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<script type=\"module\" src=\"/test.js\"></script>"
        "<script>window.inlineRan = true;</script></head><body>test page</body></html>",
        "text/html", std::string(TEST_POLICY)};
  }
  // Served with no policy header, which the fetch test checks. It first takes over whatever
  // window.__orvaneEarly holds, then appends each later __orvaneEvent call to window.events as a
  // [name, payload] pair.
  if (path == "/test.js") {
    return PageFile{
        "window.events = [...(window.__orvaneEarly ?? [])];\n"
        "window.__orvaneEvent = (name, payload) => window.events.push([name, payload]);\n"
        "window.ready = true;\n",
        "text/javascript", std::nullopt};
  }
  // Any other path, such as /missing.html, has no file.
  return std::nullopt;
}

// Runs `body` as an async function in the page with `message` as its argument; its result as
// text, or the page's error.
std::expected<std::string, std::string> run_js(WebKitWebView* view, const std::string& body,
                                               GVariant* message = nullptr) {
  if (view == nullptr) {  // a window's view comes once the loop is idle after the window
    // The message may be a floating reference. Sinking and then dropping it consumes it here, as
    // adding it to the builder would otherwise have done.
    if (message != nullptr) g_variant_unref(g_variant_ref_sink(message));
    return std::unexpected(std::string("no web view yet"));
  }
  // The completion callback fills this State, and it is read only once `done` is set.
  struct State {
    bool done = false;
    std::expected<std::string, std::string> result = std::unexpected(std::string("no result"));
  } state;
  // The arguments form an a{sv} dictionary, and its key "message" becomes the JavaScript
  // function's parameter named message. With no message the dictionary is empty, and the body has
  // no arguments.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (message != nullptr) g_variant_builder_add(&builder, "{sv}", "message", message);
  // The call has no world name, source URI or cancellable. It finishes later in the callback,
  // passed &state as its user data.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer raw) {
        auto& state = *static_cast<State*>(raw);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A null value means the script threw or the call failed. The GError's message is kept, or
        // "failed" when there is none.
        if (value == nullptr) {
          state.result = std::unexpected(std::string(error ? error->message : "failed"));
          if (error) g_error_free(error);
        } else {
          // JavaScriptCore's string conversion of the returned value: returning String(true) gives
          // "true", and returning nothing gives "undefined".
          char* text = jsc_value_to_string(value);
          state.result = std::string(text ? text : "");
          g_free(text);
          g_object_unref(value);
        }
        state.done = true;
      },
      &state);
  // Waits through spin_until for the callback. When it gives up, the result is "timed out" rather
  // than the State's "no result".
  if (!spin_until([&] { return state.done; })) return std::unexpected(std::string("timed out"));
  return state.result;
}

// A 400x300 window that loads test.html under the given label.
config::WindowConfig test_window(std::string label) {
  return {.label = std::move(label), .page = "test.html", .title = "test", .size = {400, 300}};
}

// One loop, one page host and its windows for the whole suite: each web view is a process.
class Backends : public ::testing::Test {
 protected:
  // Without a desktop session nothing is created, and each test's SetUp skips it. The page source
  // and command handler are set before any window exists, so each window's first load is served.
  // The "test" window comes first, then every window the program defines, which includes settings
  // and pill.
  static void SetUpTestSuite() {
    if (!orvane::testing::in_desktop_session()) return;
    loop = new GtkEventLoop;
    ASSERT_TRUE(loop->init());
    pages = new WebKitPageHost(*loop);
    windows = new GtkWindowHost(*loop, *pages);
    pages->set_page_source(test_page);
    pages->set_command_handler([](CommandCall& call) { return handle(call); });
    const auto& context = orvane::testing::test_context();
    ASSERT_TRUE(windows->create(test_window("test"), context.default_window_icon));
    for (const auto& window : context.windows) {
      ASSERT_TRUE(windows->create(window, context.default_window_icon));
    }
    // run_js fails with "no web view yet" until a view exists, so each check is simply retried. A
    // page counts as loaded once its module script has set window.ready.
    for (const char* label : {"test", "settings", "pill"}) {
      ASSERT_TRUE(spin_until([&] {
        auto ready = run_js(pages->view(label), "return String(window.ready === true);");
        return ready && *ready == "true";
      })) << label
          << " never loaded";
    }
  }
  static void TearDownTestSuite() {
    held_microphones.clear();  // answered while their page host is still there
    // Deleted in the reverse order of creation: the window host was made with the page host and
    // loop, and the page host with the loop.
    delete windows;
    delete pages;
    delete loop;
  }
  void SetUp() override { ORVANE_REQUIRE_SESSION(); }

  // The events window `label`'s page heard, as JSON, once it heard `last` (or what it heard when
  // waiting gave up).
  static std::string events_heard_until(const char* label, std::string_view last) {
    // The result of spin_until is ignored, so on a timeout the caller gets the last events read,
    // which makes its comparison fail with the actual list.
    std::string events;
    spin_until([&] {
      auto seen = run_js(pages->view(label), "return JSON.stringify(window.events);");
      events = seen ? *seen : "";
      return events.find(last) != std::string::npos;
    });
    return events;
  }

  // Calls from the real settings window go to answer_settings_page and are not recorded in
  // `calls`. Every other call is recorded as "label name", even an unknown one. Returning false
  // makes the page's reply "command <name> not found", as the first test shows for "Echo".
  static bool handle(CommandCall& call) {
    if (call.window == REAL_SETTINGS) return answer_settings_page(call);
    calls.push_back(call.window + " " + call.name);
    if (call.name == "echo") {
      call.reply.ok(call.args);
    } else if (call.name == "fail") {
      call.reply.error("it failed");
    } else if (call.name == "drop") {
      // The reply is moved into a local that is destroyed unanswered at the end of the block. The
      // page then gets "no answer from the program".
      CommandReply dropped = std::move(call.reply);
    } else if (call.name == "later") {
      // The reply is moved into a detached thread, so it is answered off the main thread after
      // handle has already returned true.
      std::thread([reply = std::move(call.reply)]() mutable {
        reply.ok("from a worker");
      }).detach();
    } else {
      return false;
    }
    return true;
  }

  // Posts the message to the test page's orvane message handler and awaits its reply. A page-side
  // failure comes back prefixed with "page error: ", so it compares unequal to any expected reply.
  static std::string command(GVariant* message) {
    auto reply =
        run_js(pages->view("test"),
               "return await window.webkit.messageHandlers.orvane.postMessage(message);", message);
    return reply ? *reply : "page error: " + reply.error();
  }

  // The start-up answers of a signed-out user with no history; the microphones are held back
  // until a test answers them.
  static bool answer_settings_page(CommandCall& call) {
    // Every name is recorded, the held ones too, so the settings test can count how often start-up
    // asked for each.
    settings_page_calls.push_back(call.name);
    // Built once. Each name found here is answered with its fixed JSON, and ordered_json keeps the
    // keys in the order written.
    static const std::map<std::string, nlohmann::ordered_json> answers = {
        {"get_settings",
         {{"shortcut", "ControlRight"},
          {"languages", nlohmann::ordered_json::array()},
          {"microphone", nullptr},
          {"saveHistoryLocally", true},
          {"restoreClipboard", true},
          {"launchAtLogin", false},
          {"minHoldMs", 300},
          {"apiBaseUrl", "https://orvane.example"}}},
        {"get_account", nullptr},
        {"get_stats",
         {{"totalWords", 0},
          {"totalAudioSeconds", 0.0},
          {"totalDictations", 0},
          {"days", nlohmann::ordered_json::array()}}},
        {"list_history", nlohmann::ordered_json::array()},
        {"app_version", "0.1.1"},
        {"get_update_status", nullptr},
    };
    if (call.name == "list_microphones") {
      // The reply is kept unanswered until a test answers it, or until TearDownTestSuite clears
      // the list.
      held_microphones.push_back(std::move(call.reply));
      return true;
    }
    const auto found = answers.find(call.name);
    // An unknown name falls through to the page's "command not found" error.
    if (found == answers.end()) return false;
    call.reply.ok(found->second);
    return true;
  }

  // Label of the second settings window, which loads the program's real settings page through
  // /real.
  static inline const std::string REAL_SETTINGS = "real-settings";
  static inline std::vector<std::string> settings_page_calls;
  static inline std::vector<CommandReply> held_microphones;

  // Owned by the suite; they stay null when there is no desktop session.
  static inline GtkEventLoop* loop = nullptr;
  static inline WebKitPageHost* pages = nullptr;
  static inline GtkWindowHost* windows = nullptr;
  // Never cleared, so it holds the calls of every test run so far. Tests may only check that it
  // contains an entry.
  static inline std::vector<std::string> calls;
};

TEST_F(Backends, CommandsAreAnsweredExactlyOnceWithTheirShape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"echo","args":{"x":1,"t":"\u00e9\""}})", R"({"ok":{"t":"é\"","x":1}})"},
      {R"({"cmd":"echo"})", R"({"ok":{}})"},
      {R"({"cmd":"fail","args":{}})", R"({"error":"it failed"})"},
      {R"({"cmd":"drop","args":{}})", R"({"error":"no answer from the program"})"},
      {R"({"cmd":"later","args":{}})", R"({"ok":"from a worker"})"},
      {R"({"cmd":"Echo","args":{}})", R"({"error":"command Echo not found"})"},
      {R"({"cmd":"echo","args":[1]})",
       R"({"error":"invalid command message: the arguments are not an object"})"},
      {R"({"args":{}})", R"({"error":"invalid command message: no command name"})"},
      {"not json", R"({"error":"invalid command message: not a JSON object"})"},
  };
  for (const auto& [message, reply] : cases) {
    EXPECT_EQ(command(g_variant_new_string(message.c_str())), reply) << message;
  }
  // An int32 arrives in the page as a number, not as text, so it is refused before any JSON
  // parsing.
  EXPECT_EQ(command(g_variant_new_int32(5)),
            R"({"error":"invalid command message: not a JSON text"})");
  EXPECT_THAT(calls, Contains("test echo"));
}

TEST_F(Backends, EventsReachTheWindowsPageInOrder) {
  // The payload is JSON text that the page receives as a value: "0.25" arrives as the number 0.25,
  // and the escaped quote and newline survive the trip.
  ASSERT_TRUE(pages->emit("test", "pill://state", R"({"state":"error","message":"a \"b\"\n"})"));
  ASSERT_TRUE(pages->emit("test", "pill://level", "0.25"));
  ASSERT_TRUE(pages->emit("test", "update://show", "null"));
  ASSERT_TRUE(pages->emit("nowhere", "update://show", "null"));  // no such window: no error
  // A name with a space is refused, as is a payload that is more than a single JSON value.
  EXPECT_FALSE(pages->emit("test", "bad name", "null"));
  EXPECT_FALSE(pages->emit("test", "pill://level", "0.25); alert(1"));
  EXPECT_EQ(events_heard_until("test", "update://show"),
            R"([["pill://state",{"state":"error","message":"a \"b\"\n"}],)"
            R"(["pill://level",0.25],["update://show",null]])");
  // Only the addressed window hears it.
  EXPECT_EQ(run_js(pages->view("settings"), "return JSON.stringify(window.events);"), "[]");
}

TEST_F(Backends, EventsSentBeforeTheWindowsPageLoadedReachItOnceLoaded) {
  // The window exists, but its view only comes once the loop is idle, so these events are sent
  // before any page can hear them.
  ASSERT_TRUE(
      windows->create(test_window("late"), orvane::testing::test_context().default_window_icon));
  // Its view is not made yet, let alone its page loaded.
  ASSERT_TRUE(pages->emit("late", "pill://level", "0.5"));
  ASSERT_TRUE(pages->emit("late", "update://show", "null"));
  EXPECT_EQ(events_heard_until("late", "update://show"),
            R"([["pill://level",0.5],["update://show",null]])");
}

TEST_F(Backends, PagesComeFromTheTableWithThePolicyHeader) {
  // All three fetches go to the page's own origin and so to test_page. The missing page must give
  // 404, and only the HTML response may carry the policy.
  auto fetched = run_js(pages->view("test"), R"(
    const page = await fetch('/test.html');
    const script = await fetch('/test.js');
    const missing = await fetch('/missing.html');
    return JSON.stringify([page.status, page.headers.get('Content-Security-Policy'),
                           script.headers.get('Content-Type'),
                           script.headers.get('Content-Security-Policy'), missing.status,
                           String(window.inlineRan)]);)");
  ASSERT_TRUE(fetched) << fetched.error();
  // The policy is enforced, too: the page's inline script did not run.
  EXPECT_EQ(*fetched, "[200,\"" + std::string(TEST_POLICY) +
                          "\",\"text/javascript\",null,404,\"undefined\"]");
}

TEST_F(Backends, PagesNeverLeaveTheOrigin) {
  // The log filter is opened to debug for the capture and set back to info before the final
  // checks.
  log::apply_filter("debug");
  orvane::testing::LogCapture capture;
  // Waits up to 10 s for a captured log line containing `what`.
  auto refused = [&](std::string_view what) {
    return spin_until(
        [&] {
          for (const auto& line : capture.lines()) {
            if (line.text.find(what) != std::string::npos) return true;
          }
          return false;
        },
        10s);
  };
  WebKitWebView* view = pages->view("test");
  // The script returns before the navigation is decided. Only the log shows that it was refused.
  ASSERT_TRUE(run_js(view, "location.href = 'https://example.invalid/'; return 'ok';"));
  EXPECT_TRUE(refused("refused navigation to https://example.invalid/"));
  // A dropped file would navigate to it.
  webkit_web_view_load_uri(view, "file:///etc/hostname");
  EXPECT_TRUE(refused("refused navigation to file:///etc/hostname"));
  // Even a window on the page's own origin is not opened, so window.open returns null.
  EXPECT_EQ(run_js(view, "return String(window.open('orvane-app://localhost/test.html'));"),
            "null");
  log::apply_filter("info");
  // After both refusals the view is still on its page, and that page is still alive.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "orvane-app://localhost/test.html");
  EXPECT_EQ(run_js(view, "return String(window.ready);"), "true");
}

TEST_F(Backends, ThePillIsAboveEverywhereUnfocusableAndClickThrough) {
  // Set before showing, so the window is mapped with these hints and its input shape already in
  // place.
  ASSERT_TRUE(windows->set_focusable("pill", false));
  ASSERT_TRUE(windows->set_ignore_mouse("pill", true));
  ASSERT_TRUE(windows->show("pill"));
  XConnection x;
  const orvane::testing::Window pill = windows->x_window("pill");
  ASSERT_TRUE(spin_until([&] { return x.mapped(pill); }));
  const auto state = x.net_wm_state(pill);
  for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                               "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
    EXPECT_THAT(state, Contains(expected));
  }
  // With no focus it takes no input, and with an empty input shape it has no input rectangles, so
  // clicks pass through it.
  EXPECT_EQ(x.accepts_input(pill), false);
  EXPECT_EQ(x.input_rectangles(pill), 0);
  // Geometry is [x, y, width, height]. This test sets no size, so 184x44 comes from the pill's
  // window definition.
  const auto geometry = x.geometry(pill);
  EXPECT_EQ(geometry[2], 184);
  EXPECT_EQ(geometry[3], 44);

  ASSERT_TRUE(windows->set_position("pill", {548, 660}));
  // Positions are checked in X pixels. This works because the monitor's scale factor is 1.0, as
  // MonitorsAndTheCursor checks.
  EXPECT_TRUE(spin_until([&] { return x.geometry(pill)[0] == 548 && x.geometry(pill)[1] == 660; }));
  ASSERT_TRUE(windows->hide("pill"));
  EXPECT_TRUE(spin_until([&] { return !x.mapped(pill); }));
}

TEST_F(Backends, TheSettingsWindowIsAFramedResizableWindowThatCanBeKept) {
  XConnection x;
  const orvane::testing::Window settings = windows->x_window("settings");
  EXPECT_FALSE(x.mapped(settings));  // created invisible
  // Created hidden at the size of its definition: 1100x740 physical pixels.
  EXPECT_EQ(windows->outer_size("settings"), (PhysicalSize{1100, 740}));

  int closes = 0;
  // Only the settings window's close is prevented, so the close request counts once and leaves the
  // window existing.
  windows->set_event_handler([&](std::string_view label, const WindowEvent&) {
    ++closes;
    return WindowEventResponse{.prevent_close = label == "settings"};
  });
  ASSERT_TRUE(windows->show("settings"));
  ASSERT_TRUE(spin_until([&] { return x.mapped(settings); }));
  EXPECT_EQ(x.accepts_input(settings), true);
  x.request_close(settings);
  ASSERT_TRUE(spin_until([&] { return closes == 1; }));
  EXPECT_TRUE(windows->exists("settings"));

  ASSERT_TRUE(windows->set_size("settings", {900, 650}));
  // Centred on the 1280x800 monitor, so a 900x650 window sits at x = (1280 - 900) / 2 = 190 and y
  // = (800 - 650) / 2 = 75.
  ASSERT_TRUE(windows->center("settings"));
  EXPECT_TRUE(spin_until([&] { return x.geometry(settings)[2] == 900; }));
  const auto geometry = x.geometry(settings);
  EXPECT_EQ(geometry[0], (1280 - 900) / 2);
  EXPECT_EQ(geometry[1], (800 - 650) / 2);
  // Never smaller than its minimum.
  ASSERT_TRUE(windows->set_size("settings", {300, 200}));
  EXPECT_TRUE(spin_until([&] {
    const auto size = x.geometry(settings);
    return size[2] == 820 && size[3] == 600;
  })) << x.geometry(settings)[2]
      << "x" << x.geometry(settings)[3];
  ASSERT_TRUE(windows->hide("settings"));
  // Cleared so that later window events never reach this lambda, whose `closes` lives only in this
  // test.
  windows->set_event_handler({});
}

// In the engine that shows it: an answer that comes after the Settings tab has been painted
// leaves every row where it was, and the languages group ends at its last row of boxes.
TEST_F(Backends, TheSettingsTabsRowsStayWhereTheyWerePaintedWhenTheMicrophonesComeLate) {
  const auto& context = orvane::testing::test_context();
  // A copy of the program's settings window under another label. Its page is moved under /real, so
  // that a page "settings.html" becomes "real/settings.html" and is served by the real page
  // source.
  config::WindowConfig definition = *context.window("settings");
  definition.label = REAL_SETTINGS;
  definition.page = std::string(REAL_PAGES.substr(1)) + "/" + definition.page;
  ASSERT_TRUE(windows->create(definition, context.default_window_icon));
  ASSERT_TRUE(windows->show(REAL_SETTINGS));
  // Start-up has asked for everything, and been answered but for the microphones.
  ASSERT_TRUE(spin_until([] {
    return held_microphones.size() == 1 &&
           std::ranges::count(settings_page_calls, "get_update_status") == 1;
  })) << fmt::format("{}", fmt::join(settings_page_calls, " "));

  // Positions once the page has painted them, in CSS pixels.
  const std::string rows = R"(
    await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
    const box = (node) => node.getBoundingClientRect();
    const panel = document.getElementById('tab-general');
    const group = box(document.getElementById('languages'));
    const lastBoxes = box(document.querySelector('#languages .language-grid'));
    return JSON.stringify({
      rows: [...panel.querySelectorAll('.field')].map((row) => Math.round(box(row).top)),
      clipboardSwitch: Math.round(box(document.getElementById('restore-clipboard')).top),
      loginSwitch: Math.round(box(document.getElementById('launch-at-login')).top),
      belowLastLanguage: Math.round(group.bottom - lastBoxes.bottom),
      options: document.getElementById('microphone').options.length,
    });)";
  WebKitWebView* view = pages->view(REAL_SETTINGS);
  // The General tab is opened first. The positions are then read only after two animation frames,
  // once the tab has been painted.
  ASSERT_TRUE(run_js(view, "document.querySelector('.tab[data-tab=\"general\"]').click();"));
  const auto painted = run_js(view, rows);
  ASSERT_TRUE(painted) << painted.error();
  // Screenshots are kept only when ORVANE_ARTIFACT_DIR is set, and failing to take one fails
  // nothing.
  const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR");
  auto keep_screenshot = [&](std::string_view name) {
    if (artifacts != nullptr) {
      (void)orvane::testing::screenshot(std::filesystem::path(artifacts) / name);
    }
  };
  keep_screenshot("settings-tab-painted.png");

  // Answering the held reply with two names grows the select from the one option it had (checked
  // below) to three, which the next wait looks for.
  held_microphones.front().ok(nlohmann::ordered_json{"Built-in Microphone", "USB Headset"});
  std::expected<std::string, std::string> later;
  ASSERT_TRUE(spin_until([&] {
    later = run_js(view, rows);
    return later && later->find(R"("options":3)") != std::string::npos;
  })) << (later ? *later : later.error());
  keep_screenshot("settings-tab-microphones-answered.png");

  // Every measured position must be the same before and after the answer, and the languages group
  // must end exactly at its last grid of boxes.
  const auto before = nlohmann::json::parse(*painted);
  const auto after = nlohmann::json::parse(*later);
  EXPECT_EQ(before["belowLastLanguage"], 0) << *painted;
  for (const char* position : {"rows", "clipboardSwitch", "loginSwitch", "belowLastLanguage"}) {
    EXPECT_EQ(after[position], before[position]) << position;
  }
  EXPECT_EQ(before["options"], 1);
  ASSERT_TRUE(windows->hide(REAL_SETTINGS));
}

TEST_F(Backends, MonitorsAndTheCursor) {
  auto monitor = windows->current_monitor("test");
  ASSERT_TRUE(monitor && *monitor);
  // The session's one monitor, 1280x800 at scale 1. The window and centring checks rely on these
  // numbers.
  EXPECT_EQ((*monitor)->area, (Rect{{0, 0}, {1280, 800}}));
  EXPECT_EQ((*monitor)->scale_factor, 1.0);

  XConnection x;
  // After the pointer is moved, the wait ends once the host reports the new position.
  x.warp_pointer(321, 123);
  ASSERT_TRUE(spin_until([&] {
    auto cursor = windows->cursor_position();
    return cursor && cursor->x == 321 && cursor->y == 123;
  }));
  EXPECT_EQ(windows->monitor_from_point(321, 123).value(), std::optional<Monitor>(**monitor));
  // A point outside every monitor gives no monitor, but it is not an error.
  EXPECT_EQ(windows->monitor_from_point(5000, 5000).value(), std::optional<Monitor>());
  EXPECT_EQ(windows->primary_monitor().value(), std::optional<Monitor>(**monitor));
  // An unknown label makes show fail.
  EXPECT_FALSE(windows->show("nothing"));
}

TEST_F(Backends, CallsFromOtherThreadsRunOnTheMainThread) {
  std::atomic<bool> done = false;
  std::atomic<bool> on_main = false;
  // The main thread waits with spin_until rather than joining at once, so the worker's call and
  // query get served. on_main is read only after the join.
  std::thread worker([&] {
    loop->call_main([&] { on_main = loop->on_main_thread(); });
    EXPECT_TRUE(windows->exists("pill"));  // a query waits for the main thread's answer
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(on_main);
}

TEST(CredentialStore, ReadsTheSecretServiceEntry) {
  ORVANE_REQUIRE_SESSION();
  // Written by another client without an origin attribute. The store must still find it by service
  // and account alone.
  const auto stored = store_without_origin("io.orvane.test", "tok-\u00e9");
  ASSERT_TRUE(stored) << stored.error();
  LibsecretCredentialStore store;
  auto entry = store.open("io.orvane.test", "api-token");
  ASSERT_TRUE(entry);
  // Stored by another client, without an origin.
  EXPECT_EQ((*entry)->read().value(), (Credential{"tok-\u00e9", std::nullopt}));
  auto missing = store.open("io.orvane.test", "no-such-account");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)->read().value(), std::nullopt);
  // An empty service name is refused when the entry is opened.
  EXPECT_FALSE(store.open("", "api-token"));
}

TEST(CredentialStore, WritesReplacesAndRemovesTheEntry) {
  ORVANE_REQUIRE_SESSION();
  // Looks the secret up by service and account through secret-tool, another Secret Service client.
  auto lookup = [] {
    return secret_tool({"lookup", "service", "io.orvane.test-write", "account", "api-token"});
  };
  LibsecretCredentialStore store;
  auto entry = store.open("io.orvane.test-write", "api-token");
  ASSERT_TRUE(entry);
  const Credential token{"tok-\u00e9-\U0001f511", "https://orvane.io"};
  // The second write replaces the first; it adds no second entry.
  ASSERT_TRUE((*entry)->write({"first", "https://orvane.io"}));
  ASSERT_TRUE((*entry)->write(token));
  EXPECT_EQ((*entry)->read().value(), token);
  // The one entry another Secret Service client finds by the same attributes.
  EXPECT_EQ(lookup(), std::optional<std::string>("tok-\u00e9-\U0001f511"));
  auto other = store.open("io.orvane.test-write", "other-account");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->read().value(), std::nullopt);

  // A secret with an embedded NUL (three bytes "a", NUL, "b") is refused with its own message.
  const auto refused = (*entry)->write({std::string("a\0b", 3), "https://orvane.io"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the secret contains a NUL character");

  ASSERT_TRUE((*entry)->remove());
  EXPECT_EQ((*entry)->read().value(), std::nullopt);
  EXPECT_EQ(lookup(), std::nullopt);
  EXPECT_TRUE((*entry)->remove()) << "a missing entry counts as removed";
}

TEST(CredentialStore, TheOriginIsAnAttributeBesideServiceAndAccount) {
  ORVANE_REQUIRE_SESSION();
  const std::string service = "io.orvane.test-origin";
  // How many items another client finds by service and account alone.
  auto items = [&] {
    // Counts the items found by service and account alone. It counts the "secret = " lines that
    // secret-tool prints, one per item, and finds 0 when the search fails.
    const auto found = secret_tool({"search", "--all", "service", service, "account", "api-token"});
    const std::string text = found.value_or("");
    std::size_t count = 0;
    for (auto at = text.find("secret = "); at != std::string::npos;
         at = text.find("secret = ", at + 1)) {
      ++count;
    }
    return count;
  };
  LibsecretCredentialStore store;
  auto entry = store.open(service, "api-token");
  ASSERT_TRUE(entry);

  // An entry of an older version, without an origin, is replaced by the first write.
  ASSERT_TRUE(store_without_origin(service, "old"));
  ASSERT_EQ((*entry)->read().value(), (Credential{"old", std::nullopt}));
  // The first write replaces the entry without an origin, leaving a single item that carries the
  // new origin.
  ASSERT_TRUE((*entry)->write({"tok-a", "http://127.0.0.1:8080"}));
  EXPECT_EQ((*entry)->read().value(), (Credential{"tok-a", "http://127.0.0.1:8080"}));
  EXPECT_EQ(items(), 1u);
  // Found by service and account as before, and by its origin.
  EXPECT_EQ(secret_tool({"lookup", "service", service, "account", "api-token"}), "tok-a");
  EXPECT_EQ(secret_tool({"lookup", "service", service, "account", "api-token", "origin",
                         "http://127.0.0.1:8080"}),
            "tok-a");

  // A token of another service takes its place: one item, with the new origin.
  ASSERT_TRUE((*entry)->write({"tok-b", "https://orvane.io"}));
  EXPECT_EQ((*entry)->read().value(), (Credential{"tok-b", "https://orvane.io"}));
  EXPECT_EQ(items(), 1u);
  // After the rewrite with another origin, a lookup by the old origin finds nothing.
  EXPECT_EQ(secret_tool({"lookup", "service", service, "account", "api-token", "origin",
                         "http://127.0.0.1:8080"}),
            std::nullopt);

  ASSERT_TRUE((*entry)->remove());
  EXPECT_EQ(items(), 0u);
}

// Makes a handler of the test's own `scheme` its default: it runs the shell text `command`, where
// $1 is the URL (and %% stands for %).
void handle_scheme(XdgFolders& folders, const std::string& scheme, const std::string& command) {
  // The handler goes into the user's data folder under applications, and xdg-mime then makes it
  // the scheme's default. The command sits inside single quotes on the Exec line, so it must
  // contain none. With "sh" as $0, the URL given for %u is $1.
  const auto applications = *folders.data_home() / "applications";
  std::filesystem::create_directories(applications);
  ASSERT_TRUE(files::write_file_synced(applications / (scheme + ".desktop"),
                                       "[Desktop Entry]\nType=Application\nName=t\n"
                                       "MimeType=x-scheme-handler/" +
                                           scheme + ";\nExec=/bin/sh -c '" + command + "' sh %u\n",
                                       0644));
  PosixProcesses processes;
  auto made_default =
      processes.run("xdg-mime", {"default", scheme + ".desktop", "x-scheme-handler/" + scheme}, {});
  ASSERT_TRUE(made_default && made_default->exit_code == 0);
}

TEST(UrlOpener, OpensWithTheDefaultHandlerAndNamesFailures) {
  ORVANE_REQUIRE_SESSION();
  ProcessEnvironment env;
  XdgFolders folders(env);
  orvane::testing::TempDir dir;
  const auto marker = dir.path() / "opened";
  // A handler that writes down what it was given.
  ASSERT_NO_FATAL_FAILURE(
      handle_scheme(folders, "orvane-opener-test", "printf %%s \"$1\" > " + marker.string()));

  GioUrlOpener opener;
  // The URL holds shell text. The marker must show it unexpanded, which proves the URL arrives as
  // an argument and is never run.
  ASSERT_TRUE(opener.open_url("orvane-opener-test:hello?a=1&b=$(id)"));
  // The redirect creates the file before printf writes to it, so the wait is also for content.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
  ASSERT_TRUE(wait_until([&] { return files::read_file(marker).value_or("") != ""; }));
  EXPECT_EQ(files::read_file(marker), "orvane-opener-test:hello?a=1&b=$(id)");

  // A scheme with no handler fails, and the failure carries a message.
  auto failed = opener.open_url("orvane-no-handler:x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

TEST(UrlOpener, TheHandlerGetsTheUsersEnvironmentNotTheProgramsOwnSettings) {
  ORVANE_REQUIRE_SESSION();
  // Marked as the program's own, so the handler must see it unset while still seeing the user's
  // XDG_DATA_HOME.
  set_own_variable("ORVANE_TEST_OPENER_OWN", "the program's");
  ProcessEnvironment env;
  XdgFolders folders(env);
  orvane::testing::TempDir dir;
  const auto marker = dir.path() / "environment";
  ASSERT_NO_FATAL_FAILURE(handle_scheme(
      folders, "orvane-opener-env-test",
      "printf %%s \"${ORVANE_TEST_OPENER_OWN-unset}|$XDG_DATA_HOME\" > " + marker.string()));

  GioUrlOpener opener;
  ASSERT_TRUE(opener.open_url("orvane-opener-env-test:x"));
  ASSERT_TRUE(wait_until([&] { return files::read_file(marker).value_or("") != ""; }));
  EXPECT_EQ(files::read_file(marker), "unset|" + folders.data_home()->string());
}

TEST(UrlScheme, RegistersTheProgramAsTheSchemesDefaultHandler) {
  ORVANE_REQUIRE_SESSION();
  ProcessEnvironment env;
  XdgFolders folders(env);
  PosixProcesses processes;
  XdgUrlScheme scheme(folders, processes, "io.orvane.desktop", "Orvane");
  // After registration, both xdg-mime and GIO name the program's desktop file as the scheme's
  // default. The GAppInfo that GIO returns is released at the end.
  ASSERT_TRUE(scheme.register_schemes({"orvane"}));
  auto query = processes.run("xdg-mime", {"query", "default", "x-scheme-handler/orvane"}, {});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->standard_output, "io.orvane.desktop.desktop\n");
  // GIO, which opens such URLs, sees it too.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("orvane");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "io.orvane.desktop.desktop");
  g_object_unref(handler);
}

}  // namespace
}  // namespace orvane::platform::linux_backend
