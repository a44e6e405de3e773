// The paste into programs nobody here wrote, on a desktop with a window manager (terminals take
// keys only from a focused window): terminal emulators running `cat > file`, each pasting with
// its own key from its own selection, Chromium's text area and a GTK field with Ctrl+V. What
// arrives must be the transcript byte for byte, and every selection the paste touched must hold
// what it held before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/state.hpp"
#include "controller/paste.hpp"
#include "integration/program.hpp"
#include "integration/session.hpp"
#include "orvane/files.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_focused_window.hpp"
#include "platform/linux/xtest_key_synthesis.hpp"
#include "support.hpp"

namespace orvane::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using orvane::testing::OtherOwner;
using orvane::testing::Program;
using orvane::testing::spin_until;
using orvane::testing::wait_until;
using orvane::testing::xclip_out;
using orvane::testing::XConnection;

constexpr std::string_view TRANSCRIPT =
    "Gr\u00fc\u00dfe, caf\u00e9 \u2014 \u65e5\u672c\u8a9e \U0001f389";
constexpr std::string_view OLD_CLIPBOARD = "copied before";
constexpr std::string_view OLD_PRIMARY = "selected before";
constexpr unsigned RETURN = 36;  // evdev keycode

const std::map<std::string, std::string> UTF8_LOCALE{{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};

// One window manager for the suite; the other suites run without one.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!orvane::testing::in_desktop_session()) return;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dir_ = new orvane::testing::TempDir;
    window_manager_ = new Program("/usr/bin/openbox", dir_->path() / "openbox.log", {});
    XConnection x;
    ASSERT_TRUE(wait_until([&] { return x.selection_owner("WM_S0") != 0; }))
        << window_manager_->log();
  }
  static void TearDownTestSuite() {
    delete window_manager_;
    window_manager_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ORVANE_REQUIRE_SESSION(); }

  // The paste as the program makes it, with the real clipboard, keys and focus; this thread runs
  // the GTK loop meanwhile (for the test's own field). What it pasted with.
  PasteTarget paste(const std::string& text) {
    XTestKeySynthesis keys;
    X11FocusedWindow focus;
    auto target = focus.paste_target();
    EXPECT_TRUE(target) << target.error();
    auto hotkey = std::make_shared<state::SharedHotkeyState>(
        HotkeyState(*parse_shortcut("ControlRight"), min_hold_from_millis(300)));
    auto paused = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::expected<void, std::string>> result;
    std::atomic<bool> done = false;  // set after `result`, which is read once the thread is joined
    std::thread paster([&] {
      result = controller::paste_text_task(
          {.clipboard = &clipboard_, .key_synthesis = &keys, .focused_window = &focus}, text,
          hotkey, paused, /*restore_clipboard=*/true);
      done = true;
    });
    spin_until([&] { return done.load(); }, 10s);
    paster.join();
    EXPECT_TRUE(result && *result) << (result && !*result ? result->error() : "no result");
    return target.value_or(PasteTarget{});
  }

  // Both selections hold what they held before the paste.
  static void expect_selections_restored() {
    EXPECT_TRUE(wait_until([] { return xclip_out() == OLD_CLIPBOARD; }, 2s))
        << "the clipboard holds \"" << xclip_out() << "\"";
    EXPECT_TRUE(wait_until([] { return xclip_out("UTF8_STRING", "primary") == OLD_PRIMARY; }, 2s))
        << "PRIMARY holds \"" << xclip_out("UTF8_STRING", "primary") << "\"";
  }

  static void keep_screenshot(const std::string& name) {
    if (const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR")) {
      (void)orvane::testing::screenshot(std::filesystem::path(artifacts) / "paste" /
                                        (name + ".png"));
    }
  }

  static inline orvane::testing::TempDir* dir_ = nullptr;
  static inline Program* window_manager_ = nullptr;
  // Outlives each paste, as the program's does.
  X11Clipboard clipboard_;
};

TEST_F(Desktop, TerminalsGetTheTranscriptWithTheirOwnPasteKey) {
  struct Case {
    std::string name;
    std::vector<std::string> command;  // before the shell that runs cat
    PasteKeys keys;
    std::vector<Selection> selections;
    std::string copy_as = {};   // run a copy of the program under this name: a terminal unknown
    bool one_argument = false;  // the shell's command line as one argument (termit takes options
                                // from what follows its own)
  };
  const Case cases[] = {
      {"xterm", {"xterm", "-e"}, PasteKeys::ShiftInsert, {Selection::Primary}},
      {"xfce4-terminal",
       {"xfce4-terminal", "--disable-server", "-x"},
       PasteKeys::ControlShiftV,
       {Selection::Clipboard}},
      {"urxvt", {"urxvt", "-e"}, PasteKeys::ShiftInsert, {Selection::Primary}},
      // Its windows carry no WM_CLASS; Shift+Insert reads CLIPBOARD there.
      {"termit", {"termit", "-e"}, PasteKeys::ShiftInsert, {Selection::Clipboard}, "", true},
      // A class of the user's own, or another terminal's: the program is still xterm.
      {"xterm-class-foo",
       {"xterm", "-class", "Foo", "-e"},
       PasteKeys::ShiftInsert,
       {Selection::Primary}},
      {"xterm-class-xfce4-terminal",
       {"xterm", "-class", "Xfce4-terminal", "-e"},
       PasteKeys::ShiftInsert,
       {Selection::Primary}},
      // Terminals known to nobody here: one reads PRIMARY, the other CLIPBOARD.
      {"unknown-xterm",
       {"xterm", "-class", "Foo", "-e"},
       PasteKeys::ShiftInsert,
       {Selection::Clipboard, Selection::Primary},
       "footerm"},
      {"unknown-termit",
       {"termit", "--name=foo", "--class=Foo", "-e"},
       PasteKeys::ShiftInsert,
       {Selection::Clipboard, Selection::Primary},
       "barterm",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherOwner clipboard(std::string(OLD_CLIPBOARD), 10);
    OtherOwner primary(std::string(OLD_PRIMARY), 10, "primary");
    const auto file = dir_->path() / (c.name + ".txt");
    std::filesystem::path executable = "/usr/bin/" + c.command[0];
    if (!c.copy_as.empty()) {
      const auto copy = dir_->path() / c.copy_as;
      std::filesystem::copy_file(executable, copy,
                                 std::filesystem::copy_options::overwrite_existing);
      executable = copy;
    }
    std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    const std::string cat = "exec cat > '" + file.string() + "'";
    if (c.one_argument) {
      args.push_back("sh -c \"" + cat + "\"");
    } else {
      args.insert(args.end(), {"sh", "-c", cat});
    }
    Program terminal(executable, dir_->path() / (c.name + ".log"), UTF8_LOCALE, args);
    // cat runs once its file exists; the window has the focus once the window manager gave it.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); })) << terminal.log();
    XConnection x;
    ASSERT_TRUE(wait_until([&] {
      return x.client_of(terminal.pid()) &&
             X11FocusedWindow().paste_target().value_or(PasteTarget{}).keys == c.keys;
    })) << "the terminal never had the focus";

    const PasteTarget target = paste(std::string(TRANSCRIPT));
    EXPECT_EQ(target.keys, c.keys) << target.window_class;
    EXPECT_EQ(target.selections, c.selections) << target.window_class;
    x.fake_key(RETURN, true);
    x.fake_key(RETURN, false);
    ASSERT_TRUE(wait_until([&] { return files::read_file(file).value_or("").ends_with('\n'); }, 5s))
        << "cat got \"" << files::read_file(file).value_or("") << "\"";
    EXPECT_EQ(files::read_file(file), std::string(TRANSCRIPT) + "\n");
    keep_screenshot(c.name);
    std::cout << fmt::format("{} ({}, {}): {} from {}, {} bytes arrived\n", c.name,
                             target.window_class, target.program, describe(target.keys),
                             describe(target.selections),
                             files::read_file(file).value_or("").size());
    expect_selections_restored();
  }
}

// Everything else keeps Ctrl+V from the clipboard: a browser's text area and a GTK field.
TEST_F(Desktop, OtherProgramsStillPasteWithCtrlV) {
  OtherOwner clipboard(std::string(OLD_CLIPBOARD), 10);
  OtherOwner primary(std::string(OLD_PRIMARY), 10, "primary");
  XConnection x;
  {
    // The page shows what its text area holds in its title, which the window carries.
    const auto page = dir_->path() / "textarea.html";
    std::ofstream(page) << "<!doctype html><meta charset=utf-8><title>loading</title>"
                           "<textarea autofocus oninput=\"document.title = 'got:' + this.value\">"
                           "</textarea><script>onload = () => document.title = 'ready';</script>";
    // Ended by a signal, the browser leaves the folder of its singleton socket and cookie below
    // TMPDIR, which its profile links to; they go once the browser has (the folder only if that
    // leaves it empty).
    const auto profile = dir_->path() / "chromium";
    struct SocketFolderRemover {
      std::filesystem::path link;
      ~SocketFolderRemover() {
        std::error_code ignored;
        const auto socket = std::filesystem::read_symlink(link, ignored);
        if (socket.empty()) return;
        std::filesystem::remove(socket, ignored);
        std::filesystem::remove(socket.parent_path() / "SingletonCookie", ignored);
        std::filesystem::remove(socket.parent_path(), ignored);
      }
    } socket_folder{profile / "SingletonSocket"};
    Program browser("/usr/bin/chromium", dir_->path() / "chromium.log", UTF8_LOCALE,
                    {"--no-sandbox", "--no-first-run", "--disable-gpu", "--password-store=basic",
                     "--user-data-dir=" + profile.string(), "--app=file://" + page.string()});
    std::optional<orvane::testing::Window> window;
    ASSERT_TRUE(wait_until([&] {
      window = x.client_of(browser.pid());
      return window && x.title(*window) == "ready";
    })) << browser.log();
    ASSERT_TRUE(wait_until([&] {
      return X11FocusedWindow().paste_target().value_or(PasteTarget{}).window_class != "";
    }));
    const PasteTarget target = paste(std::string(TRANSCRIPT));
    EXPECT_EQ(target.keys, PasteKeys::ControlV) << target.window_class;
    EXPECT_TRUE(wait_until([&] { return x.title(*window) == "got:" + std::string(TRANSCRIPT); }))
        << x.title(*window);
    keep_screenshot("chromium");
    std::cout << fmt::format("chromium ({}): {}, title \"{}\"\n", target.window_class,
                             describe(target.keys), x.title(*window));
    expect_selections_restored();
  }
  {
    orvane::testing::TextField field;
    const PasteTarget target = paste(std::string(TRANSCRIPT));
    EXPECT_EQ(target.keys, PasteKeys::ControlV) << target.window_class;
    EXPECT_TRUE(spin_until([&] { return field.text() == TRANSCRIPT; }, 5s)) << field.text();
    keep_screenshot("gtk-field");
    std::cout << fmt::format("GTK field ({}): {}\n", target.window_class, describe(target.keys));
    expect_selections_restored();
  }
}

}  // namespace
}  // namespace orvane::platform::linux_backend
