#include "platform/linux/xtest_key_synthesis.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_keys.hpp"

namespace orvane::platform::linux_backend {

namespace {

KeySym keysym_of(char32_t character) {
  // Latin-1 keysyms are the characters' own codes; every other character has 0x01000000 added.
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) {
    return character;
  }
  return 0x01000000 | character;
}

class XTestKeySession final : public KeySynthesisSession {
 public:
  XTestKeySession(DisplayPtr display, SentKeyObserver before_send)
      : display_(std::move(display)), before_send_(std::move(before_send)) {}
  ~XTestKeySession() override {
    for (auto key = down_.rbegin(); key != down_.rend(); ++key) (void)send(keycode(*key), false);
    restore_spare();
  }

  std::expected<void, std::string> press(SynthKey key) override {
    auto sent = send(keycode(key), true);
    if (sent && std::find(down_.begin(), down_.end(), key) == down_.end()) down_.push_back(key);
    return sent;
  }

  std::expected<void, std::string> release(SynthKey key) override {
    auto sent = send(keycode(key), false);
    if (sent) std::erase(down_, key);
    return sent;
  }

  // A key-up that fails leaves the key down for the session's end to release.
  std::expected<void, std::string> click(SynthKey key) override {
    if (auto down = press(key); !down) return down;
    return release(key);
  }

  std::expected<void, std::string> click_character(char32_t character) override {
    const KeySym keysym = keysym_of(character);
    KeyCode keycode = XKeysymToKeycode(display_.get(), keysym);
    if (keycode == 0) {
      auto spare = map_spare(keysym);
      if (!spare) return std::unexpected(spare.error());
      keycode = *spare;
    }
    if (auto down = send(keycode, true); !down) return down;
    return send(keycode, false);
  }

 private:
  KeyCode keycode(SynthKey key) const {
    switch (key) {
      case SynthKey::Control:
        return XKeysymToKeycode(display_.get(), XK_Control_L);
      case SynthKey::Shift:
        return XKeysymToKeycode(display_.get(), XK_Shift_L);
      case SynthKey::Insert:
        return XKeysymToKeycode(display_.get(), XK_Insert);
    }
    return 0;
  }

  std::expected<void, std::string> send(KeyCode keycode, bool down) {
    if (keycode == 0) return std::unexpected(std::string("the keyboard map has no such key"));
    // The hook sees the key by its keycode, as a key of the keyboard.
    if (before_send_) {
      before_send_(
          KeyEvent{down ? KeyEvent::Action::Down : KeyEvent::Action::Up, map_os_key(keycode)});
    }
    XTestFakeKeyEvent(display_.get(), keycode, down ? True : False, CurrentTime);
    XSync(display_.get(), False);
    if (auto error = take_x_error(display_.get())) {
      return std::unexpected(fmt::format("the X server refused the key event: {}", *error));
    }
    return {};
  }

  // A layout without the character: a keycode without symbols types it for the moment, as the
  // character itself.
  std::expected<KeyCode, std::string> map_spare(KeySym keysym) {
    Display* display = display_.get();
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (map == nullptr) return std::unexpected(std::string("cannot read the keyboard map"));
    std::optional<KeyCode> spare;
    for (int code = max_code; code >= min_code && !spare; --code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) {
        if (map[(code - min_code) * per_code + i] != NoSymbol) empty = false;
      }
      if (empty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (!spare) return std::unexpected(std::string("the keyboard map has no free key"));
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, *spare, 2, symbols, 1);
    XSync(display, False);
    if (auto error = take_x_error(display)) return std::unexpected(*error);
    spare_ = *spare;
    return *spare;
  }

  void restore_spare() {
    if (!spare_) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display_.get(), *spare_, 2, none, 1);
    XSync(display_.get(), False);
    (void)take_x_error(display_.get());
  }

  DisplayPtr display_;
  SentKeyObserver before_send_;
  std::vector<SynthKey> down_;  // in the order pressed
  std::optional<KeyCode> spare_;
};

}  // namespace

std::expected<std::unique_ptr<KeySynthesisSession>, std::string> XTestKeySynthesis::open_session(
    SentKeyObserver before_send) {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(std::string("the X server has no XTest extension"));
  }
  return std::make_unique<XTestKeySession>(std::move(*display), std::move(before_send));
}

}  // namespace orvane::platform::linux_backend
