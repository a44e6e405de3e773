/*
 * Gives integration tests helpers for a private X desktop session. External tools (secret-tool,
 * espeak-ng with sox, import, xclip) run as child processes through PosixProcesses. Two bounded
 * polling loops wait for a condition, one while pumping GTK's default main context and one by
 * plain sleeping. XConnection holds its own Xlib connection per instance: it queries windows,
 * selections and screen pixels, and fakes input through XTest, flushing so the server sees each
 * request at once. OtherOwner and ClipboardManager start helper programs and wait until they own
 * an X selection; TextField builds a GTK entry window and uses spin_until to see it mapped and
 * focused.
 */
#include "integration/session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "integration/program.hpp"
#include "orvane/files.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/x11_connection.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

bool in_desktop_session() {
  const char* flag = std::getenv("ORVANE_DESKTOP_SESSION");
  // Only the exact value "1" counts; an unset variable or any other value gives false.
  return flag != nullptr && std::string(flag) == "1";
}

std::optional<std::string> secret_tool(const std::vector<std::string>& args) {
  platform::linux_backend::PosixProcesses processes;
  auto ran = processes.run("secret-tool", args, {});
  // A tool that cannot start and a nonzero exit both yield nullopt; otherwise standard output is
  // returned as the tool printed it.
  if (!ran || ran->exit_code != 0) return std::nullopt;
  return ran->standard_output;
}

std::expected<void, std::string> store_without_origin(const std::string& service,
                                                      const std::string& secret) {
  // The script gets secret and service as $1 and $2 (the extra "sh" fills $0), so their contents
  // are never parsed as shell syntax.
  platform::linux_backend::PosixProcesses processes;
  // secret-tool reads the secret from standard input, which run() leaves empty, so go by sh.
  auto stored = processes.run(
      "sh",
      {"-c", R"(printf %s "$1" | secret-tool store --label=t service "$2" account api-token)", "sh",
       secret, service},
      {});
  // A failure to start reports run()'s own error; a nonzero exit reports what the pipeline wrote
  // to standard error.
  if (!stored) return std::unexpected(stored.error());
  if (stored->exit_code != 0) return std::unexpected(stored->standard_error);
  return {};
}

std::optional<std::string> keyring_token() {
  auto found = secret_tool({"lookup", "service", "io.orvane.desktop", "account", "api-token"});
  // An empty lookup result counts as no token, the same as a failed lookup.
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::string spoken_words(const std::filesystem::path& folder, std::string_view words) {
  platform::linux_backend::PosixProcesses processes;
  const auto wav = folder / "speech.wav";
  const auto raw = folder / "speech.raw";
  // espeak-ng writes a WAV file, then sox rewrites it as headerless 16 kHz, signed 16-bit,
  // single-channel samples.
  auto spoken = processes.run("espeak-ng", {"-w", wav.string(), std::string(words)}, {});
  EXPECT_TRUE(spoken && spoken->exit_code == 0);
  auto converted = processes.run("sox",
                                 {wav.string(), "-t", "raw", "-r", "16000", "-e", "signed", "-b",
                                  "16", "-c", "1", raw.string()},
                                 {});
  EXPECT_TRUE(converted && converted->exit_code == 0);
  // A failed step marks the test failed but goes on; an unreadable raw file then gives an empty
  // string.
  return files::read_file(raw).value_or("");
}

bool screenshot(const std::filesystem::path& file, const std::optional<std::array<int, 4>>& area) {
  std::error_code error;
  // Errors making the folder are ignored; if it is still missing, import fails and false is
  // returned.
  std::filesystem::create_directories(file.parent_path(), error);
  std::vector<std::string> args{"-window", "root"};
  if (area) {
    const auto [x, y, width, height] = *area;
    // import's crop geometry is WIDTHxHEIGHT+X+Y, so area {10, 20, 300, 40} becomes
    // "300x40+10+20".
    args.insert(args.end(), {"-crop", fmt::format("{}x{}+{}+{}", width, height, x, y)});
  }
  args.push_back(file.string());
  platform::linux_backend::PosixProcesses processes;
  auto taken = processes.run("import", args, {});
  return taken && taken->exit_code == 0;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // done is checked before the deadline, so a condition already true returns at once even with a
  // zero bound.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The context is iterated without blocking; only when it had nothing to dispatch does the loop
    // sleep 2 ms, so pending GTK work runs back to back.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Only sleeps between checks: no GTK events are dispatched here, so a condition that needs this
  // process's main loop never turns true.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {
  // DISPLAY selects the server; nothing in the class works without a connection, so failure
  // throws.
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
}

XConnection::~XConnection() {
  XCloseDisplay(display_);
}

namespace {

// The property name is interned on each call, creating the atom if the server lacks it.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type) {
  return platform::linux_backend::long_property(display, window, XInternAtom(display, name, False),
                                                type);
}

}  // namespace

std::optional<Window> XConnection::window_of(long pid, const std::string& name) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  // Only direct children of the root are checked, so a window nested below a frame is not found
  // here; client_of reads the window manager's list instead.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
    return found;
  }
  for (unsigned int i = 0; i < count && !found; ++i) {
    const auto pids = long_property(display_, children[i], "_NET_WM_PID", XA_CARDINAL);
    // Windows without _NET_WM_PID are skipped; only the property's first value is compared.
    if (pids.empty() || static_cast<long>(pids[0]) != pid) continue;
    char* title = nullptr;
    if (XFetchName(display_, children[i], &title) && title != nullptr) {
      // The title must match exactly; the loop condition stops at the first match.
      if (name == title) found = children[i];
      XFree(title);
    }
  }
  // The children array from XQueryTree is the caller's to free.
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Window> XConnection::client_of(long pid) {
  for (unsigned long client :
       long_property(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto pids = long_property(display_, client, "_NET_WM_PID", XA_CARDINAL);
    if (!pids.empty() && static_cast<long>(pids[0]) == pid) return client;
  }
  return std::nullopt;
}

std::string XConnection::title(Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // At most 4096 32-bit units (16 KiB) are read, asking for UTF8_STRING; a missing property gives
  // an empty title.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 4096,
                         False, XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 8) {
    // With format 8, count is a byte count, so exactly that many bytes are taken and no terminator
    // is needed.
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

bool XConnection::mapped(Window window) {
  XWindowAttributes attributes;
  // IsViewable needs the window and all its ancestors mapped; a window mapped under an unmapped
  // parent counts as not mapped.
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<std::string> XConnection::net_wm_state(Window window) {
  std::vector<std::string> names;
  for (unsigned long atom : long_property(display_, window, "_NET_WM_STATE", XA_ATOM)) {
    char* name = XGetAtomName(display_, atom);
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

std::optional<bool> XConnection::accepts_input(Window window) {
  XWMHints* hints = XGetWMHints(display_, window);
  // No WM_HINTS at all and hints without the InputHint flag both give nullopt; the input field is
  // read only when the flag marks it valid.
  if (hints == nullptr) return std::nullopt;
  std::optional<bool> input;
  if (hints->flags & InputHint) input = hints->input != False;
  XFree(hints);
  return input;
}

int XConnection::input_rectangles(Window window) {
  int count = 0;
  int ordering = 0;
  // Only the count is kept; the rectangle array is the caller's and is freed at once.
  XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return count;
}

std::array<int, 4> XConnection::geometry(Window window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  // XWindowAttributes gives x and y relative to the parent, so the window's origin is translated
  // to root coordinates instead.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

std::vector<std::uint32_t> XConnection::screen_pixels(const std::array<int, 4>& area) {
  const auto [x, y, width, height] = area;
  std::vector<std::uint32_t> pixels;
  // Empty or negative sizes return an empty vector without asking the server; a null image does
  // too.
  if (width <= 0 || height <= 0) return pixels;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  // A true-colour channel of the pixel, scaled to 8 bits.
  const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
    if (mask == 0) return 0;
    // The mask's lowest set bit gives the shift, and the shifted mask the channel's maximum: a red
    // mask 0xF800 gives shift 11 and top 31, so 31 maps to 255 and 16 to 16*255/31 = 131.
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / top);
  };
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      // Pixels go row by row, each packed as 0xRRGGBB with the top byte zero, so a point's index
      // is row*width+column.
      pixels.push_back(channel(pixel, image->red_mask) << 16 |
                       channel(pixel, image->green_mask) << 8 | channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return pixels;
}

void XConnection::request_close(Window window) {
  // The event follows the WM_DELETE_WINDOW protocol: type WM_PROTOCOLS, format 32, first long the
  // WM_DELETE_WINDOW atom, second a timestamp; an empty event mask delivers it to the window's
  // creator.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

Window x_window_of(GtkWidget* widget) {
  // Goes through the top level, so any child widget gives its toplevel's id; gtk_widget_get_window
  // stays null until that top level is realized.
  return GDK_WINDOW_XID(gtk_widget_get_window(gtk_widget_get_toplevel(widget)));
}

void XConnection::fake_key(unsigned keycode, bool down) {
  // XTest requests sit in Xlib's buffer until flushed, so the flush makes the key take effect now.
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  XFlush(display_);
}

void XConnection::focus(Window window) {
  // RevertToParent moves the focus to the parent if the window becomes unviewable.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XFlush(display_);
}

Window XConnection::clipboard_owner() {
  return selection_owner("CLIPBOARD");
}

Window XConnection::selection_owner(const char* selection) {
  return XGetSelectionOwner(display_, XInternAtom(display_, selection, False));
}

std::string xclip_out(const std::string& target, const std::string& selection) {
  platform::linux_backend::PosixProcesses processes;
  auto out = processes.run("xclip", {"-o", "-selection", selection, "-t", target}, {});
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? out->standard_output : "";
}

OtherOwner::OtherOwner(const std::string& text, int loops, const std::string& selection) {
  const auto file = dir_ / "text";
  // xclip reads the text from this file; binary mode writes it unchanged.
  std::ofstream(file, std::ios::binary) << text;
  XConnection x;
  // Any value other than "primary" is watched as CLIPBOARD.
  const std::string name = selection == "primary" ? "PRIMARY" : "CLIPBOARD";
  // The previous owner is noted so the wait below needs a new owner, not one left from earlier.
  const Window before = x.selection_owner(name.c_str());
  xclip_ = std::make_unique<Program>(
      "/usr/bin/xclip", dir_ / "xclip.log", std::map<std::string, std::string>{},
      std::vector<std::string>{"-quiet", "-i", "-selection", selection, "-loops",
                               std::to_string(loops), file.string()});
  EXPECT_TRUE(xclip_->started());
  EXPECT_TRUE(wait_until([&] {
    const auto owner = x.selection_owner(name.c_str());
    return owner != 0 && owner != before;
  })) << "xclip never owned the "
      << selection;
}

OtherOwner::~OtherOwner() = default;

bool OtherOwner::ended() {
  // Polls with a zero wait: true only once xclip has exited, for instance after serving its loops.
  return xclip_->exit_code(0ms).has_value();
}

ClipboardManager::ClipboardManager() {
  // The session bus starts nothing on demand: the daemon's settings store is started here.
  store_ = std::make_unique<Program>("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd",
                                     dir_ / "xfconfd.log", std::map<std::string, std::string>{});
  // The store is started first, since the daemon reads its settings from it.
  daemon_ = std::make_unique<Program>("/usr/bin/xfsettingsd", dir_ / "xfsettingsd.log",
                                      std::map<std::string, std::string>{},
                                      std::vector<std::string>{"--disable-wm-check"});
  XConnection x;
  // The daemon takes CLIPBOARD_MANAGER once ready; running_ records whether that happened within
  // 10 s, and the constructor returns either way.
  running_ = wait_until([&] { return x.selection_owner("CLIPBOARD_MANAGER") != 0; }, 10s);
}

// GTK grabs the server whenever it sees a settings manager (as this daemon is one) come or go,
// and then takes Xlib's lock, which another thread of this process holds while it connects to
// the server, waiting for the grab to end: the two would wait for each other. So this process's
// GTK sees the daemon's end here, on the thread that runs it, while nothing else connects.
ClipboardManager::~ClipboardManager() {
  // The daemon stops first; its settings selection is named per screen, so screen 0 gives
  // _XSETTINGS_S0, and the wait below needs it released.
  daemon_.reset();
  GdkDisplay* display = gdk_display_get_default();
  // Without a GDK display this process never opened GTK, so there is nothing to drain.
  if (display == nullptr) return;
  XConnection x;
  const std::string manager = fmt::format("_XSETTINGS_S{}", DefaultScreen(x.display()));
  EXPECT_TRUE(wait_until([&] { return x.selection_owner(manager.c_str()) == 0; }, 10s));
  // XSync on GDK's own connection brings in the server's events about the daemon's end, and the
  // loop lets GTK handle all of them now.
  XSync(gdk_x11_display_get_xdisplay(display), False);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::string ClipboardManager::log() const {
  return files::read_file(dir_ / "xfsettingsd.log").value_or("");
}

void XConnection::drop_clipboard() {
  // Setting the owner to None clears CLIPBOARD whoever holds it, and the holder gets a
  // SelectionClear; XSync waits until the server has applied it.
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), None, CurrentTime);
  XSync(display_, False);
}

void XConnection::warp_pointer(int x, int y) {
  // With no source window and the root as destination, x and y are absolute root coordinates.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XFlush(display_);
}

void XConnection::click(int x, int y) {
  // Screen -1 means the current screen; moving first makes the press and release land at (x, y).
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
}

TextField::TextField() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry_ = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window_), entry_);
  gtk_window_move(GTK_WINDOW(window_), 100, 100);
  gtk_widget_show_all(window_);
  // Waits for GTK's own mapped flag; focus() then also waits for the server to show the window.
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window_); }));
  focus();
}

TextField::~TextField() {
  // Destroying the top level also destroys the entry it contains.
  gtk_widget_destroy(window_);
}

void TextField::focus() {
  XConnection x;
  const auto window = x_window_of(window_);
  EXPECT_TRUE(spin_until([&] { return x.mapped(window); }));
  // Focus is set through X first, since with no window manager nothing else activates the window.
  x.focus(window);
  gtk_widget_grab_focus(entry_);
  // gtk_window_is_active turns true only after GTK handles the resulting focus events, hence the
  // spin.
  EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }))
      << "the field never got the keyboard focus";
}

std::string TextField::text() const {
  // The entry keeps its text buffer, so it is copied into a string.
  return gtk_entry_get_text(GTK_ENTRY(entry_));
}

void TextField::clear() {
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
}

}  // namespace orvane::testing
