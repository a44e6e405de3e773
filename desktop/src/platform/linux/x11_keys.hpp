// The keys of an X server with the evdev keycodes (keycode = kernel key code + 8), as the
// shortcut detector names them.
#pragma once

#include <cstdint>

#include "orvane/shortcut.hpp"

namespace orvane::platform::linux_backend {

// Every key of the keypad except Enter is this one key, whichever it is and whatever NumLock says.
inline constexpr std::uint32_t KEYPAD_CODE = 0xFFFFFFFF;

// Both sides of each modifier, letters, digits, F1 to F24, punctuation, navigation and the system
// keys by name; the keypad's Enter is Enter; the rest of the keypad is Other(KEYPAD_CODE); every
// other key (the menu key, media keys, unknown codes) is Other with its keycode.
Key map_os_key(std::uint32_t keycode);

}  // namespace orvane::platform::linux_backend
