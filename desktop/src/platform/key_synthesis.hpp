// Synthetic key presses, for the paste's keys (Ctrl+V; Shift+Insert or Ctrl+Shift+V for terminals).
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace orvane::platform {

enum class SynthKey { Control, Shift, Insert };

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

  virtual std::expected<std::unique_ptr<KeySynthesisSession>, std::string> open_session() = 0;
};

}  // namespace orvane::platform
