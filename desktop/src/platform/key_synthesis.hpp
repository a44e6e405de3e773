// Synthetic key presses, for the paste's keys (Ctrl+V; Shift+Insert or Ctrl+Shift+V for terminals).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/input_hook.hpp"

namespace orvane::platform {

enum class SynthKey { Control, Shift, Insert };

// Told of each key event a session sends, as the input hook will report it, just before it is
// sent: the shortcut detector can then tell the program's own keys from the user's.
using SentKeyObserver = std::function<void(const KeyEvent& event)>;

// One synthesiser session. Keys it pressed and did not release are released when it is dropped.
class KeySynthesisSession {
 public:
  virtual ~KeySynthesisSession() = default;

  virtual std::expected<void, std::string> press(SynthKey key) = 0;
  virtual std::expected<void, std::string> release(SynthKey key) = 0;
  // Presses and releases `key`.
  virtual std::expected<void, std::string> click(SynthKey key) = 0;
  // Presses and releases the key that types `character` in the current layout, or sends the
  // character itself when the layout has no such key.
  virtual std::expected<void, std::string> click_character(char32_t character) = 0;
};

class KeySynthesis {
 public:
  virtual ~KeySynthesis() = default;

  // `before_send` (may be empty) hears of every key event of the session, its releases at the
  // end included.
  virtual std::expected<std::unique_ptr<KeySynthesisSession>, std::string> open_session(
      SentKeyObserver before_send) = 0;
};

}  // namespace orvane::platform
