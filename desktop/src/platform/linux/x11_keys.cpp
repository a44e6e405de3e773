/*
 * Maps X keycodes to the shortcut detector's keys through a table built at compile time. The table
 * first makes every code Other with its own value, then NAMED overwrites the named keys, then
 * KEYPAD overwrites the keypad codes with Other(KEYPAD_CODE). A code listed in both would end as
 * the keypad key, since that pass runs last. map_os_key then indexes the table, and codes beyond
 * it become Other with their own value.
 */
#include "platform/linux/x11_keys.hpp"

#include <array>

namespace orvane::platform::linux_backend {

namespace {

// Codes 0 to 7 still get slots, so a keycode indexes the array directly.
constexpr std::uint32_t TABLE_SIZE = 256;  // X keycodes are 8 to 255

struct Named {
  std::uint32_t keycode;
  KeyId id;
};

// clang-format off
constexpr Named NAMED[] = {
  {9, KeyId::Escape},
  {10, KeyId::Digit1}, {11, KeyId::Digit2}, {12, KeyId::Digit3}, {13, KeyId::Digit4},
  {14, KeyId::Digit5}, {15, KeyId::Digit6}, {16, KeyId::Digit7}, {17, KeyId::Digit8},
  {18, KeyId::Digit9}, {19, KeyId::Digit0},
  {20, KeyId::Minus}, {21, KeyId::Equal}, {22, KeyId::Backspace}, {23, KeyId::Tab},
  {24, KeyId::KeyQ}, {25, KeyId::KeyW}, {26, KeyId::KeyE}, {27, KeyId::KeyR}, {28, KeyId::KeyT},
  {29, KeyId::KeyY}, {30, KeyId::KeyU}, {31, KeyId::KeyI}, {32, KeyId::KeyO}, {33, KeyId::KeyP},
  {34, KeyId::BracketLeft}, {35, KeyId::BracketRight}, {36, KeyId::Enter},
  {37, KeyId::ControlLeft},
  {38, KeyId::KeyA}, {39, KeyId::KeyS}, {40, KeyId::KeyD}, {41, KeyId::KeyF}, {42, KeyId::KeyG},
  {43, KeyId::KeyH}, {44, KeyId::KeyJ}, {45, KeyId::KeyK}, {46, KeyId::KeyL},
  {47, KeyId::Semicolon}, {48, KeyId::Quote}, {49, KeyId::Backquote}, {50, KeyId::ShiftLeft},
  {51, KeyId::Backslash},
  {52, KeyId::KeyZ}, {53, KeyId::KeyX}, {54, KeyId::KeyC}, {55, KeyId::KeyV}, {56, KeyId::KeyB},
  {57, KeyId::KeyN}, {58, KeyId::KeyM},
  {59, KeyId::Comma}, {60, KeyId::Period}, {61, KeyId::Slash}, {62, KeyId::ShiftRight},
  {64, KeyId::AltLeft}, {65, KeyId::Space}, {66, KeyId::CapsLock},
  {67, KeyId::F1}, {68, KeyId::F2}, {69, KeyId::F3}, {70, KeyId::F4}, {71, KeyId::F5},
  {72, KeyId::F6}, {73, KeyId::F7}, {74, KeyId::F8}, {75, KeyId::F9}, {76, KeyId::F10},
  {77, KeyId::NumLock}, {78, KeyId::ScrollLock},
  {94, KeyId::IntlBackslash}, {95, KeyId::F11}, {96, KeyId::F12},
  {104, KeyId::Enter},  // the keypad's
  {105, KeyId::ControlRight}, {107, KeyId::PrintScreen}, {108, KeyId::AltRight},
  {110, KeyId::Home}, {111, KeyId::ArrowUp}, {112, KeyId::PageUp}, {113, KeyId::ArrowLeft},
  {114, KeyId::ArrowRight}, {115, KeyId::End}, {116, KeyId::ArrowDown}, {117, KeyId::PageDown},
  {118, KeyId::Insert}, {119, KeyId::Delete}, {127, KeyId::Pause},
  {133, KeyId::MetaLeft}, {134, KeyId::MetaRight},
  {191, KeyId::F13}, {192, KeyId::F14}, {193, KeyId::F15}, {194, KeyId::F16}, {195, KeyId::F17},
  {196, KeyId::F18}, {197, KeyId::F19}, {198, KeyId::F20}, {199, KeyId::F21}, {200, KeyId::F22},
  {201, KeyId::F23}, {202, KeyId::F24},
};
// The keypad's multiply, digits 7 to 9, minus, 4 to 6, plus, 1 to 3, 0, decimal point, divide.
constexpr std::uint32_t KEYPAD[] = {63, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 106};
// clang-format on

struct Table {
  std::array<Key, TABLE_SIZE> keys;
  constexpr Table() : keys() {
    for (std::uint32_t code = 0; code < TABLE_SIZE; ++code) keys[code] = Key::other(code);
    // Two codes can name one key (36 and 104 are both Enter), so a key does not tell which keycode
    // produced it.
    for (const Named& named : NAMED) keys[named.keycode] = named.id;
    for (std::uint32_t code : KEYPAD) keys[code] = Key::other(KEYPAD_CODE);
  }
};

// Being constexpr, the constructor's loops run during compilation; map_os_key only reads the
// finished array.
constexpr Table TABLE;

}  // namespace

Key map_os_key(std::uint32_t keycode) {
  // Example: keycode 300 gives Other(300), keycode 79 gives Other(KEYPAD_CODE), and keycode 135,
  // which is listed nowhere, gives Other(135).
  if (keycode >= TABLE_SIZE) return Key::other(keycode);
  return TABLE.keys[keycode];
}

}  // namespace orvane::platform::linux_backend
