// What the integration tests share: the guard that they run inside scripts/desktop-session,
// bounded waits on the GTK main loop, and looks at X windows from outside the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

typedef struct _XDisplay Display;
typedef struct _GtkWidget GtkWidget;

namespace orvane::testing {

using Window = unsigned long;  // an X window id

// Skips the test outside a private desktop session: it would use the caller's own display and
// keyring otherwise.
#define ORVANE_REQUIRE_SESSION()                                  \
  do {                                                            \
    if (!::orvane::testing::in_desktop_session()) {               \
      GTEST_SKIP() << "runs only inside scripts/desktop-session"; \
    }                                                             \
  } while (false)

bool in_desktop_session();

// The X window of a realized GTK widget's top level.
Window x_window_of(GtkWidget* widget);

// What secret-tool prints for `args`; none when it fails.
std::optional<std::string> secret_tool(const std::vector<std::string>& args);

// Stores `secret` under `service` and the account "api-token" as another client (or a version
// that kept no origin) does: without an origin.
std::expected<void, std::string> store_without_origin(const std::string& service,
                                                      const std::string& secret);

// What another client of the Secret Service finds under the program's token entry.
std::optional<std::string> keyring_token();

// Words spoken now with espeak-ng, as the session's microphone takes them: 16 kHz mono signed
// 16-bit samples. `folder` holds the files made on the way.
std::string spoken_words(const std::filesystem::path& folder, std::string_view words);

// A picture of the screen, or of `area` (x, y, width, height) of it, as a PNG file; false when
// none could be taken.
bool screenshot(const std::filesystem::path& file,
                const std::optional<std::array<int, 4>>& area = std::nullopt);

// Runs the GTK main loop until `done` or the bound; false on the bound.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

// Waits for `done` without a main loop of its own (for the tests of other processes).
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

// A connection of its own to the session's X server.
class XConnection {
 public:
  XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  Display* display() const { return display_; }

  // Top-level windows whose _NET_WM_PID is `pid`, by their WM_NAME.
  std::optional<Window> window_of(long pid, const std::string& name);
  // Under a window manager: the first of its client windows whose _NET_WM_PID is `pid`.
  std::optional<Window> client_of(long pid);
  // _NET_WM_NAME, UTF-8.
  std::string title(Window window);
  bool mapped(Window window);
  std::vector<std::string> net_wm_state(Window window);
  // The WM_HINTS input field; none when the hint is not set.
  std::optional<bool> accepts_input(Window window);
  // The rectangles of the input shape: 0 when no click can land on the window.
  int input_rectangles(Window window);
  // x, y, width, height in root coordinates.
  std::array<int, 4> geometry(Window window);
  // What the screen shows in `area` (x, y, width, height): 0xRRGGBB pixels, row by row; none
  // when the area is not on the screen.
  std::vector<std::uint32_t> screen_pixels(const std::array<int, 4>& area);
  // What a window manager sends when the user closes the window.
  void request_close(Window window);
  void warp_pointer(int x, int y);
  // The first mouse button pressed and released at a point of the screen, through XTest.
  void click(int x, int y);
  // A key of the keyboard (an X keycode) pressed or released through XTest.
  void fake_key(unsigned keycode, bool down);
  // Gives the keyboard focus to the window, as a window manager would.
  void focus(Window window);
  // None (0) when nobody owns the CLIPBOARD selection.
  Window clipboard_owner();
  Window selection_owner(const char* selection);
  void drop_clipboard();

 private:
  Display* display_;
};

class Program;

// What another program reads from a selection ("clipboard" or "primary") in `target`, by xclip.
std::string xclip_out(const std::string& target = "UTF8_STRING",
                      const std::string& selection = "clipboard");

// Another program owning a selection ("clipboard" or "primary") with a text until it has served
// `loops` requests: xclip in the foreground, a child of this test, ended with the test.
class OtherOwner {
 public:
  OtherOwner(const std::string& text, int loops, const std::string& selection = "clipboard");
  OtherOwner(const OtherOwner&) = delete;
  OtherOwner& operator=(const OtherOwner&) = delete;
  ~OtherOwner();
  bool ended();

 private:
  TempDir dir_;
  std::unique_ptr<Program> xclip_;
};

// The clipboard manager of a desktop: Xfce's settings daemon (with the settings store it needs),
// which takes a leaving program's clipboard by the CLIPBOARD_MANAGER convention. It runs until
// dropped. While it runs, GTK in this process must not run on the main thread while another
// thread connects to the server (see the destructor).
class ClipboardManager {
 public:
  ClipboardManager();
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;
  ~ClipboardManager();

  // It owns CLIPBOARD_MANAGER.
  bool running() const { return running_; }
  std::string log() const;

 private:
  TempDir dir_;
  std::unique_ptr<Program> store_;
  std::unique_ptr<Program> daemon_;  // ends before its store
  bool running_ = false;
};

// A GTK window with one text entry, focused, on the test's own main loop.
class TextField {
 public:
  TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;
  ~TextField();

  // Without a window manager the test gives the focus itself, once the server shows the window.
  void focus();
  std::string text() const;
  void clear();

 private:
  GtkWidget* window_;
  GtkWidget* entry_;
};

}  // namespace orvane::testing
