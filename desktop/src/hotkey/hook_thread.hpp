// The thread "keyboard-hook", which watches the keyboard for the dictation shortcut.
#pragma once

#include <atomic>
#include <memory>

#include "app/controller_message.hpp"
#include "app/state.hpp"
#include "platform/input_hook.hpp"

namespace orvane::hotkey {

// The body of "keyboard-hook": serves the system-wide hook with the shortcut detector as its
// callback for the life of the process. When the hook cannot be installed (or this system has
// none) it logs "global keyboard hook unavailable: {}" and ends; the program runs on without the
// shortcut.
void keyboard_hook_thread(controller::DictationSender sender,
                          std::shared_ptr<state::SharedHotkeyState> hotkey_state,
                          std::shared_ptr<std::atomic<bool>> hotkey_paused,
                          platform::InputHook* input_hook);

}  // namespace orvane::hotkey
