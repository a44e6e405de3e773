/*
 * Checks map_os_key, which turns an X11 keycode into a Key. A table of codes must map to named
 * keys, and six keypad codes must all map to the one Key::other(KEYPAD_CODE). Codes without a name
 * must come back unchanged as Key::other(code). A sweep over codes 0 to 299 checks that no code
 * maps to a key the keyboard cannot report and that no two codes share a named key.
 */
#include "platform/linux/x11_keys.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::platform::linux_backend {
namespace {

TEST(MapOsKey, NamesTheKeysOfTheEvdevLayout) {
  // Both 36 and 104 map to Enter, which is why the uniqueness sweep below leaves Enter out.
  const std::pair<std::uint32_t, KeyId> cases[] = {
      {37, KeyId::ControlLeft},  {105, KeyId::ControlRight},
      {50, KeyId::ShiftLeft},    {62, KeyId::ShiftRight},
      {64, KeyId::AltLeft},      {108, KeyId::AltRight},
      {133, KeyId::MetaLeft},    {134, KeyId::MetaRight},
      {38, KeyId::KeyA},         {52, KeyId::KeyZ},
      {55, KeyId::KeyV},         {19, KeyId::Digit0},
      {10, KeyId::Digit1},       {67, KeyId::F1},
      {76, KeyId::F10},          {95, KeyId::F11},
      {96, KeyId::F12},          {191, KeyId::F13},
      {202, KeyId::F24},         {9, KeyId::Escape},
      {65, KeyId::Space},        {36, KeyId::Enter},
      {104, KeyId::Enter},       {23, KeyId::Tab},
      {22, KeyId::Backspace},    {66, KeyId::CapsLock},
      {49, KeyId::Backquote},    {20, KeyId::Minus},
      {21, KeyId::Equal},        {34, KeyId::BracketLeft},
      {35, KeyId::BracketRight}, {51, KeyId::Backslash},
      {47, KeyId::Semicolon},    {48, KeyId::Quote},
      {59, KeyId::Comma},        {60, KeyId::Period},
      {61, KeyId::Slash},        {94, KeyId::IntlBackslash},
      {111, KeyId::ArrowUp},     {116, KeyId::ArrowDown},
      {113, KeyId::ArrowLeft},   {114, KeyId::ArrowRight},
      {118, KeyId::Insert},      {119, KeyId::Delete},
      {110, KeyId::Home},        {115, KeyId::End},
      {112, KeyId::PageUp},      {117, KeyId::PageDown},
      {107, KeyId::PrintScreen}, {78, KeyId::ScrollLock},
      {127, KeyId::Pause},       {77, KeyId::NumLock},
  };
  for (const auto& [keycode, id] : cases) {
    // The message prints the keycode and the name of the key it actually mapped to, so a failure
    // shows both sides.
    EXPECT_EQ(map_os_key(keycode), Key(id)) << keycode << " " << key_name(map_os_key(keycode));
  }
}

TEST(MapOsKey, TheKeypadIsOneKeyAndTheRestKeepTheirCodes) {
  for (std::uint32_t keycode : {63u, 79u, 84u, 90u, 91u, 106u}) {
    EXPECT_EQ(map_os_key(keycode), Key::other(KEYPAD_CODE)) << keycode;
  }
  for (std::uint32_t keycode :
       {135u /* menu */, 121u /* mute */, 125u /* keypad = */, 8u, 255u, 256u, 70000u}) {
    EXPECT_EQ(map_os_key(keycode), Key::other(keycode)) << keycode;
  }
}

TEST(MapOsKey, NeverGivesAKeyTheKeyboardCannotReport) {
  std::set<std::uint32_t> seen_ids;
  // The sweep covers codes 0 to 299.
  for (std::uint32_t keycode = 0; keycode < 300; ++keycode) {
    const KeyId id = map_os_key(keycode).id();
    EXPECT_NE(id, KeyId::Fn);
    EXPECT_NE(id, KeyId::ContextMenu);
    for (KeyId sideless : {KeyId::Ctrl, KeyId::Shift, KeyId::Alt, KeyId::Meta}) {
      EXPECT_NE(id, sideless);
    }
    // Other is the result for every unnamed code, and Enter has two codes, so only these two ids
    // may repeat.
    if (id != KeyId::Other && id != KeyId::Enter) {
      // insert answers false in .second when the id is already in the set, which marks a second
      // keycode for the same key.
      EXPECT_TRUE(seen_ids.insert(static_cast<std::uint32_t>(id)).second)
          << "two keycodes give " << key_name(id);
    }
  }
}

}  // namespace
}  // namespace orvane::platform::linux_backend
