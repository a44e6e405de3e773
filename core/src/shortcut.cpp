/*
 * Parses and formats keyboard shortcuts written as key names joined by "+". Each piece is trimmed
 * and matched first against the exact names in KEY_NAMES, then case-insensitively against modifier
 * aliases. The keys are sorted by class (control, alt, shift, meta, Fn, others) and then by name,
 * deduplicated, and checked for count and for the reserved Escape. Formatting writes the names in
 * the stored order, so parsing and then formatting gives one canonical text.
 */
#include "orvane/shortcut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orvane/text.hpp"

namespace orvane {

namespace {

// Indexed by KeyId value. Past NumLock come "?" and the side-less modifiers; exact name matching
// never reaches these, and the modifiers are reached through the aliases.
constexpr std::array<std::string_view, static_cast<std::size_t>(KeyId::Meta) + 1> KEY_NAMES = {
    "ControlLeft", "ControlRight", "ShiftLeft",
    "ShiftRight",  "AltLeft",      "AltRight",
    "MetaLeft",    "MetaRight",    "Fn",
    "Space",       "Enter",        "Tab",
    "Escape",      "Backspace",    "CapsLock",
    "KeyA",        "KeyB",         "KeyC",
    "KeyD",        "KeyE",         "KeyF",
    "KeyG",        "KeyH",         "KeyI",
    "KeyJ",        "KeyK",         "KeyL",
    "KeyM",        "KeyN",         "KeyO",
    "KeyP",        "KeyQ",         "KeyR",
    "KeyS",        "KeyT",         "KeyU",
    "KeyV",        "KeyW",         "KeyX",
    "KeyY",        "KeyZ",         "Digit0",
    "Digit1",      "Digit2",       "Digit3",
    "Digit4",      "Digit5",       "Digit6",
    "Digit7",      "Digit8",       "Digit9",
    "F1",          "F2",           "F3",
    "F4",          "F5",           "F6",
    "F7",          "F8",           "F9",
    "F10",         "F11",          "F12",
    "F13",         "F14",          "F15",
    "F16",         "F17",          "F18",
    "F19",         "F20",          "F21",
    "F22",         "F23",          "F24",
    "Backquote",   "Minus",        "Equal",
    "BracketLeft", "BracketRight", "Backslash",
    "Semicolon",   "Quote",        "Comma",
    "Period",      "Slash",        "IntlBackslash",
    "ArrowUp",     "ArrowDown",    "ArrowLeft",
    "ArrowRight",  "Insert",       "Delete",
    "Home",        "End",          "PageUp",
    "PageDown",    "PrintScreen",  "ScrollLock",
    "Pause",       "ContextMenu",  "NumLock",
    "?",           "Ctrl",         "Shift",
    "Alt",         "Meta"};

// The asserts tie the table to the KeyId order: the first NAMED_KEY_COUNT entries, ending at
// NumLock, are the names matched exactly.
static_assert(NAMED_KEY_COUNT == 102);
static_assert(KEY_NAMES[static_cast<std::size_t>(KeyId::NumLock)] == "NumLock");
static_assert(KEY_NAMES[static_cast<std::size_t>(KeyId::Other)] == "?");

struct Alias {
  std::string_view text;
  KeyId key;
};

// Matched after ASCII lowercasing, so "Cmd", "COMMAND" and "Win" all give Meta.
constexpr std::array<Alias, 10> ALIASES = {{
    {"ctrl", KeyId::Ctrl},
    {"control", KeyId::Ctrl},
    {"alt", KeyId::Alt},
    {"option", KeyId::Alt},
    {"shift", KeyId::Shift},
    {"meta", KeyId::Meta},
    {"super", KeyId::Meta},
    {"cmd", KeyId::Meta},
    {"command", KeyId::Meta},
    {"win", KeyId::Meta},
}};

// Sort rank for shortcut_key_order. Both sides of a modifier and its side-less form share one
// rank, so ControlLeft and Ctrl then sort by name.
int key_class(Key key) {
  switch (key.id()) {
    case KeyId::ControlLeft:
    case KeyId::ControlRight:
    case KeyId::Ctrl:
      return 0;
    case KeyId::AltLeft:
    case KeyId::AltRight:
    case KeyId::Alt:
      return 1;
    case KeyId::ShiftLeft:
    case KeyId::ShiftRight:
    case KeyId::Shift:
      return 2;
    case KeyId::MetaLeft:
    case KeyId::MetaRight:
    case KeyId::Meta:
      return 3;
    case KeyId::Fn:
      return 4;
    default:
      return 5;
  }
}

}  // namespace

std::size_t hash_key(Key key) {
  // Puts the id above bit 32 and ORs in code() before hashing, so keys with the same id but
  // different codes hash apart.
  const std::uint64_t packed = (static_cast<std::uint64_t>(key.id()) << 32) | key.code();
  return std::hash<std::uint64_t>{}(packed);
}

std::string_view key_name(Key key) {
  return KEY_NAMES[static_cast<std::size_t>(key.id())];
}

std::optional<Key> parse_key_name(std::string_view piece) {
  const std::string_view trimmed = text::trim_unicode_whitespace(piece);
  for (std::size_t i = 0; i < NAMED_KEY_COUNT; ++i) {
    // Exact, case-sensitive match over the named keys only.
    if (KEY_NAMES[i] == trimmed) return Key(static_cast<KeyId>(i));
  }
  const std::string lowered = text::ascii_lowercase(trimmed);
  for (const Alias& alias : ALIASES) {
    if (alias.text == lowered) return Key(alias.key);
  }
  return std::nullopt;
}

bool shortcut_key_order(Key a, Key b) {
  const int ca = key_class(a);
  const int cb = key_class(b);
  if (ca != cb) return ca < cb;
  // string_view compares bytes as unsigned chars, a prefix first.
  return key_name(a) < key_name(b);
}

std::string ShortcutError::message() const {
  switch (kind) {
    case ShortcutErrorKind::UnrecognizedKey:
      return fmt::format("unknown key \"{}\"", piece);
    case ShortcutErrorKind::NoKeys:
      return "a shortcut needs at least one key";
    case ShortcutErrorKind::TooManyKeys:
      return "a shortcut can have at most 4 keys";
    case ShortcutErrorKind::EscapeReserved:
      return "Escape is reserved for cancelling a recording";
  }
  return {};
}

std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) {
  std::vector<Key> keys;
  std::size_t start = 0;
  // Trace "Ctrl++A": the pieces are "Ctrl", "" (skipped) and "A". An empty text or a trailing "+"
  // gives one empty piece, which is skipped.
  while (start <= text.size()) {
    const std::size_t plus = std::min(text.find('+', start), text.size());
    const std::string_view piece = text::trim_unicode_whitespace(text.substr(start, plus - start));
    start = plus + 1;
    if (piece.empty()) continue;
    const std::optional<Key> key = parse_key_name(piece);
    if (!key) {
      return std::unexpected(ShortcutError{ShortcutErrorKind::UnrecognizedKey, std::string(piece)});
    }
    keys.push_back(*key);
  }
  // Sorting puts equal keys next to each other, so unique drops duplicates such as "shift+Shift".
  // The count limit applies only after that.
  std::stable_sort(keys.begin(), keys.end(), shortcut_key_order);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return std::unexpected(ShortcutError{ShortcutErrorKind::NoKeys, {}});
  if (keys.size() > MAX_SHORTCUT_KEYS) {
    return std::unexpected(ShortcutError{ShortcutErrorKind::TooManyKeys, {}});
  }
  // Escape is checked last, so a text with too many keys reports that even when Escape is among
  // them.
  if (std::find(keys.begin(), keys.end(), Key(KeyId::Escape)) != keys.end()) {
    return std::unexpected(ShortcutError{ShortcutErrorKind::EscapeReserved, {}});
  }
  return Shortcut(std::move(keys));
}

// Writes the keys in stored order joined by "+", e.g. "ControlLeft+KeyA"; side-less modifiers
// print as Ctrl, Alt, Shift or Meta.
std::string format_shortcut(const Shortcut& shortcut) {
  std::string out;
  for (const Key key : shortcut) {
    if (!out.empty()) out += '+';
    out += key_name(key);
  }
  return out;
}

}  // namespace orvane
