// Orvane as a user meets it, on a desktop of its own: the program signs in through the browser
// against the stand-in service (a process of its own); then the user holds the shortcut over a
// text field, speaks into the microphone, lets go, and the transcript lands in the field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "integration/program.hpp"
#include "integration/session.hpp"
#include "orvane/files.hpp"
#include "orvane/text.hpp"
#include "orvane/virtual_microphone.hpp"
#include "platform/linux/posix_processes.hpp"
#include "support.hpp"
#include "support/browser.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::spin_until;

// X keycodes of the evdev layout.
constexpr unsigned CONTROL_R = 105;  // the default shortcut
constexpr unsigned ESCAPE = 9;
constexpr unsigned TAB = 23;
constexpr unsigned RETURN = 36;

constexpr std::string_view TRANSCRIPT =
    "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 caf\u00e9, \u65e5\u672c\u8a9e \U0001f389";
constexpr std::string_view OLD_CLIPBOARD = "copied before the dictation";
constexpr std::string_view SETTINGS_LOADED = "page loaded: orvane-app://localhost/settings.html";
constexpr std::string_view PILL_LOADED = "page loaded: orvane-app://localhost/pill.html";
constexpr std::string_view HOOK_SERVING = "keyboard hook serving";

platform::linux_backend::PosixProcesses processes;

std::filesystem::path path_from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

std::filesystem::path app_folder() {
  return path_from_environment("XDG_CONFIG_HOME") / "io.orvane.desktop";
}

// Where the screenshots and times are kept, as for the page tests.
const std::filesystem::path ARTIFACTS = [] {
  const char* chosen = std::getenv("ORVANE_ARTIFACT_DIR");
  return std::filesystem::path(chosen != nullptr ? chosen : ORVANE_DEFAULT_ARTIFACTS) /
         "end-to-end";
}();

// Lets the main loop run for `time` (the test's own windows and clipboard keep answering).
void spin_for(milliseconds time) {
  spin_until([] { return false; }, time);
}

// What the stand-in service recorded of each upload, in arrival order.
std::vector<nlohmann::json> uploads(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<nlohmann::json> records;
  for (const auto& path : found) {
    records.push_back(nlohmann::json::parse(files::read_file(path).value_or("null")));
  }
  return records;
}

// The first column of the first row a query of the history database answers, as text; none
// when the database or the row is not there.
std::optional<std::string> history_value(const std::string& sql) {
  sqlite3* db = nullptr;
  std::optional<std::string> value;
  const auto path = app_folder() / "history.sqlite";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      if (text != nullptr) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// -1 when the table cannot be read.
int rows_of(std::string_view table) {
  const auto count = history_value(fmt::format("SELECT count(*) FROM {}", table));
  return count ? std::stoi(*count) : -1;
}

std::string latest_transcript() {
  return history_value("SELECT text FROM transcriptions ORDER BY id DESC LIMIT 1").value_or("");
}

std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Everything the dictations share: one start of the program, signed in, over one text field.
struct Desktop {
  testing::TempDir dir;
  std::unique_ptr<testing::Program> stand_in;
  std::unique_ptr<testing::Program> program;
  std::unique_ptr<testing::VirtualMicrophone> microphone;
  std::unique_ptr<testing::TextField> field;
  std::optional<testing::XConnection> x;  // once the session is known to have a display
  testing::Window settings = 0;
  testing::Window pill = 0;
  std::string phrase;  // about two and a half seconds of speech
  std::string words;   // about one second
  int starts = 0;

  std::filesystem::path uploads_folder() const { return dir.path() / "uploads"; }

  std::unique_ptr<testing::Program> start_program(std::vector<std::string> args = {}) {
    return std::make_unique<testing::Program>(
        ORVANE_PROGRAM_PATH, dir.path() / fmt::format("orvane-{}.log", starts++),
        std::map<std::string, std::string>{{"ORVANE_LOG", "debug"},
                                           {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
        std::move(args));
  }

  // A second start brings up the settings window of the running one, which takes the focus.
  void show_settings() {
    auto second = start_program();
    EXPECT_EQ(second->exit_code(20s), 0) << second->log();
    EXPECT_TRUE(spin_until([&] { return x->mapped(settings); }, 10s));
    x->focus(settings);
  }
};

Desktop* desktop = nullptr;

// Starts the stand-in service, points the program's settings at it, makes a test browser the
// session's handler of web links and starts the program.
void start_services(Desktop& d) {
  d.x.emplace();
  d.phrase = testing::spoken_words(d.dir.path(), "Hello from the end to end test, one two three.");
  d.words = testing::spoken_words(d.dir.path(), "One two three.");
  ASSERT_GT(d.phrase.size(), 2u * 16000 * 2);

  const auto port_file = d.dir.path() / "port";
  d.stand_in = std::make_unique<testing::Program>(
      ORVANE_STAND_IN_PATH, d.dir.path() / "stand-in.log", std::map<std::string, std::string>{},
      std::vector<std::string>{"--port-file", port_file.string(), "--record-dir",
                               d.uploads_folder().string(), "--transcript",
                               std::string(TRANSCRIPT)});
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(port_file); }, 10s))
      << d.stand_in->log();
  const std::string port(text::trim_unicode_whitespace(files::read_file(port_file).value_or("")));
  const std::string base_url = "http://127.0.0.1:" + port;

  std::filesystem::create_directories(app_folder());
  std::ofstream(app_folder() / "settings.json")
      << nlohmann::json{{"apiBaseUrl", base_url}, {"saveHistoryLocally", true}}.dump();

  // The browser writes down the address it is given; the test then does what a browser does.
  const auto browser = d.dir.path() / "browser";
  std::ofstream(browser) << fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n",
                                        (d.dir.path() / "opened").string());
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const auto applications = path_from_environment("XDG_DATA_HOME") / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "test-browser.desktop") << fmt::format(
      "[Desktop Entry]\nType=Application\nName=Test browser\nExec={} %u\n"
      "MimeType=x-scheme-handler/http;\nNoDisplay=true\n",
      browser.string());
  auto made_default =
      processes.run("xdg-mime", {"default", "test-browser.desktop", "x-scheme-handler/http"}, {});
  ASSERT_TRUE(made_default && made_default->exit_code == 0);

  d.program = d.start_program();
  ASSERT_TRUE(d.program->wait_for_log(SETTINGS_LOADED)) << d.program->log();
  ASSERT_TRUE(d.program->wait_for_log(PILL_LOADED)) << d.program->log();
  ASSERT_TRUE(d.program->wait_for_log(HOOK_SERVING)) << d.program->log();
  const auto settings = d.x->window_of(d.program->pid(), "Orvane");
  const auto pill = d.x->window_of(d.program->pid(), "Orvane recording");
  ASSERT_TRUE(settings && pill);
  d.settings = *settings;
  d.pill = *pill;
}

// The sign-in a user makes: "Sign in" on the settings page opens the browser at the service's
// authorize page, which sends it on to the program's own scheme; the desktop hands that address
// to a second start of the program, which passes it to the running one.
void sign_in(Desktop& d) {
  ASSERT_EQ(testing::keyring_token(), std::nullopt);
  d.show_settings();
  spin_for(1500ms);  // the page learns that nobody is signed in
  // The Home tab's "Sign in" comes after the six tabs of the sidebar.
  for (int i = 0; i < 7; ++i) {
    d.x->fake_key(TAB, true);
    d.x->fake_key(TAB, false);
  }
  d.x->fake_key(RETURN, true);
  d.x->fake_key(RETURN, false);
  const auto opened = d.dir.path() / "opened";
  // Whole once its line ends: the shell makes the file before it writes the line.
  ASSERT_TRUE(
      spin_until([&] { return files::read_file(opened).value_or("").ends_with('\n'); }, 10s))
      << "the browser was never opened\n"
      << d.program->log();
  const std::string authorize(text::trim_unicode_whitespace(files::read_file(opened).value_or("")));
  auto callback = testing::redirect_of(authorize);
  ASSERT_TRUE(callback) << callback.error();
  ASSERT_THAT(*callback, ::testing::StartsWith("orvane://auth/callback?"));
  auto handed = processes.run("gio", {"open", *callback}, {});
  ASSERT_TRUE(handed && handed->exit_code == 0) << (handed ? handed->standard_error : "");
  ASSERT_TRUE(testing::wait_until([] { return testing::keyring_token().has_value(); }, 20s))
      << d.program->log();
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new Desktop;
    if (!testing::in_desktop_session()) return;
    start_services(*desktop);
    if (!::testing::Test::HasFatalFailure()) sign_in(*desktop);
    if (::testing::Test::HasFatalFailure()) return;
    desktop->microphone =
        std::make_unique<testing::VirtualMicrophone>(path_from_environment("ORVANE_MIC_FIFO"));
    desktop->field = std::make_unique<testing::TextField>();
    ready_ = desktop->microphone->open();
  }
  static void TearDownTestSuite() {
    delete desktop;  // ends the program and the service, and checks that nothing outlives them
    desktop = nullptr;
  }
  void SetUp() override {
    ORVANE_REQUIRE_SESSION();
    ASSERT_TRUE(ready_) << "the desktop, the service or the sign-in did not come up";
    // An earlier dictation writes its rows only after its paste, the restore's wait included:
    // counts taken before then would miss them.
    const bool running = !d.program->exit_code(0ms);
    ASSERT_TRUE(!running || testing::wait_until([&] {
      const std::size_t sent = uploads(d.uploads_folder()).size();
      return sent == 0 || rows_of("dictation_stats") == static_cast<int>(sent);
    })) << "the rows of earlier dictations were never written";
    d.field->focus();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OLD_CLIPBOARD.data(),
                           static_cast<gint>(OLD_CLIPBOARD.size()));
  }

  // No key stays down after a test, whatever it asserted.
  void TearDown() override {
    if (desktop != nullptr && desktop->x) {
      for (unsigned keycode : {CONTROL_R, ESCAPE}) release(keycode);
      spin_for(400ms);  // longer than a double tap's gap, so the next press starts afresh
    }
  }

  void press(unsigned keycode) { d.x->fake_key(keycode, true); }
  void release(unsigned keycode) { d.x->fake_key(keycode, false); }
  void tap(unsigned keycode) {
    press(keycode);
    spin_for(40ms);
    release(keycode);
  }
  bool pill_shown() { return d.x->mapped(d.pill); }

  // How long the shortcut was held: from its press to the release this test sent, and to the
  // moment the pill had gone, by which time the program had taken the release (on a loaded
  // machine that can be a while after it was sent).
  struct Held {
    milliseconds sent{};
    milliseconds taken{};
  };
  struct Dictated {
    Held held;
    std::optional<milliseconds> release_to_text;
  };

  // Holds the shortcut while `pcm` is spoken and a moment after, lets go and waits for the text.
  // `midway` runs one second into the speech.
  Dictated hold_and_say(const std::string& pcm, const std::function<void()>& midway = {}) {
    d.field->clear();
    Dictated dictated;
    const auto down = Clock::now();
    press(CONTROL_R);
    EXPECT_TRUE(spin_until([&] { return pill_shown(); }, 5s)) << "no pill while recording";
    d.microphone->say(pcm);
    if (midway) {
      spin_for(1s);
      midway();
    }
    EXPECT_TRUE(spin_until([&] { return !d.microphone->speaking(); }, 30s));
    spin_for(300ms);  // the last words reach the recording
    release(CONTROL_R);
    const auto up = Clock::now();
    dictated.held.sent = std::chrono::duration_cast<milliseconds>(up - down);
    EXPECT_TRUE(spin_until([&] { return !pill_shown(); }, 20s)) << "the pill stays";
    dictated.held.taken = std::chrono::duration_cast<milliseconds>(Clock::now() - down);
    if (spin_until([&] { return d.field->text() == TRANSCRIPT; }, 20s)) {
      dictated.release_to_text = std::chrono::duration_cast<milliseconds>(Clock::now() - up);
    }
    return dictated;
  }

  // The recording lasts from the press to the release, less the moment the microphone needs to
  // open, plus what the microphone's pipe held from before (a tenth of a second at most). A
  // wrong rate or channel count would be off by a factor.
  static void expect_recording_of(const nlohmann::json& upload, Held held) {
    const auto& wav = upload["wav"];
    EXPECT_EQ(wav["valid"], true) << upload;
    EXPECT_EQ(wav["format"], 1);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["sample_rate"], 16000);
    EXPECT_EQ(wav["bits_per_sample"], 16);
    const auto recorded = milliseconds(wav["frames"].get<std::int64_t>() * 1000 / 16000);
    EXPECT_LE(recorded, held.taken + 150ms) << upload;
    EXPECT_GE(recorded, held.sent - 1s) << upload;
    EXPECT_EQ(upload["fields"]["duration_ms"], std::to_string(wav["duration_ms"].get<int>()));
  }

  Desktop& d = *desktop;
  static inline bool ready_ = false;
};

TEST_F(EndToEnd, HoldingTheShortcutTypesWhatWasSaidIntoTheFocusedField) {
  const int dictations = rows_of("dictation_stats");
  const int transcriptions = rows_of("transcriptions");
  const std::size_t sent = uploads(d.uploads_folder()).size();

  bool shown_midway = false;
  const Dictated dictated = hold_and_say(d.phrase, [&] {
    shown_midway = pill_shown();
    EXPECT_TRUE(testing::screenshot(ARTIFACTS / "pill-recording.png", d.x->geometry(d.pill)));
  });
  ASSERT_TRUE(dictated.release_to_text) << "the field holds \"" << d.field->text() << "\"\n"
                                        << d.program->log();
  EXPECT_TRUE(shown_midway);
  EXPECT_TRUE(spin_until([&] { return !pill_shown(); }, 5s)) << "the pill stayed up";
  EXPECT_TRUE(spin_until([&] { return clipboard_text() == OLD_CLIPBOARD; }, 5s))
      << "the clipboard holds \"" << clipboard_text() << "\"";

  const auto records = uploads(d.uploads_folder());
  ASSERT_EQ(records.size(), sent + 1);
  expect_recording_of(records.back(), dictated.held);
  EXPECT_EQ(records.back()["fields"]["save_history"], "1");

  // The two rows are written one after the other: wait for the second as well.
  EXPECT_TRUE(testing::wait_until([&] { return rows_of("dictation_stats") == dictations + 1; }));
  EXPECT_TRUE(testing::wait_until([&] { return rows_of("transcriptions") == transcriptions + 1; }));
  EXPECT_EQ(rows_of("dictation_stats"), dictations + 1);
  EXPECT_EQ(latest_transcript(), TRANSCRIPT);
}

TEST_F(EndToEnd, ADoubleTapDictatesHandsFreeUntilTheNextDoubleTap) {
  d.field->clear();
  const std::size_t sent = uploads(d.uploads_folder()).size();
  const auto start = Clock::now();
  tap(CONTROL_R);
  spin_for(80ms);
  tap(CONTROL_R);
  ASSERT_TRUE(spin_until([&] { return pill_shown(); }, 5s)) << d.program->log();
  d.microphone->say(d.phrase);
  EXPECT_TRUE(spin_until([&] { return !d.microphone->speaking(); }, 30s));
  spin_for(300ms);
  EXPECT_TRUE(pill_shown()) << "hands-free recording ended on its own";
  EXPECT_EQ(d.field->text(), "");

  tap(CONTROL_R);
  spin_for(80ms);
  tap(CONTROL_R);
  Held held{.sent = std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  EXPECT_TRUE(spin_until([&] { return !pill_shown(); }, 20s)) << "the pill stays";
  held.taken = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  ASSERT_TRUE(spin_until([&] { return d.field->text() == TRANSCRIPT; }, 20s))
      << "the field holds \"" << d.field->text() << "\"\n"
      << d.program->log();
  const auto records = uploads(d.uploads_folder());
  ASSERT_EQ(records.size(), sent + 1);
  expect_recording_of(records.back(), held);
}

TEST_F(EndToEnd, EscapeCancelsTheRecordingAndNothingIsSent) {
  d.field->clear();
  const std::size_t sent = uploads(d.uploads_folder()).size();
  const int dictations = rows_of("dictation_stats");
  press(CONTROL_R);
  ASSERT_TRUE(spin_until([&] { return pill_shown(); }, 5s));
  d.microphone->say(d.words);
  spin_for(700ms);
  tap(ESCAPE);
  EXPECT_TRUE(spin_until([&] { return !pill_shown(); }, 5s)) << "the pill stayed up";
  spin_for(500ms);
  release(CONTROL_R);
  d.microphone->fall_silent();
  spin_for(2s);  // time enough for an upload that should not come

  EXPECT_EQ(uploads(d.uploads_folder()).size(), sent);
  EXPECT_EQ(d.field->text(), "");
  EXPECT_EQ(rows_of("dictation_stats"), dictations);
  EXPECT_THAT(d.program->log(), ::testing::HasSubstr("recording cancelled: "));
}

TEST_F(EndToEnd, TenDictationsFromReleaseToText) {
  std::vector<milliseconds> times;
  for (int i = 0; i < 10; ++i) {
    const Dictated dictated = hold_and_say(d.words);
    ASSERT_TRUE(dictated.release_to_text)
        << "dictation " << i + 1 << ": the field holds \"" << d.field->text() << "\"\n"
        << d.program->log();
    times.push_back(*dictated.release_to_text);
    ASSERT_TRUE(spin_until([&] { return !pill_shown(); }, 5s));
    spin_for(500ms);  // the clipboard is back before the next one
  }
  std::sort(times.begin(), times.end());
  const auto median = (times[4] + times[5]) / 2;
  std::string line =
      fmt::format("key release to text, 10 dictations: median {} ms (", median.count());
  for (std::size_t i = 0; i < times.size(); ++i) {
    line += fmt::format("{}{}", i == 0 ? "" : ", ", times[i].count());
  }
  line += " ms)\n";
  std::filesystem::create_directories(ARTIFACTS);
  std::ofstream(ARTIFACTS / "release-to-text.txt") << line;
  std::cout << line;
  RecordProperty("release_to_text_median_ms", static_cast<int>(median.count()));
}

// The user speaks on as soon as the text appears: the press comes while the paste still waits to
// put the old clipboard text back, starts the next recording, and the old text comes back while
// that recording runs.
TEST_F(EndToEnd, APressAsSoonAsTheTextLandsStartsTheNextDictation) {
  const std::size_t sent = uploads(d.uploads_folder()).size();
  ASSERT_TRUE(hold_and_say(d.words).release_to_text) << d.program->log();
  bool restored_while_recording = false;
  const Dictated next = hold_and_say(d.words, [&] {
    restored_while_recording = spin_until([&] { return clipboard_text() == OLD_CLIPBOARD; }, 5s);
  });
  ASSERT_TRUE(next.release_to_text) << "the field holds \"" << d.field->text() << "\"\n"
                                    << d.program->log();
  EXPECT_TRUE(restored_while_recording) << "the clipboard holds \"" << clipboard_text() << "\"";
  const auto records = uploads(d.uploads_folder());
  ASSERT_EQ(records.size(), sent + 2);
  expect_recording_of(records.back(), next.held);
  EXPECT_TRUE(spin_until([&] { return clipboard_text() == OLD_CLIPBOARD; }, 5s))
      << "the clipboard holds \"" << clipboard_text() << "\"";
}

TEST_F(EndToEnd, TheHistoryTabListsTheDictations) {
  ASSERT_GT(rows_of("transcriptions"), 0);
  d.show_settings();
  spin_for(1s);
  // The sidebar's third tab, "History".
  const auto [x, y, width, height] = d.x->geometry(d.settings);
  d.x->click(x + 50, y + 146);
  spin_for(1500ms);
  EXPECT_TRUE(testing::screenshot(ARTIFACTS / "history-tab.png", std::array{x, y, width, height}));
}

// Last, as it ends the program: at the end of the session the program still holds the clipboard
// it put back; the desktop's clipboard manager takes it over, so what the user copied outlives
// the program.
TEST_F(EndToEnd, AtTheSessionsEndTheClipboardGoesToTheClipboardManager) {
  testing::ClipboardManager manager;
  ASSERT_TRUE(manager.running()) << manager.log();
  ASSERT_TRUE(hold_and_say(d.words).release_to_text) << d.program->log();
  ASSERT_TRUE(spin_until([&] { return clipboard_text() == OLD_CLIPBOARD; }, 5s));
  ::kill(d.program->pid(), SIGTERM);
  EXPECT_EQ(d.program->exit_code(20s), 0) << d.program->log();
  EXPECT_THAT(d.program->log(),
              ::testing::HasSubstr("the clipboard manager keeps the clipboard's text"));
  EXPECT_EQ(clipboard_text(), OLD_CLIPBOARD);
}

// The session ends (twice asked) just as the text lands, while the transcript is still on the
// clipboard for the paste: the user's text is put back first, and that is what the clipboard
// manager keeps. On a program started anew, as the one before has ended.
TEST_F(EndToEnd, QuittingWhileThePasteWaitsHandsTheUsersTextToTheClipboardManager) {
  d.program.reset();  // when this test runs alone
  d.program = d.start_program();
  // This process holds the clipboard and the field's selection: it answers while it waits.
  const auto started = [&] {
    const std::string log = d.program->log();
    return log.find(PILL_LOADED) != std::string::npos &&
           log.find(HOOK_SERVING) != std::string::npos;
  };
  ASSERT_TRUE(spin_until(started, 60s)) << d.program->log();
  const auto pill = d.x->window_of(d.program->pid(), "Orvane recording");
  ASSERT_TRUE(pill);
  d.pill = *pill;
  d.field->focus();
  testing::ClipboardManager manager;
  ASSERT_TRUE(manager.running()) << manager.log();
  ASSERT_TRUE(hold_and_say(d.words).release_to_text) << d.program->log();
  ::kill(d.program->pid(), SIGTERM);
  ::kill(d.program->pid(), SIGTERM);
  EXPECT_EQ(d.program->exit_code(20s), 0) << d.program->log();
  EXPECT_THAT(d.program->log(),
              ::testing::HasSubstr("the clipboard manager keeps the clipboard's text"));
  EXPECT_EQ(clipboard_text(), OLD_CLIPBOARD);
}

}  // namespace
}  // namespace orvane
