/*
 * Tests the shortcut text layer: key names and their aliases, parse_shortcut's results and the
 * order in which it reports errors, the order keys are sorted into, and exhaustive
 * format-then-parse round trips. The helper parsed turns each parse result into one string, either
 * the formatted shortcut or "error: " plus the message, so every table compares plain text.
 * shortcut_keys and joined build the inputs for the round-trip tests, and expect_round_trip
 * performs the checks on each one.
 */
#include "orvane/shortcut.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace orvane {
namespace {

// Success and failure share one column this way. For example, "Win+KeyR" gives "Meta+KeyR", and
// "Escape" gives "error: Escape is reserved for cancelling a recording".
std::string parsed(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  return shortcut ? format_shortcut(*shortcut) : "error: " + shortcut.error().message();
}

// Every key a shortcut may hold: the named keys but Escape, and the side-less modifiers.
std::vector<Key> shortcut_keys() {
  std::vector<Key> keys;
  // Casting every index below NAMED_KEY_COUNT to KeyId relies on the named ids running
  // contiguously from zero.
  for (std::size_t i = 0; i < NAMED_KEY_COUNT; ++i) {
    // Escape is skipped because parse_shortcut rejects it as reserved, so it could never
    // round-trip.
    if (static_cast<KeyId>(i) != KeyId::Escape) keys.emplace_back(static_cast<KeyId>(i));
  }
  // Each key must appear only once in this list, because duplicates collapse when parsed (as in
  // "KeyA+KeyA+...") and would break the size check in expect_round_trip.
  for (KeyId id : {KeyId::Ctrl, KeyId::Shift, KeyId::Alt, KeyId::Meta}) keys.emplace_back(id);
  return keys;
}

std::string joined(const std::vector<Key>& keys) {
  std::string text;
  // The separator is chosen by whether text is still empty, so the first name gets no leading "+".
  for (Key key : keys) text += (text.empty() ? "" : "+") + std::string(key_name(key));
  return text;
}

TEST(KeyNames, EveryNamedKeyParsesBackToItself) {
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; i < NAMED_KEY_COUNT; ++i) {
    const Key key(static_cast<KeyId>(i));
    EXPECT_EQ(parse_key_name(key_name(key)), key) << key_name(key);
    names.insert(key_name(key));
  }
  // The set counts distinct names, so 102 fixes how many named keys exist and that no two share a
  // name; adding a key means updating this number.
  EXPECT_EQ(names.size(), 102u);
  // Keys made with Key::other format as "?", and "?" never parses, so such keys cannot travel
  // through text.
  EXPECT_EQ(key_name(Key::other(7)), "?");
  EXPECT_EQ(parse_key_name("?"), std::nullopt);
}

// Aliases match in any case, while canonical names match only exactly. Non-breaking and
// ideographic spaces around a piece are trimmed, but a zero-width space is not. Escape has no
// alias, and the empty piece is rejected.
TEST(KeyNames, AliasesAnyCaseNamesExactCase) {
  struct Case {
    std::string_view piece;
    std::optional<KeyId> key;
  };
  const Case cases[] = {
      {"ctrl", KeyId::Ctrl},        {"CONTROL", KeyId::Ctrl}, {"Ctrl", KeyId::Ctrl},
      {"ALT", KeyId::Alt},          {"Option", KeyId::Alt},   {"sHiFt", KeyId::Shift},
      {"Meta", KeyId::Meta},        {"super", KeyId::Meta},   {"CMD", KeyId::Meta},
      {"Command", KeyId::Meta},     {"win", KeyId::Meta},     {"\u00a0KeyA\u3000", KeyId::KeyA},
      {"keya", std::nullopt},       {"escape", std::nullopt}, {"controlright", std::nullopt},
      {"Ctrl\u200b", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto key = parse_key_name(c.piece);
    // The KeyId is wrapped as optional<Key>, since the parser returns Key rather than KeyId.
    EXPECT_EQ(key, c.key ? std::optional<Key>(*c.key) : std::nullopt) << c.piece;
  }
}

TEST(KeyHash, CoversVariantAndCode) {
  EXPECT_EQ(hash_key(Key::other(5)), hash_key(Key::other(5)));
  EXPECT_NE(Key::other(5), Key::other(6));
  // The two KeyA entries collapse and the two other codes stay apart, which leaves 3 elements.
  std::unordered_set<Key> set{Key::other(5), Key::other(6), KeyId::KeyA, KeyId::KeyA};
  EXPECT_EQ(set.size(), 3u);
}

TEST(ParseShortcut, ResultsAndErrors) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // The table fixes the precedence of checks. Unknown names are reported before the key limit and
  // before the Escape rule ("Escape+escape"). The limit is checked before Escape
  // ("Escape+KeyA+...+KeyD"). Duplicates are dropped before counting, so
  // "KeyA+KeyA+KeyB+KeyC+KeyD" holds 4 keys. Empty pieces from stray "+" are ignored, and aliases
  // are printed by their canonical names.
  const Case cases[] = {
      {"", "error: a shortcut needs at least one key"},
      {" + ", "error: a shortcut needs at least one key"},
      {"  ControlRight  ", "ControlRight"},
      {"controlright", "error: unknown key \"controlright\""},
      {"CMD+keyk", "error: unknown key \"keyk\""},
      {"Win+KeyR", "Meta+KeyR"},
      {"Option+Shift+Command+KeyZ", "Alt+Shift+Meta+KeyZ"},
      {"Escape", "error: Escape is reserved for cancelling a recording"},
      {"Escape+escape", "error: unknown key \"escape\""},
      {"KeyA+KeyB+KeyC+KeyD+KeyE", "error: a shortcut can have at most 4 keys"},
      {"KeyA+KeyA+KeyB+KeyC+KeyD", "KeyA+KeyB+KeyC+KeyD"},
      {"Escape+KeyA+KeyB+KeyC+KeyD", "error: a shortcut can have at most 4 keys"},
      {"?", "error: unknown key \"?\""},
      // The first unknown piece wins over every later check.
      {"KeyA+KeyB+KeyC+KeyD+KeyE+nope+alsonope", "error: unknown key \"nope\""},
      {"F24", "F24"},
      {"ContextMenu", "ContextMenu"},
      {"MetaRight", "MetaRight"},
      {"Fn", "Fn"},
      {"+KeyA++KeyB+", "KeyA+KeyB"},
      {"ctrl+Control+CTRL", "Ctrl"},
      {" Unknown Key +KeyA", "error: unknown key \"Unknown Key\""},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ShortcutKeyOrder, ModifierClassesThenNames) {
  struct Case {
    std::string_view text;
    std::string_view ordered;
  };
  // Modifiers come first in the class order Ctrl, Alt, Shift, Meta, with a sided key before its
  // side-less one. The rest follow by name as plain text, so "F10" precedes "F2".
  const Case cases[] = {
      {"KeyA+ShiftLeft+ControlRight", "ControlRight+ShiftLeft+KeyA"},
      {"Space+KeyB+Digit1", "Digit1+KeyB+Space"},
      {"Ctrl+ControlLeft", "ControlLeft+Ctrl"},
      {"Shift+Alt", "Alt+Shift"},
      {"F2+F10", "F10+F2"},
      {"Fn+MetaLeft+KeyA+AltRight", "AltRight+MetaLeft+Fn+KeyA"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.ordered) << c.text;
  // Every named key sorts before any Key::other key.
  EXPECT_TRUE(shortcut_key_order(KeyId::Fn, Key::other(1)));
  EXPECT_FALSE(shortcut_key_order(Key::other(1), KeyId::Fn));
}

// The keys are parsed, formatted, and parsed again; the two parses must be equal, and the size
// must match the input. Each ASSERT failure returns only from this helper, so the calling loop
// goes on.
void expect_round_trip(const std::vector<Key>& keys) {
  auto first = parse_shortcut(joined(keys));
  ASSERT_TRUE(first) << joined(keys);
  auto again = parse_shortcut(format_shortcut(*first));
  ASSERT_TRUE(again) << format_shortcut(*first);
  ASSERT_EQ(*again, *first) << joined(keys);
  ASSERT_EQ(first->size(), keys.size());
}

TEST(FormatShortcut, RoundTripsEveryShortcutOfUpToThreeKeys) {
  const auto keys = shortcut_keys();
  // The indices keep a < b < c, so each unordered set of one, two or three keys is tried exactly
  // once.
  for (std::size_t a = 0; a < keys.size(); ++a) {
    expect_round_trip({keys[a]});
    for (std::size_t b = a + 1; b < keys.size(); ++b) {
      expect_round_trip({keys[a], keys[b]});
      for (std::size_t c = b + 1; c < keys.size(); ++c) {
        // Reversed, so the parser has to sort.
        expect_round_trip({keys[c], keys[b], keys[a]});
      }
    }
  }
}

TEST(FormatShortcut, RoundTripsEveryFourKeyShortcut) {
  const auto keys = shortcut_keys();
  for (std::size_t a = 0; a < keys.size(); ++a) {
    for (std::size_t b = a + 1; b < keys.size(); ++b) {
      for (std::size_t c = b + 1; c < keys.size(); ++c) {
        for (std::size_t d = c + 1; d < keys.size(); ++d) {
          // Each four-key set is fed in the scrambled order d, a, c, b, so the parser has to sort
          // it. The number of cases grows with the fourth power of the key count, which makes this
          // the slowest test.
          expect_round_trip({keys[d], keys[a], keys[c], keys[b]});
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane
