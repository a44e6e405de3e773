/*
 * Tests how held keys are matched against a parsed shortcut, and how a HotkeyState is reset and
 * given a new shortcut. Each state is built from shortcut text with a 300 ms minimum hold. The
 * tests fill its held_key_times map directly rather than through key events, then ask the free
 * matching functions whether the chord is held or released. The map's fixed capacity and the
 * saturating conversion of a millisecond minimum hold are checked separately.
 */
#include "orvane/hotkey_state.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced without a check, so every text passed here must be a shortcut
// that parses.
HotkeyState state_for(std::string_view shortcut) {
  return HotkeyState(*parse_shortcut(shortcut), 300ms);
}

// Stamps each key with the current time. Pressing a key that is already held only refreshes its
// time, because insert_or_assign keeps one entry per key.
void press(HotkeyState& state, std::initializer_list<Key> keys) {
  for (Key key : keys) state.held_key_times.insert_or_assign(key, HotkeyClock::now());
}

bool chord_held(const HotkeyState& state) {
  return all_keys_held(state.shortcut.keys(), held_keys(state));
}

// A sideless Ctrl is satisfied by either Control key. So the shortcut counts as released only
// after the second of the two keys is lifted.
TEST(HotkeyMatching, SidelessModifierTakesEitherSide) {
  auto state = state_for("Ctrl");
  press(state, {KeyId::ControlLeft, KeyId::ControlRight});
  EXPECT_TRUE(chord_held(state));
  state.held_key_times.erase(KeyId::ControlLeft);
  EXPECT_TRUE(chord_held(state));
  EXPECT_FALSE(shortcut_released(state));
  state.held_key_times.erase(KeyId::ControlRight);
  EXPECT_TRUE(shortcut_released(state));
}

TEST(HotkeyMatching, KeyMatchesTable) {
  struct Case {
    Key wanted;
    Key held;
    bool matches;
  };
  // By this table, a sided wanted key needs exactly that side. A sideless modifier accepts either
  // of its sides but not the sideless key itself. Other-keys match only on an equal code.
  const Case cases[] = {
      {KeyId::ControlLeft, KeyId::ControlRight, false},
      {KeyId::ControlLeft, KeyId::ControlLeft, true},
      {KeyId::Ctrl, KeyId::Ctrl, false},
      {KeyId::Shift, KeyId::ShiftRight, true},
      {KeyId::Alt, KeyId::AltLeft, true},
      {KeyId::Meta, KeyId::MetaRight, true},
      {KeyId::Meta, KeyId::ControlLeft, false},
      {Key::other(9), Key::other(9), true},
      {Key::other(9), Key::other(10), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_matches(c.wanted, c.held), c.matches)
        << key_name(c.wanted) << " by " << key_name(c.held);
  }
}

// The two shortcut keys stay separate entries, yet one held ControlLeft satisfies both, so a
// single held key can match more than one wanted key.
TEST(HotkeyMatching, SidedAndSidelessTogetherHeldByOneKey) {
  auto state = state_for("ControlLeft+Ctrl");
  ASSERT_EQ(state.shortcut.size(), 2u);
  press(state, {KeyId::ControlLeft});
  EXPECT_TRUE(chord_held(state));
}

// With nothing held, the shortcut counts as released and an empty key list counts as fully held. A
// held key outside the shortcut does not stop it from being released.
TEST(HotkeyMatching, EmptyMap) {
  auto state = state_for("ShiftLeft+KeyA");
  EXPECT_TRUE(shortcut_released(state));
  EXPECT_FALSE(chord_held(state));
  EXPECT_TRUE(all_keys_held({}, held_keys(state)));
  press(state, {KeyId::KeyB});
  EXPECT_TRUE(shortcut_released(state));
}

TEST(HotkeyState, ResetKeepsShortcutAndMinHold) {
  auto state = state_for("KeyA");
  press(state, {KeyId::KeyA});
  state.phase = hotkey_phase::Holding{HotkeyClock::now()};
  state.chord_down_at = HotkeyClock::now();
  state.last_tap_up_at = HotkeyClock::now();
  // Reset clears the phase, both timestamps and every held key, but keeps the shortcut and
  // min_hold that the state was built with.
  reset_hotkey_state(state);
  EXPECT_EQ(state.phase, HotkeyPhase(hotkey_phase::Idle{}));
  EXPECT_FALSE(state.chord_down_at);
  EXPECT_FALSE(state.last_tap_up_at);
  EXPECT_TRUE(state.held_key_times.empty());
  EXPECT_EQ(format_shortcut(state.shortcut), "KeyA");
  EXPECT_EQ(state.min_hold, 300ms);

  set_hotkey_shortcut(state, *parse_shortcut("KeyB"));
  EXPECT_EQ(format_shortcut(state.shortcut), "KeyB");
}

TEST(HotkeyState, SameKeys) {
  // Order and the letter case of a modifier name do not matter. A sided modifier and a sideless
  // one are different keys.
  EXPECT_TRUE(same_keys(*parse_shortcut("Shift+KeyA"), *parse_shortcut("KeyA+shift")));
  EXPECT_FALSE(same_keys(*parse_shortcut("ShiftLeft+KeyA"), *parse_shortcut("Shift+KeyA")));
}

TEST(HotkeyState, MinHoldSaturates) {
  EXPECT_EQ(min_hold_from_millis(300), 300ms);
  EXPECT_EQ(min_hold_from_millis(0), 0ms);
  // nanoseconds::max() is 9,223,372,036,854,775,807 ns. So 9,223,372,036,854 ms is the largest
  // count that converts exactly, and one more, or UINT64_MAX, clamps to the maximum.
  EXPECT_EQ(min_hold_from_millis(UINT64_MAX), std::chrono::nanoseconds::max());
  EXPECT_EQ(min_hold_from_millis(9'223'372'036'855), std::chrono::nanoseconds::max());
  EXPECT_EQ(min_hold_from_millis(9'223'372'036'854), 9'223'372'036'854ms);
}

TEST(HeldKeyTimes, KeepsLatestTimeAndBoundsItsSize) {
  HeldKeyTimes map;
  const auto t0 = HotkeyClock::now();
  // Reinserting a key overwrites its time without adding an entry.
  EXPECT_TRUE(map.insert_or_assign(KeyId::KeyA, t0));
  EXPECT_TRUE(map.insert_or_assign(KeyId::KeyA, t0 + 1s));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(*map.find(KeyId::KeyA), t0 + 1s);
  // Fills the map with other-keys, code by code, until it reaches CAPACITY.
  for (std::uint32_t code = 0; map.size() < HeldKeyTimes::CAPACITY; ++code) {
    map.insert_or_assign(Key::other(code), t0);
  }
  // A full map refuses a new key with false but still updates a key it already holds. Erasing
  // frees room, and erase reports whether anything was removed.
  EXPECT_FALSE(map.insert_or_assign(KeyId::KeyB, t0));
  EXPECT_TRUE(map.insert_or_assign(KeyId::KeyA, t0));
  EXPECT_TRUE(map.erase(KeyId::KeyA));
  EXPECT_FALSE(map.erase(KeyId::KeyA));
  EXPECT_TRUE(map.insert_or_assign(KeyId::KeyB, t0));
  // Removes every other-key in one pass and leaves only KeyB.
  map.erase_if([](const HeldKeyTimes::Entry& e) { return e.key.id() == KeyId::Other; });
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains(KeyId::KeyB));
}

}  // namespace
}  // namespace orvane
