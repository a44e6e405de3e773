#include "hotkey/hook_thread.hpp"

#include "orvane/log.hpp"

namespace orvane::hotkey {

void keyboard_hook_thread(controller::DictationSender, std::shared_ptr<state::SharedHotkeyState>,
                          std::shared_ptr<std::atomic<bool>>, platform::InputHook*) {
  log::get("orvane_lib::hotkey")
      ->error("global keyboard hook unavailable: {}", "this build has no shortcut detector");
}

}  // namespace orvane::hotkey
