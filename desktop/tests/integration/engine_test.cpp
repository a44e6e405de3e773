// The dictation engine's Linux backends against the session's X server and PulseAudio: keys
// injected with XTest reach the hook (and still reach the focused text field), the clipboard
// owner talks to other programs' readers and writers, the paste lands text in a real GTK entry,
// and the microphone records the speech fed to the session's FIFO.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/state.hpp"
#include "audio/capture.hpp"
#include "controller/dictation.hpp"
#include "controller/paste.hpp"
#include "hotkey/hook_thread.hpp"
#include "integration/program.hpp"
#include "integration/session.hpp"
#include "orvane/audio.hpp"
#include "orvane/text.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/pulse_audio_capture.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/xinput2_hook.hpp"
#include "platform/linux/xtest_key_synthesis.hpp"
#include "support.hpp"
#include "support/test_app.hpp"

// After the test framework, whose names Xlib's macros (None, Bool) would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace orvane::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using orvane::testing::spin_until;
using orvane::testing::TextField;
using orvane::testing::wait_until;
using orvane::testing::XConnection;
using platform::HandOver;
using platform::Selection;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// X keycodes of the evdev layout.
constexpr unsigned CONTROL_L = 37;
constexpr unsigned CONTROL_R = 105;
constexpr unsigned KEY_A = 38;
constexpr unsigned KEY_B = 56;
constexpr unsigned KEYPAD_1 = 87;
constexpr unsigned SHIFT_L = 50;

constexpr std::string_view UNICODE_TEXT =
    "Gr\u00fc\u00dfe caf\u00e9 \u2014 \u65e5\u672c \U0001f389";

// Keys pressed as a user would, through the XTest extension.
class Keyboard {
 public:
  void down(unsigned keycode) { send(keycode, true); }
  void up(unsigned keycode) { send(keycode, false); }
  void tap(unsigned keycode) {
    down(keycode);
    up(keycode);
  }

 private:
  void send(unsigned keycode, bool pressed) { x_.fake_key(keycode, pressed); }
  XConnection x_;
};

// Runs an XInput2 hook on a thread of its own and records what it reports.
class RecordingHook {
 public:
  RecordingHook() {
    thread_ = std::thread([this] {
      result_ = hook_.run([this](const InputEvent& event) {
        const auto* key = std::get_if<KeyEvent>(&event);
        std::lock_guard lock(mutex_);
        if (key != nullptr) {
          keys_.push_back(*key);
        } else {
          ++mouse_events_;
        }
      });
    });
    // Ready once it reports a key: until then an injected key may come before its selection.
    Keyboard keyboard;
    EXPECT_TRUE(wait_until([&] {
      keyboard.tap(SHIFT_L);
      std::lock_guard lock(mutex_);
      return !keys_.empty();
    }));
    wait_until([] { return false; }, 100ms);  // the last taps' events arrive
    std::lock_guard lock(mutex_);
    keys_.clear();
  }
  ~RecordingHook() {
    hook_.stop();
    thread_.join();
  }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const KeyEvent& key : keys_) {
      std::string name(key_name(key.key));
      if (key.key.id() == KeyId::Other) name = fmt::format("Other({:#x})", key.key.code());
      found.push_back(fmt::format("{}{}", key.action == KeyEvent::Action::Down ? "+" : "-", name));
    }
    return found;
  }
  std::expected<void, std::string> result() const { return result_; }

  int mouse_events() {
    std::lock_guard lock(mutex_);
    return mouse_events_;
  }
  // Clicks until the hook reports the mouse (it selects the mouse after the keys), then forgets
  // those clicks.
  void wait_for_mouse(XConnection& x) {
    EXPECT_TRUE(wait_until([&] {
      x.click(5, 5);
      return mouse_events() > 0;
    }));
    wait_until([] { return false; }, 100ms);
    std::lock_guard lock(mutex_);
    mouse_events_ = 0;
  }

 private:
  XInput2Hook hook_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<KeyEvent> keys_;
  int mouse_events_ = 0;
  std::expected<void, std::string> result_;
};

class Engine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (orvane::testing::in_desktop_session()) {
      ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
  }
  void SetUp() override { ORVANE_REQUIRE_SESSION(); }
};

TEST_F(Engine, InjectedKeysReachTheHookWithTheirKeysAndStillReachTheFocusedField) {
  TextField field;
  RecordingHook hook;
  Keyboard keyboard;
  keyboard.down(CONTROL_R);
  keyboard.up(CONTROL_R);
  keyboard.tap(KEY_A);
  keyboard.tap(KEYPAD_1);
  keyboard.tap(KEY_B);
  const std::vector<std::string> expected = {
      "+ControlRight",      "-ControlRight",      "+KeyA", "-KeyA",
      "+Other(0xffffffff)", "-Other(0xffffffff)", "+KeyB", "-KeyB"};
  EXPECT_TRUE(spin_until([&] { return hook.keys().size() >= expected.size(); }, 5s));
  EXPECT_EQ(hook.keys(), expected);
  // Nothing was swallowed: the field typed what the hook saw (the keypad's 1 without NumLock
  // types nothing).
  EXPECT_TRUE(spin_until([&] { return field.text() == "ab" || field.text() == "a1b"; }, 5s))
      << field.text();
}

TEST_F(Engine, AHeldKeyIsReportedOnce) {
  RecordingHook hook;
  Keyboard keyboard;
  keyboard.down(KEY_A);
  std::this_thread::sleep_for(1s);  // held past the server's auto-repeat delay
  keyboard.up(KEY_A);
  EXPECT_TRUE(wait_until([&] { return hook.keys().size() >= 2; }, 5s));
  wait_until([] { return false; }, 100ms);
  EXPECT_THAT(hook.keys(), ElementsAre("+KeyA", "-KeyA"));
}

TEST_F(Engine, ABurstOfKeysReachesTheHookWholeAndInOrder) {
  RecordingHook hook;
  Keyboard keyboard;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {  // sent at once: the hook reads many events at a time
    const bool shift = i % 2 == 0;
    keyboard.tap(shift ? SHIFT_L : CONTROL_R);
    expected.push_back(shift ? "+ShiftLeft" : "+ControlRight");
    expected.push_back(shift ? "-ShiftLeft" : "-ControlRight");
  }
  EXPECT_TRUE(wait_until([&] { return hook.keys().size() >= expected.size(); }, 10s));
  EXPECT_EQ(hook.keys(), expected);
}

TEST_F(Engine, MouseButtonsReachTheHookButPointerMotionDoesNot) {
  RecordingHook hook;
  XConnection x;
  hook.wait_for_mouse(x);
  constexpr int CLICKS = 20;
  for (int i = 0; i < CLICKS; ++i) x.click(5 + i % 2 * 20, 5);  // a motion, a press, a release
  EXPECT_TRUE(wait_until([&] { return hook.mouse_events() >= 2 * CLICKS; }, 5s));
  wait_until([] { return false; }, 200ms);  // what else was coming has come
  EXPECT_EQ(hook.mouse_events(), 2 * CLICKS);
  EXPECT_TRUE(hook.keys().empty());
}

// The thread "keyboard-hook" on the real hook, with a shortcut of the test's, serving once made.
class HookThread {
 public:
  explicit HookThread(std::string_view shortcut)
      : hotkey(std::make_shared<state::SharedHotkeyState>(
            HotkeyState(*parse_shortcut(shortcut), min_hold_from_millis(300)))) {
    auto [tx, rx] = make_channel<controller::ControllerMessage>();
    receiver_.emplace(std::move(rx));
    thread_ = std::jthread([this, sender = std::move(tx)]() mutable {
      hotkey::keyboard_hook_thread(std::move(sender), hotkey, paused, &hook_);
    });
    // Shift is tapped until the hook is serving: a key that went down before is not seen again.
    serving = wait_until([&] {
      keyboard.down(SHIFT_L);
      std::this_thread::sleep_for(5ms);
      std::lock_guard lock(hotkey->mutex);
      const bool seen = hotkey->state.held_key_times.contains(KeyId::ShiftLeft);
      keyboard.up(SHIFT_L);
      return seen;
    });
  }
  ~HookThread() { stop(); }

  bool phase_is(std::size_t index) {
    std::lock_guard lock(hotkey->mutex);
    return hotkey->state.phase.index() == index;
  }
  // Holds `keycode` as a user would, about 400 ms; false when no recording started or ended.
  bool hold(unsigned keycode) {
    keyboard.down(keycode);
    const bool holding = wait_until([&] { return phase_is(1); });
    if (holding) std::this_thread::sleep_for(400ms);  // the user's hold, not a synchronisation
    keyboard.up(keycode);
    return holding && wait_until([&] { return phase_is(0); });
  }
  // Ends the thread; the messages it sent.
  std::vector<std::string> stop() {
    if (thread_.joinable()) {
      hook_.stop();
      thread_.join();
    }
    std::vector<std::string> messages;
    while (auto message = receiver_->recv()) messages.push_back(controller::describe(*message));
    return messages;
  }

  orvane::testing::LogCapture capture;  // before the thread, which logs
  std::shared_ptr<state::SharedHotkeyState> hotkey;
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  Keyboard keyboard;
  bool serving = false;

 private:
  XInput2Hook hook_;
  std::optional<controller::DictationReceiver> receiver_;
  std::jthread thread_;
};

TEST_F(Engine, TheHookThreadSendsStartAndStopForAHold) {
  HookThread thread("ControlRight");
  const bool held = thread.serving && thread.hold(CONTROL_R);
  const auto messages = thread.stop();
  ASSERT_TRUE(held) << fmt::format("{}",
                                   fmt::join(thread.capture.texts("orvane_lib::hotkey"), "; "));
  EXPECT_THAT(messages, ElementsAre("Start", "Stop"));
  EXPECT_THAT(thread.capture.texts("orvane_lib::hotkey"),
              ElementsAre("global keyboard hook unavailable: the hook was stopped"));
}

// ---- Clipboard -------------------------------------------------------------------------------

PosixProcesses processes;

using orvane::testing::OtherOwner;
using orvane::testing::xclip_out;

TEST_F(Engine, OtherProgramsReadOurTextInEveryForm) {
  X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(UNICODE_TEXT, Selection::Clipboard));
  EXPECT_EQ(xclip_out(), UNICODE_TEXT);
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), UNICODE_TEXT);
  EXPECT_EQ(xclip_out("STRING"),
            "Gr\xfc\xdf"
            "e caf\xe9 ? ?? ?");
  const std::string targets = xclip_out("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    EXPECT_THAT(targets, HasSubstr(target));
  }
  // GTK's reader, in this process.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), UNICODE_TEXT);
  g_free(text);
  // Still served long after set_text returned, as often as asked.
  EXPECT_EQ(xclip_out(), UNICODE_TEXT);
}

TEST_F(Engine, WeReadOtherProgramsText) {
  X11Clipboard clipboard;
  OtherOwner other(std::string(UNICODE_TEXT), 1);
  auto text = clipboard.get_text(Selection::Clipboard);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, UNICODE_TEXT);
  EXPECT_TRUE(wait_until([&] { return other.ended(); }));  // it was asked exactly once
}

TEST_F(Engine, LargeTextsGoInIncrementsBothWays) {
  std::string large;
  while (large.size() < 600'000)
    large += "line of text \u00e9\u65e5 " + std::to_string(large.size()) + "\n";
  X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(large, Selection::Clipboard));
  EXPECT_EQ(xclip_out(), large);

  OtherOwner other(large + "again", 1);
  auto text = clipboard.get_text(Selection::Clipboard);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, large + "again");
}

// Another X client, on a connection and a thread of its own, that takes a selection (CLIPBOARD
// unless told otherwise) when told to and serves its text as UTF8_STRING; it refuses every other
// form, or, when `silent`, never answers at all. Given an `announcement`, it answers in pieces
// (INCR) and announces them with these format 32 items.
class Taker {
 public:
  explicit Taker(const char* selection = "CLIPBOARD", bool silent = false,
                 std::optional<std::vector<long>> announcement = std::nullopt)
      : display_(open_display().value()), silent_(silent), announcement_(std::move(announcement)) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d, selection, False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    incr_ = XInternAtom(d, "INCR", False);
    XFlush(d);
    thread_ = std::thread([this] { serve(); });
  }
  ~Taker() {
    post([this] { stopping_ = true; });
    thread_.join();
    XDestroyWindow(display_.get(), window_);
  }

  // Returns once the server has made this client the owner.
  void take(std::string text) {
    std::promise<void> done;
    post([&] {
      text_ = std::move(text);
      XSetSelectionOwner(display_.get(), clipboard_, window_, CurrentTime);
      XSync(display_.get(), False);
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wakeup_.notify();
  }

  void serve() {
    Display* d = display_.get();
    while (!stopping_) {
      if (wait_for_events(d, &wakeup_, std::nullopt) == WaitResult::Failed) return;
      (void)wakeup_.take();
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard lock(mutex_);
          if (tasks_.empty()) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == SelectionRequest && !silent_) answer(event.xselectionrequest);
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          next_piece(event.xproperty);
        }
      }
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    const bool given = request.target == utf8_ && request.property != None;
    if (given && announcement_) {
      XSelectInput(display_.get(), request.requestor, PropertyChangeMask);
      XChangeProperty(display_.get(), request.requestor, request.property, incr_, 32,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(announcement_->data()),
                      static_cast<int>(announcement_->size()));
      piece_to_ = {request.requestor, request.property};
      sent_ = 0;
    } else if (given) {
      XChangeProperty(display_.get(), request.requestor, request.property, utf8_, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                      static_cast<int>(text_.size()));
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = given ? request.property : None;
    reply.xselection.time = request.time;
    XSendEvent(display_.get(), request.requestor, False, NoEventMask, &reply);
    XFlush(display_.get());
  }

  // The requestor has read the last piece (or the announcement): the next one, the empty one
  // that ends the answer last.
  void next_piece(const XPropertyEvent& deleted) {
    if (!piece_to_ || deleted.window != piece_to_->first || deleted.atom != piece_to_->second) {
      return;
    }
    constexpr std::size_t PIECE = 100'000;
    const std::size_t size = std::min(PIECE, text_.size() - sent_);
    XChangeProperty(display_.get(), deleted.window, deleted.atom, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data() + sent_),
                    static_cast<int>(size));
    sent_ += size;
    if (size == 0) piece_to_.reset();
    XFlush(display_.get());
  }

  DisplayPtr display_;
  const bool silent_;
  const std::optional<std::vector<long>> announcement_;
  ::Window window_ = None;
  Atom clipboard_ = None;
  Atom utf8_ = None;
  Atom incr_ = None;
  // Only the thread touches these.
  std::string text_;
  std::optional<std::pair<::Window, Atom>> piece_to_;  // the requestor's window and property
  std::size_t sent_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  Wakeup wakeup_;
  std::thread thread_;
};

// The old text a paste saves is always the current owner's: never our own copy of a text that
// another program has taken the clipboard from, however soon we ask.
TEST_F(Engine, AfterAnotherClientTookTheClipboardWeReadItsText) {
  constexpr int ROUNDS = 1000;
  X11Clipboard clipboard;
  Taker taker;
  for (const auto delay : {0ms, 1ms, 5ms}) {
    int stale = 0;
    int wrong = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      ASSERT_TRUE(clipboard.set_text(fmt::format("ours {}", round), Selection::Clipboard));
      taker.take(fmt::format("theirs {}", round));
      if (delay > 0ms) std::this_thread::sleep_for(delay);
      auto text = clipboard.get_text(Selection::Clipboard);
      ASSERT_TRUE(text) << text.error();
      if (*text == fmt::format("ours {}", round)) {
        ++stale;
      } else if (*text != fmt::format("theirs {}", round)) {
        ++wrong;
      }
    }
    RecordProperty(fmt::format("stale_after_{}ms", delay.count()), stale);
    std::cout << fmt::format("{} ms after the other client took it: {} stale of {}\n",
                             delay.count(), stale, ROUNDS);
    EXPECT_EQ(stale, 0) << "after " << delay.count() << " ms";
    EXPECT_EQ(wrong, 0) << "after " << delay.count() << " ms";
  }
}

// Another program takes the clipboard from us while we wait for the server's time to take it
// anew: what we then own is the new text, not the nothing its take left. It holds the server
// meanwhile, so its take comes first; the pause only lets our owner start waiting (too short,
// and the take is handled before, which shows nothing but fails nothing either).
TEST_F(Engine, ATakeWhileWeTakeTheClipboardLeavesUsTheNewText) {
  X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text("ours before", Selection::Clipboard));
  XConnection other;
  Display* d = other.display();
  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XGrabServer(d);
  XSync(d, False);
  std::expected<void, std::string> set;
  std::thread setting([&] { set = clipboard.set_text("ours now", Selection::Clipboard); });
  std::this_thread::sleep_for(200ms);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window, CurrentTime);
  XUngrabServer(d);
  XSync(d, False);
  setting.join();
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(xclip_out(), "ours now");
  XDestroyWindow(d, window);
}

// The clipboard managers' convention at our end: a real one keeps the text, in every form we
// have, after we are gone; without one, or with one that refuses or never answers, the text goes.
TEST_F(Engine, AtTheEndOurTextGoesToTheClipboardManager) {
  auto clipboard = std::make_unique<X11Clipboard>();
  EXPECT_EQ(clipboard->hand_over(), HandOver::NotOurs);  // nothing held yet
  ASSERT_TRUE(clipboard->set_text(UNICODE_TEXT, Selection::Clipboard));
  EXPECT_EQ(clipboard->hand_over(), HandOver::NoManager);
  {
    Taker refusing("CLIPBOARD_MANAGER");
    refusing.take("");
    EXPECT_EQ(clipboard->hand_over(), HandOver::Refused);
  }
  {
    Taker silent("CLIPBOARD_MANAGER", /*silent=*/true);
    silent.take("");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard->hand_over(), HandOver::NoAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, X11Clipboard::HAND_OVER_WAIT);
  }
  {
    orvane::testing::ClipboardManager manager;
    ASSERT_TRUE(manager.running());
    EXPECT_EQ(clipboard->hand_over(), HandOver::Kept);
    clipboard.reset();  // as the program ends
    EXPECT_NE(XConnection().clipboard_owner(), 0ul);
    EXPECT_EQ(xclip_out(), UNICODE_TEXT);
    EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), UNICODE_TEXT);
  }
}

TEST_F(Engine, AnEmptyClipboardHasNoText) {
  XConnection().drop_clipboard();
  X11Clipboard clipboard;
  auto text = clipboard.get_text(Selection::Clipboard);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::nullopt);
}

// ---- Paste -----------------------------------------------------------------------------------

// The paste with the real clipboard and key synthesis, into a focused GTK entry; this thread
// runs the entry's loop meanwhile. The clipboard outlives it, as the program's does.
std::expected<void, std::string> paste_into(TextField& field, X11Clipboard& clipboard,
                                            const std::string& text, bool restore) {
  XTestKeySynthesis keys;
  auto hotkey = std::make_shared<state::SharedHotkeyState>(
      HotkeyState(*parse_shortcut("ControlRight"), min_hold_from_millis(300)));
  auto paused = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::expected<void, std::string>> result;
  std::thread paste([&] {
    result = controller::paste_text_task({.clipboard = &clipboard, .key_synthesis = &keys}, text,
                                         hotkey, paused, restore);
  });
  EXPECT_TRUE(spin_until([&] { return field.text() == text; }, 10s)) << field.text();
  paste.join();
  EXPECT_FALSE(paused->load());
  if (!result) return std::unexpected(std::string("no result"));
  return *result;
}

TEST_F(Engine, APasteLandsInTheFocusedFieldAndTheOldTextComesBack) {
  TextField field;
  X11Clipboard clipboard;
  OtherOwner other("old clipboard text", 10);
  auto pasted = paste_into(field, clipboard, std::string(UNICODE_TEXT), /*restore=*/true);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(xclip_out(), "old clipboard text");
}

// The real synthesiser's keys, as the real hook reports them, are the paste's own: with Left Ctrl
// as the shortcut they start nothing, and Left Ctrl pressed as soon as the hook has seen them
// starts a recording while the paste still waits to put the old text back.
TEST_F(Engine, ThePastesOwnKeysStartNothingAndThePressAfterThemStarts) {
  HookThread thread("ControlLeft");
  ASSERT_TRUE(thread.serving);
  TextField field;
  X11Clipboard clipboard;
  OtherOwner other("old clipboard text", 10);
  XTestKeySynthesis keys;
  std::optional<std::expected<void, std::string>> result;
  std::jthread paste([&] {
    result = controller::paste_text_task({.clipboard = &clipboard, .key_synthesis = &keys},
                                         "pasted", thread.hotkey, thread.paused, true);
  });
  EXPECT_TRUE(spin_until([&] { return field.text() == "pasted"; }, 10s)) << field.text();
  const bool seen = wait_until([&] {
    std::lock_guard lock(thread.hotkey->mutex);
    return thread.hotkey->synthetic.empty();
  });
  EXPECT_TRUE(seen) << "the hook never reported the paste's keys";
  EXPECT_TRUE(thread.phase_is(0));
  EXPECT_TRUE(thread.hold(CONTROL_L));
  paste.join();
  ASSERT_TRUE(result && *result);
  EXPECT_THAT(thread.stop(), ElementsAre("Start", "Stop"));
  EXPECT_EQ(xclip_out(), "old clipboard text");
}

TEST_F(Engine, WithoutRestoreTheTranscriptStays) {
  TextField field;
  X11Clipboard clipboard;
  OtherOwner other("old clipboard text", 10);
  auto pasted = paste_into(field, clipboard, "plain words", /*restore=*/false);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(xclip_out(), "plain words");
}

// ---- Large texts -----------------------------------------------------------------------------

// Large texts compared without printing them: their sizes and where they first differ.
::testing::AssertionResult same_text(const std::optional<std::string>& got,
                                     const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  if (!got)
    return ::testing::AssertionFailure() << "no text instead of " << expected.size() << " bytes";
  const auto differ = std::mismatch(got->begin(), got->end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure() << got->size() << " bytes instead of " << expected.size()
                                       << ", first different at " << (differ.first - got->begin());
}

// `size` bytes of UTF-8 text, different in every line.
std::string large_text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += fmt::format("line {} of text \u00e9\u65e5\n", text.size());
  text.resize(size);
  while (!orvane::text::is_valid_utf8(text)) text.pop_back();
  return text;
}

// Another program that asks the CLIPBOARD for several forms at once (MULTIPLE), each into a
// property of its window of its own, and reads the answers as they come, those in pieces side by
// side, as a clipboard manager does. It can stop reading, and it can end.
class Requestor {
 public:
  Requestor() : display_(open_display().value()) {
    Display* d = display();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    XFlush(d);
  }

  Display* display() const { return display_.get(); }
  Atom atom(const std::string& name) const { return XInternAtom(display(), name.c_str(), False); }

  // Asks for `targets` at once; false when the owner refused the request or did not answer.
  // Afterwards, answered() says which of them the owner answered.
  bool ask(const std::vector<std::string>& targets) {
    std::vector<char*> names;
    std::vector<std::string> all = targets;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      all.push_back(fmt::format("ORVANE_TEST_{}", i));
    }
    for (std::string& name : all) names.push_back(name.data());
    std::vector<Atom> atoms(all.size());
    XInternAtoms(display(), names.data(), static_cast<int>(names.size()), False, atoms.data());
    pairs_.clear();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      pairs_.push_back(atoms[i]);
      pairs_.push_back(atoms[targets.size() + i]);
    }
    const Atom list = atom("ORVANE_TEST_PAIRS");
    XChangeProperty(display(), window_, list, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs_.data()),
                    static_cast<int>(pairs_.size()));
    XConvertSelection(display(), atom("CLIPBOARD"), atom("MULTIPLE"), list, window_, CurrentTime);
    auto notify = next([](const XEvent& e) { return e.type == SelectionNotify; });
    if (!notify || notify->xselection.property == None) return false;
    pairs_ = take_atoms(list);
    return pairs_.size() == 2 * targets.size();
  }

  // Per target asked for: whether the owner answered it.
  std::vector<bool> answered() const {
    std::vector<bool> answered;
    for (std::size_t i = 1; i < pairs_.size(); i += 2) answered.push_back(pairs_[i] != None);
    return answered;
  }

  // The answers, in the order asked; none for a target not answered, or for an answer in pieces
  // that stopped coming or that was left unread. Of each answer in pieces it reads at most
  // `pieces` pieces (none: all of them) after the announcement.
  std::vector<std::optional<std::string>> read(std::optional<int> pieces = std::nullopt) {
    std::vector<std::optional<std::string>> texts;
    struct Coming {
      std::size_t index;
      int pieces = 0;
    };
    std::map<Atom, Coming> coming;  // the answers in pieces, by their property
    for (std::size_t i = 1; i < pairs_.size(); i += 2) {
      texts.emplace_back();
      if (pairs_[i] == None) continue;
      Atom type = None;
      std::string bytes = take(pairs_[i], &type);  // deleting an announcement asks for more
      if (type == atom("INCR")) {
        coming[pairs_[i]] = {texts.size() - 1};
        texts.back() = "";
      } else {
        texts.back() = std::move(bytes);
      }
    }
    const auto unread = [&] {
      return std::any_of(coming.begin(), coming.end(), [&](const auto& answer) {
        return !pieces || answer.second.pieces < *pieces;
      });
    };
    while (unread()) {
      auto event = next([&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.state == PropertyNewValue &&
               coming.contains(e.xproperty.atom);
      });
      if (!event) break;  // what did not come by now does not come
      Coming& answer = coming[event->xproperty.atom];
      if (pieces && answer.pieces == *pieces) continue;
      Atom type = None;
      const std::string piece = take(event->xproperty.atom, &type);
      if (type == None) continue;  // an event of a piece already read
      ++answer.pieces;
      if (piece.empty()) {
        coming.erase(event->xproperty.atom);
      } else {
        *texts[answer.index] += piece;
      }
    }
    for (const auto& [property, answer] : coming) texts[answer.index].reset();
    return texts;
  }

  // As a program that ends: its connection closes and its windows go.
  void end() { display_.reset(); }

 private:
  // The property's bytes, deleted.
  std::string take(Atom property, Atom* type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(display(), window_, property, 0, 1 << 24, True, AnyPropertyType, type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(data), count * (format / 8));
    }
    if (data != nullptr) XFree(data);
    XFlush(display());
    return bytes;
  }

  std::vector<Atom> take_atoms(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display(), window_, property, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      atoms.assign(reinterpret_cast<const Atom*>(data),
                   reinterpret_cast<const Atom*>(data) + count);
    }
    if (data != nullptr) XFree(data);
    return atoms;
  }

  // The next event that matches, within a bound far above any answer's pace; the others are
  // dropped.
  template <class Matches>
  std::optional<XEvent> next(Matches matches) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        if (matches(event)) return event;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || wait_for_events(display(), nullptr, left) == WaitResult::Failed) {
        return std::nullopt;
      }
    }
  }

  DisplayPtr display_;
  ::Window window_ = None;
  std::vector<Atom> pairs_;  // target, property; the property None where the owner refused
};

// A clipboard manager asks for every form of the text at once: three answers in pieces to one
// window, each read to its end while the others go on.
TEST_F(Engine, ARequestForSeveralLargeFormsAtOnceGetsEachWhole) {
  const std::string text = large_text(200'000);
  X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(text, Selection::Clipboard));
  Requestor requestor;
  ASSERT_TRUE(requestor.ask({"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TARGETS"}));
  EXPECT_THAT(requestor.answered(), ElementsAre(true, true, true, true));
  const auto texts = requestor.read();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_TRUE(same_text(texts[0], text));
  EXPECT_TRUE(same_text(texts[1], text));
  EXPECT_TRUE(same_text(texts[2], orvane::text::utf8_to_latin1_lossy(text)));
  EXPECT_TRUE(texts[3] && !texts[3]->empty());
  EXPECT_EQ(clipboard.transfers_in_progress(), 0u);
}

// Some owners of large texts announce their answer in pieces without its size, or with a size
// below it: every such announcement is read.
TEST_F(Engine, WeReadAnswersInPiecesWhateverTheirAnnouncementSays) {
  const std::string text = large_text(1 << 20);
  const struct {
    const char* name;
    std::vector<long> items;
  } announcements[] = {
      {"no size", {}},
      {"size 0", {0}},
      {"a lower bound", {4096}},
      {"the size", {static_cast<long>(text.size())}},
  };
  X11Clipboard clipboard;
  for (const auto& announcement : announcements) {
    Taker owner("CLIPBOARD", /*silent=*/false, announcement.items);
    owner.take(text);
    auto read = clipboard.get_text(Selection::Clipboard);
    ASSERT_TRUE(read) << announcement.name << ": " << read.error();
    EXPECT_TRUE(same_text(*read, text)) << announcement.name;
  }
}

// A requestor that asks for thousands of answers in pieces is given a few, and they end when it
// ends or stops reading; other programs are served meanwhile.
TEST_F(Engine, ARequestorHoldsFewAnswersInPiecesAndNoneOnceItEndsOrStopsReading) {
  const std::string text = large_text(500'000);
  X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(text, Selection::Clipboard));
  {
    Requestor hostile;
    ASSERT_TRUE(hostile.ask(std::vector<std::string>(4000, "UTF8_STRING")));
    const auto answered = hostile.answered();
    EXPECT_EQ(static_cast<std::size_t>(std::count(answered.begin(), answered.end(), true)),
              X11Clipboard::MAX_TRANSFERS_PER_REQUESTOR);
    EXPECT_EQ(clipboard.transfers_in_progress(), X11Clipboard::MAX_TRANSFERS_PER_REQUESTOR);
    EXPECT_TRUE(same_text(xclip_out(), text));
    hostile.end();
    EXPECT_TRUE(wait_until([&] { return clipboard.transfers_in_progress() == 0; }));
  }
  Requestor stopping;
  ASSERT_TRUE(stopping.ask({"UTF8_STRING", "STRING"}));
  const auto texts = stopping.read(/*pieces=*/1);
  EXPECT_THAT(texts, ElementsAre(std::nullopt, std::nullopt));
  EXPECT_EQ(clipboard.transfers_in_progress(), 2u);
  // It still lives: its answers end when it has read nothing for a while.
  EXPECT_TRUE(wait_until([&] { return clipboard.transfers_in_progress() == 0; }));
}

// The user's text outlives a paste and the program, whatever its size: read from its owner
// before the paste, put back after it, and handed to the clipboard manager at the end. The
// paste's keys are only recorded: what matters is the clipboard (and GTK must not run while the
// manager does, see ClipboardManager).
TEST_F(Engine, ALargeUserTextSurvivesAPasteAndTheEnd) {
  orvane::testing::ClipboardManager manager;
  ASSERT_TRUE(manager.running()) << manager.log();
  for (const std::size_t size :
       {std::size_t{70'000}, std::size_t{1} << 20, std::size_t{16} << 20}) {
    const std::string text = large_text(size);
    orvane::testing::CallLog keys_pressed;
    orvane::testing::FakeKeySynthesis keys(keys_pressed);
    auto clipboard = std::make_unique<X11Clipboard>();
    {
      OtherOwner other(text, 10);
      auto pasted = controller::paste_text_task(
          {.clipboard = clipboard.get(), .key_synthesis = &keys}, "the transcript",
          std::make_shared<state::SharedHotkeyState>(
              HotkeyState(*parse_shortcut("ControlRight"), min_hold_from_millis(300))),
          std::make_shared<std::atomic<bool>>(false), /*restore_clipboard=*/true);
      ASSERT_TRUE(pasted) << size << " bytes: " << pasted.error();
      EXPECT_THAT(keys_pressed.calls(), Contains("click v")) << size << " bytes";
    }
    EXPECT_EQ(clipboard->hand_over(), HandOver::Kept) << size << " bytes";
    clipboard.reset();  // as the program ends
    EXPECT_TRUE(same_text(xclip_out(), text)) << size << " bytes";
  }
}

// ---- Microphone ------------------------------------------------------------------------------

class Microphone : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    if (IsSkipped()) return;
    test.fakes.platform.audio_capture = std::make_unique<PulseAudioCapture>();
    test.start();
  }

  orvane::testing::TestApp test;
};

TEST_F(Microphone, TheSessionsSourcesAndFormat) {
  PulseAudioCapture capture;
  auto devices = capture.list_devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 1u);  // the output's monitor is left out
  EXPECT_EQ((*devices)[0].id, "session_mic");
  EXPECT_EQ((*devices)[0].name, "Session_Microphone");
  auto fallback = capture.default_device();
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->id, "session_mic");
  auto config = capture.default_config(**fallback);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 16000u);
  EXPECT_EQ(config->channels, 1u);
  EXPECT_EQ(config->format, SampleFormat::I16);

  auto gone = capture.default_config({"no_such_source", "Gone"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            "The requested device is no longer available. For example, it has been unplugged.");
}

TEST_F(Microphone, RecordsEveryFrameOfTheSpeechWithALevel) {
  orvane::testing::TempDir dir;
  const std::string pcm =
      orvane::testing::spoken_words(dir.path(), "Hello from the dictation test, one two three.");
  const std::size_t frames = pcm.size() / 2;
  ASSERT_GT(frames, 16000u);  // over a second of speech

  test.app.state().current_settings.with([](Settings& s) { s.microphone = "Session_Microphone"; });
  auto recording = controller::open_microphone(test.app);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->sample_rate, 16000u);
  EXPECT_EQ(recording->channels, 1u);

  const char* fifo = std::getenv("ORVANE_MIC_FIFO");
  ASSERT_NE(fifo, nullptr);
  std::thread speaker([&] {
    const int fd = ::open(fifo, O_WRONLY);
    if (fd < 0) return;
    // In pieces, as a microphone would deliver (four times faster than it speaks), so level
    // events come in between.
    constexpr std::size_t PIECE = 16000 / 4 * 2;  // 250 ms of audio
    std::size_t written = 0;
    while (written < pcm.size()) {
      const ssize_t n = ::write(fd, pcm.data() + written, std::min(PIECE, pcm.size() - written));
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
      if (written < pcm.size()) std::this_thread::sleep_for(60ms);
    }
    ::close(fd);
  });
  // Stopped as soon as the last words have been said: what the sound server has not handed on
  // yet comes with the release.
  speaker.join();
  const audio::RecordedAudio recorded = audio::stop_recording(std::move(*recording));
  ASSERT_EQ(recorded.samples.size(), frames);
  // The very frames spoken, from the first to the last: nothing lost, repeated or moved when the
  // stream changes its pieces.
  std::size_t first_wrong = frames;
  std::size_t i = 0;
  for (auto recorded_value = recorded.samples.begin(); i < frames; ++recorded_value, ++i) {
    std::int16_t spoken = 0;
    std::memcpy(&spoken, pcm.data() + 2 * i, 2);
    if (*recorded_value != static_cast<float>(spoken) * 0x1p-15f) {
      first_wrong = i;
      break;
    }
  }
  EXPECT_EQ(first_wrong, frames) << "first frame that differs from the speech";
  EXPECT_GE(audio_level(recorded.samples), 0.15f);

  std::vector<float> levels;
  for (const auto& e : test.fakes.page_host->emitted()) {
    if (e.event == "pill://level") levels.push_back(nlohmann::json::parse(e.payload).get<float>());
  }
  ASSERT_FALSE(levels.empty());
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.0f);
}

TEST_F(Microphone, ReleasingAStreamThatGotNothingReturns) {
  auto recording = controller::open_microphone(test.app);
  ASSERT_TRUE(recording) << recording.error();
  const audio::RecordedAudio recorded = audio::stop_recording(std::move(*recording));
  EXPECT_TRUE(recorded.samples.empty());
}

// A PulseAudio server of the test's own, on a socket of its own, whose one microphone plays
// stereo silence as 32-bit floats without end; the test can crash it and start it again.
class SoundServer : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    if (IsSkipped()) return;
    std::ofstream(dir_.path() / "server.pa") << fmt::format(
        "load-module module-native-protocol-unix socket={} auth-anonymous=1\n"
        "load-module module-null-source source_name=quiet_mic rate=48000 channels=2 "
        "format=float32le description=Quiet_Microphone\n"
        "set-default-source quiet_mic\n",
        (dir_.path() / "native").string());
    start_server();
  }

  std::string address() const { return "unix:" + (dir_.path() / "native").string(); }

  void start_server() {
    server_ = std::make_unique<orvane::testing::Program>(
        "/bin/sh", dir_.path() / "server.log",
        // Nothing of the session's server: its folders, and its name on the session bus.
        std::map<std::string, std::string>{{"PULSE_RUNTIME_PATH", (dir_.path() / "run").string()},
                                           {"PULSE_STATE_PATH", (dir_.path() / "state").string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "<unset>"}},
        std::vector<std::string>{"-c", "exec pulseaudio \"$@\"", "pulseaudio", "-n", "-F",
                                 (dir_.path() / "server.pa").string(), "--daemonize=no",
                                 // should the test die, nobody ends the server: it ends itself
                                 "--exit-idle-time=20", "--use-pid-file=no",
                                 "--log-target=stderr"});
    ASSERT_TRUE(wait_until([&] {
      auto info = processes.run("pactl", {"-s", address(), "info"}, {});
      return info && info->exit_code == 0;
    })) << server_->log();
  }
  // Gone at once, as when it crashes.
  void crash_server() {
    ::kill(server_->pid(), SIGKILL);
    EXPECT_TRUE(server_->exit_code(10s));
    server_.reset();
  }
  // What pactl prints for `args` on this server; a failure of pactl fails the test.
  std::string pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", address()});
    auto ran = processes.run("pactl", args, {});
    EXPECT_TRUE(ran && ran->exit_code == 0)
        << "pactl " << args[2] << ": " << (ran ? ran->standard_error : ran.error());
    return ran ? ran->standard_output : "";
  }
  // The server's clients that call themselves `name`.
  int clients(std::string_view name) {
    auto listed = processes.run("pactl", {"-s", address(), "list", "clients"}, {});
    if (!listed || listed->exit_code != 0) return -1;
    const std::string line = fmt::format("application.name = \"{}\"", name);
    int count = 0;
    for (std::size_t at = 0; (at = listed->standard_output.find(line, at)) != std::string::npos;
         at += line.size()) {
      ++count;
    }
    return count;
  }

  orvane::testing::TempDir dir_;
  std::unique_ptr<orvane::testing::Program> server_;
};

// What one stream delivers: how many values, and its errors.
class Delivered {
 public:
  StreamCallbacks callbacks() {
    return {.on_samples =
                [this](const SampleBuffer& buffer) {
                  if (const auto* floats = std::get_if<std::span<const float>>(&buffer)) {
                    values_ += floats->size();
                  } else {
                    ++foreign_;
                  }
                },
            .on_error =
                [this](const std::string& error) {
                  std::lock_guard lock(mutex_);
                  errors_.push_back(error);
                }};
  }
  std::size_t values() const { return values_; }
  std::size_t foreign() const { return foreign_; }
  bool more_values() const {
    const std::size_t seen = values_;
    return wait_until([&] { return values_ > seen; }, 5s);
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::atomic<std::size_t> values_ = 0;
  std::atomic<std::size_t> foreign_ = 0;  // buffers not in the device's format
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

std::unique_ptr<CaptureStream> started(PulseAudioCapture& capture, Delivered& delivered) {
  auto device = capture.default_device();
  EXPECT_TRUE(device && *device) << (device ? "no default" : device.error());
  if (!device || !*device) return nullptr;
  auto config = capture.default_config(**device);
  EXPECT_TRUE(config) << config.error();
  if (!config) return nullptr;
  auto stream = capture.open_stream(**device, *config, delivered.callbacks());
  EXPECT_TRUE(stream) << stream.error();
  if (!stream) return nullptr;
  auto running = (*stream)->start();
  EXPECT_TRUE(running) << running.error();
  return std::move(*stream);
}

TEST_F(SoundServer, OneConnectionServesTheQueriesAndEveryStream) {
  auto capture = std::make_unique<PulseAudioCapture>(address());
  auto devices = capture->list_devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, "quiet_mic");
  EXPECT_EQ((*devices)[0].name, "Quiet_Microphone");
  auto config = capture->default_config((*devices)[0]);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, SampleFormat::F32);

  Delivered first;
  Delivered second;
  auto one = started(*capture, first);
  auto two = started(*capture, second);  // a new recording starts before the old one is released
  ASSERT_TRUE(one && two);
  EXPECT_EQ(clients("Orvane"), 1);
  EXPECT_TRUE(first.more_values());
  EXPECT_TRUE(second.more_values());

  one.reset();
  EXPECT_TRUE(second.more_values());
  capture.reset();  // the stream keeps what it needs of the backend
  EXPECT_TRUE(second.more_values());
  two.reset();
  EXPECT_TRUE(wait_until([&] { return clients("Orvane") == 0; }));
  EXPECT_EQ(first.foreign() + second.foreign(), 0u);
  EXPECT_EQ(second.values() % 2, 0u) << "whole frames of two channels";
  EXPECT_TRUE(first.errors().empty() && second.errors().empty());
}

TEST_F(SoundServer, ReleasingAStreamWaitsForItsLastCallback) {
  PulseAudioCapture capture(address());
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;      // from when start() has returned: start() waits for a running callback
  bool entered = false;    // the slow callback has begun
  bool releasing = false;  // the release is about to begin
  bool released = false;   // the release has returned
  std::atomic<bool> inside = false;
  std::atomic<int> calls = 0;
  // The first buffer after the start holds its callback until the release has begun, and a while
  // longer, so the release comes while it runs; a release that does not wait returns meanwhile.
  StreamCallbacks slow{.on_samples =
                           [&](const SampleBuffer&) {
                             ++calls;
                             std::unique_lock lock(mutex);
                             if (!armed || entered) return;
                             entered = true;
                             inside = true;
                             changed.notify_all();
                             changed.wait_for(lock, 10s, [&] { return releasing; });
                             changed.wait_for(lock, 200ms, [&] { return released; });
                             inside = false;
                           },
                       .on_error = {}};
  auto device = capture.default_device();
  ASSERT_TRUE(device && *device);
  auto config = capture.default_config(**device);
  ASSERT_TRUE(config);
  auto stream = capture.open_stream(**device, *config, std::move(slow));
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  {
    std::unique_lock lock(mutex);
    armed = true;
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
    releasing = true;
  }
  changed.notify_all();
  stream->reset();
  EXPECT_FALSE(inside);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  const int released_at = calls;
  wait_until([] { return false; }, 100ms);  // a callback after the release would come by now
  EXPECT_EQ(calls, released_at);
  // The connection serves on.
  EXPECT_TRUE(capture.list_devices());
}

// The server's microphone is clocked as a sound card is: it hands on what it has taken as often
// as the stream's pieces ask.
TEST_F(SoundServer, PiecesGrowAfterTheFirstAndAReleaseTakesWhatTheSourceStillHolds) {
  PulseAudioCapture capture(address());
  std::mutex mutex;
  std::vector<std::size_t> pieces;  // values per callback, in order
  std::atomic<std::size_t> values = 0;
  StreamCallbacks callbacks{.on_samples =
                                [&](const SampleBuffer& buffer) {
                                  const auto* floats = std::get_if<std::span<const float>>(&buffer);
                                  const std::size_t n = floats != nullptr ? floats->size() : 0;
                                  std::lock_guard lock(mutex);
                                  pieces.push_back(n);
                                  values += n;
                                },
                            .on_error = {}};
  auto device = capture.default_device();
  ASSERT_TRUE(device && *device);
  auto config = capture.default_config(**device);
  ASSERT_TRUE(config);
  const std::size_t values_per_ms = config->sample_rate / 1000 * config->channels;
  auto stream = capture.open_stream(**device, *config, std::move(callbacks));
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  // The source takes samples from the start on, so it has taken at least this many by a moment.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return values > 0; }, 5s));
  wait_until([] { return false; }, 500ms);
  // Some way into a piece, so that the source holds samples it has not handed on yet.
  const std::size_t seen = values;
  ASSERT_TRUE(wait_until([&] { return values > seen; }, 5s));
  std::this_thread::sleep_for(20ms);
  std::vector<std::size_t> before_release;
  {
    std::lock_guard lock(mutex);
    before_release = pieces;
  }
  const auto released = std::chrono::steady_clock::now();
  (*stream)->finish();
  stream->reset();

  const auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(released - started);
  EXPECT_GE(values, static_cast<std::size_t>(held_ms.count()) * values_per_ms)
      << "of " << held_ms.count() << " ms";
  // Past the first pieces, nearly all samples come one level event's worth at a time (40 ms or
  // more); a piece the server hands on a little late leaves a few frames over for one more.
  ASSERT_GE(before_release.size(), 4u);
  std::size_t all = 0;
  std::size_t in_large = 0;
  for (std::size_t i = 2; i < before_release.size(); ++i) {
    all += before_release[i];
    if (before_release[i] >= 40 * values_per_ms) in_large += before_release[i];
  }
  EXPECT_GE(in_large * 10, all * 9) << in_large << " of " << all << " values";
}

TEST_F(SoundServer, RecordingWorksAgainOnceTheServerIsBack) {
  PulseAudioCapture capture(address());
  Delivered before;
  auto stream = started(capture, before);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(before.more_values());

  crash_server();
  EXPECT_TRUE(wait_until([&] { return !before.errors().empty(); }, 5s));
  EXPECT_THAT(before.errors(), ElementsAre("Connection terminated"));
  auto down = capture.list_devices();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "A backend-specific error has occurred: Connection refused");
  stream.reset();  // a stream of the lost connection is released as any other

  start_server();
  auto devices = capture.list_devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(devices->size(), 1u);
  Delivered after;
  auto again = started(capture, after);
  ASSERT_TRUE(again);
  EXPECT_TRUE(after.more_values());
  EXPECT_TRUE(after.errors().empty());
}

// A recording whose microphone goes, is moved or is suspended while it records: the stream's error
// callback names it in the log, once; the recording goes on with whatever still comes and keeps
// what it has.
TEST_F(SoundServer, AMicrophoneThatGoesIsMovedOrIsSuspendedIsAStreamErrorInTheLog) {
  const std::string moved = "the stream was moved to another device: speaker.monitor";
  struct Case {
    std::string what;
    bool output;  // an output beside the microphone, whose monitor the server can record instead
    std::function<void()> befall;
    std::string error;
    std::function<void()> then;  // after the error: nothing, or what makes samples come again
  };
  const Case cases[] = {
      {"unloaded, nothing else to record",
       false,
       [&] {
         pactl({"unload-module", "module-null-source"});
       },
       "the device associated with the stream is no longer available",
       {}},
      {"unloaded, an output's monitor left", true,
       [&] {
         pactl({"unload-module", "module-null-source"});
       },
       moved, [] {}},
      {"moved", true,
       [&] {
         const std::string outputs = pactl({"list", "short", "source-outputs"});
         pactl({"move-source-output", outputs.substr(0, outputs.find('\t')), "speaker.monitor"});
       },
       moved, [] {}},
      // Resumed, it is no error.
      {"suspended", false,
       [&] {
         pactl({"suspend-source", "quiet_mic", "1"});
       },
       "the device associated with the stream has been suspended",
       [&] {
         pactl({"suspend-source", "quiet_mic", "0"});
       }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!std::exchange(first, false)) {
      server_.reset();
      ASSERT_NO_FATAL_FAILURE(start_server());
    }
    if (c.output) pactl({"load-module", "module-null-sink", "sink_name=speaker"});
    orvane::testing::LogCapture log;
    PulseAudioCapture capture(address());
    auto recording = audio::start_recording(&capture, std::nullopt, {});
    ASSERT_TRUE(recording) << recording.error();
    auto recorded = [&] {
      std::lock_guard lock(recording->samples->mutex);
      return recording->samples->values.size();
    };
    ASSERT_TRUE(wait_until([&] { return recorded() > 0; }, 5s));

    c.befall();
    auto stream_errors = [&] {
      std::vector<std::string> found;
      for (const auto& line : log.lines()) {
        if (line.target == "orvane_lib::audio" && line.level == spdlog::level::err) {
          found.push_back(line.text);
        }
      }
      return found;
    };
    EXPECT_TRUE(wait_until([&] { return !stream_errors().empty(); }, 5s));
    const std::size_t at_error = recorded();
    if (c.then) {
      c.then();
      EXPECT_TRUE(wait_until([&] { return recorded() > at_error; }, 5s));
    }
    const audio::RecordedAudio audio = audio::stop_recording(std::move(*recording));
    EXPECT_GE(audio.samples.size(), at_error);
    EXPECT_THAT(stream_errors(), ElementsAre("microphone stream error: " + c.error));
  }
}

}  // namespace
}  // namespace orvane::platform::linux_backend
