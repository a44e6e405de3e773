// Putting a transcript into the focused application: on the clipboard, then Ctrl+V, then the
// clipboard's old text back when asked, with the paste's own keys kept from the shortcut
// detector. Terminal emulators get their own paste key, and the selection that key reads.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/state.hpp"
#include "platform/clipboard.hpp"
#include "platform/focused_window.hpp"
#include "platform/key_synthesis.hpp"
#include "platform/platform.hpp"

namespace orvane::controller {

inline constexpr std::chrono::milliseconds RELEASE_WAIT{2000};
inline constexpr std::chrono::milliseconds RELEASE_POLL{20};
inline constexpr std::chrono::milliseconds CLIPBOARD_SETTLE{30};
inline constexpr std::chrono::milliseconds CLIPBOARD_RESTORE_DELAY{400};

// The failure of a paste that comes once the program is on its way out.
inline constexpr std::string_view PROGRAM_ENDING = "Orvane is quitting";

// What the paste works with; a missing facility fails the paste with its message.
struct PasteTools {
  platform::Clipboard* clipboard = nullptr;
  platform::KeySynthesis* key_synthesis = nullptr;
  platform::FocusedWindow* focused_window = nullptr;  // none: Ctrl+V from the clipboard
  state::PasteTurns* turns = nullptr;                 // none: nothing orders the pastes
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
  std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds pause) {
    std::this_thread::sleep_for(pause);
  };
};

PasteTools paste_tools(platform::Platform& platform);

// Waits (up to RELEASE_WAIT) for the shortcut's keys to be up and for its turn, saves the
// clipboard's text when `restore_clipboard`, puts `text` there, presses Ctrl+V, and puts the saved
// text back CLIPBOARD_RESTORE_DELAY later when the paste went through. The keys it presses are
// noted in `hotkey` first, so the detector takes none of them for the user's; the user's own keys
// count all along, during the wait too. Its end clears `hotkey_paused` (the settings page's pause)
// on every path. Where the focused window pastes with other keys from another selection, those
// keys and that selection take Ctrl+V's and the clipboard's place; a PRIMARY that held no text is
// given up again. Blocks its thread. The error is the user's message ("could not simulate paste:
// …" or the clipboard's text), or PROGRAM_ENDING once the turns are closed.
std::expected<void, std::string> paste_text_task(const PasteTools& tools, std::string text,
                                                 std::shared_ptr<state::SharedHotkeyState> hotkey,
                                                 std::shared_ptr<std::atomic<bool>> hotkey_paused,
                                                 bool restore_clipboard);

}  // namespace orvane::controller
