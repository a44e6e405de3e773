/*
 * Body of the keyboard-hook thread. It packs the sender, the shared detector state and the pause
 * flag into a HookContext, then serves the input hook with hotkey_hook_callback until run gives
 * up. Both failures are logged, and the thread ends.
 */
#include "hotkey/hook_thread.hpp"

#include "hotkey/detector.hpp"
#include "orvane/log.hpp"

namespace orvane::hotkey {

void keyboard_hook_thread(controller::DictationSender sender,
                          std::shared_ptr<state::SharedHotkeyState> hotkey_state,
                          std::shared_ptr<std::atomic<bool>> hotkey_paused,
                          platform::InputHook* input_hook) {
  const auto logger = log::get("orvane_lib::hotkey");
  if (input_hook == nullptr) {
    logger->error("global keyboard hook unavailable: {}", "no keyboard hook on this system");
    return;
  }
  const HookContext context{.sender = std::move(sender),
                            .hotkey_state = std::move(hotkey_state),
                            .hotkey_paused = std::move(hotkey_paused)};
  // The context lives on this frame and the callback captures it by reference, so it stays valid
  // only while run is serving.
  auto served = input_hook->run(
      [&context](const platform::InputEvent& event) { hotkey_hook_callback(context, event); });
  if (!served) logger->error("global keyboard hook unavailable: {}", served.error());
}

}  // namespace orvane::hotkey
