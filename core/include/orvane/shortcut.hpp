// Keyboard keys and the dictation shortcut: names, parsing, ordering and text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The key variants in their fixed order. The named keys carry the web platform's
// KeyboardEvent.code values so the settings page can record a key by pressing it.
// clang-format off
enum class KeyId : std::uint8_t {
  ControlLeft, ControlRight, ShiftLeft, ShiftRight, AltLeft, AltRight, MetaLeft, MetaRight,
  Fn,
  Space, Enter, Tab, Escape, Backspace, CapsLock,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote,
  Comma, Period, Slash, IntlBackslash,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Insert, Delete, Home, End, PageUp, PageDown,
  PrintScreen, ScrollLock, Pause, ContextMenu, NumLock,
  Other,  // a key without a name; carries the platform's code
  Ctrl, Shift, Alt, Meta,  // side-less modifiers: only inside shortcuts, never from the keyboard
};
// clang-format on

inline constexpr std::size_t NAMED_KEY_COUNT = static_cast<std::size_t>(KeyId::Other);

// One keyboard key. Only `Other` carries a code; for every other variant it is 0.
class Key {
 public:
  // An `Other` key with code 0: only a placeholder for fixed-size storage.
  constexpr Key() : id_(KeyId::Other) {}
  constexpr Key(KeyId id)
      : id_(id) {}  // NOLINT(google-explicit-constructor): keys read as their ids
  static constexpr Key other(std::uint32_t code) {
    Key key(KeyId::Other);
    key.code_ = code;
    return key;
  }

  constexpr KeyId id() const { return id_; }
  constexpr std::uint32_t code() const { return code_; }

  friend constexpr bool operator==(Key, Key) = default;

 private:
  KeyId id_;
  std::uint32_t code_ = 0;
};

// Covers exactly what equality compares, so keys can live in hash maps and sets.
std::size_t hash_key(Key key);

// "?" for `Other`: its code is not part of its name.
std::string_view key_name(Key key);

// A named key by its exact name, or a side-less modifier by one of its aliases in any ASCII case;
// the piece is trimmed of Unicode white space first.
std::optional<Key> parse_key_name(std::string_view piece);

// Ctrl, Alt, Shift, Meta, Fn, then every other key; within a class by name, byte by byte.
bool shortcut_key_order(Key a, Key b);

enum class ShortcutErrorKind { UnrecognizedKey, NoKeys, TooManyKeys, EscapeReserved };

struct ShortcutError {
  ShortcutErrorKind kind;
  std::string piece;  // the trimmed unknown piece, for UnrecognizedKey

  std::string message() const;
  friend bool operator==(const ShortcutError&, const ShortcutError&) = default;
};

inline constexpr std::size_t MAX_SHORTCUT_KEYS = 4;

// One to four keys, in `shortcut_key_order`, without repeats, without Escape and without `Other`.
// Only `parse_shortcut` makes one.
class Shortcut {
 public:
  const std::vector<Key>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }
  auto begin() const { return keys_.begin(); }
  auto end() const { return keys_.end(); }

  friend bool operator==(const Shortcut&, const Shortcut&) = default;

 private:
  friend std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text);
  explicit Shortcut(std::vector<Key> keys) : keys_(std::move(keys)) {}
  std::vector<Key> keys_;
};

std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text);

// Key names joined with "+", no spaces; `parse_shortcut` reads it back to the same shortcut.
std::string format_shortcut(const Shortcut& shortcut);

}  // namespace orvane

template <>
struct std::hash<orvane::Key> {
  std::size_t operator()(orvane::Key key) const noexcept { return orvane::hash_key(key); }
};
