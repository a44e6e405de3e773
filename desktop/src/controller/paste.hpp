// Putting a transcript into the focused application: on the clipboard, then Ctrl+V, then the
// clipboard's old text back when asked, with the shortcut detector paused meanwhile. Terminal
// emulators get their own paste key, and the selection that key reads.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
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

// What the paste works with; a missing facility fails the paste with its message.
struct PasteTools {
  platform::Clipboard* clipboard = nullptr;
  platform::KeySynthesis* key_synthesis = nullptr;
  platform::FocusedWindow* focused_window = nullptr;  // none: Ctrl+V from the clipboard
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
  std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds pause) {
    std::this_thread::sleep_for(pause);
  };
};

PasteTools paste_tools(platform::Platform& platform);

// Waits (up to RELEASE_WAIT) for the shortcut's keys to be up, pauses the detector, saves the
// clipboard's text when `restore_clipboard`, puts `text` there, presses Ctrl+V, puts the saved
// text back CLIPBOARD_RESTORE_DELAY later when the paste went through, and lifts the pause on every
// path. Where the focused window pastes with other keys from another selection, those keys and
// that selection take Ctrl+V's and the clipboard's place; a PRIMARY that held no text is given up
// again. Blocks its thread. The error is the user's message ("could not simulate paste: …" or the
// clipboard's text).
std::expected<void, std::string> paste_text_task(const PasteTools& tools, std::string text,
                                                 std::shared_ptr<state::SharedHotkeyState> hotkey,
                                                 std::shared_ptr<std::atomic<bool>> hotkey_paused,
                                                 bool restore_clipboard);

}  // namespace orvane::controller
