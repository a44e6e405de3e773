#include "controller/paste.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace orvane::controller {

namespace {

std::string paste_failed(std::string_view why) {
  return fmt::format("could not simulate paste: {}", why);
}

void wait_for_release(const PasteTools& tools, state::SharedHotkeyState& hotkey) {
  const auto deadline = tools.now() + RELEASE_WAIT;
  for (;;) {
    {
      std::lock_guard lock(hotkey.mutex);
      if (shortcut_released(hotkey.state)) return;
    }
    if (tools.now() >= deadline) return;
    tools.sleep(RELEASE_POLL);
  }
}

// Control down, the key of "v", Control up (also after a failed click).
std::expected<void, std::string> press_ctrl_v(platform::KeySynthesis* key_synthesis) {
  if (key_synthesis == nullptr) return std::unexpected(paste_failed("no key synthesis here"));
  auto synth = key_synthesis->open_session();
  if (!synth) return std::unexpected(paste_failed(synth.error()));
  if (auto down = (*synth)->press(platform::SynthKey::Control); !down) {
    return std::unexpected(paste_failed(down.error()));
  }
  auto clicked = (*synth)->click_character(U'v');
  auto released = (*synth)->release(platform::SynthKey::Control);
  if (!released) return std::unexpected(paste_failed(released.error()));
  if (!clicked) return std::unexpected(paste_failed(clicked.error()));
  return {};
}

std::expected<void, std::string> paste(const PasteTools& tools, const std::string& text,
                                       bool restore_clipboard) {
  platform::Clipboard* clipboard = tools.clipboard;
  if (clipboard == nullptr) {
    return std::unexpected(platform::clipboard_unknown_error("no clipboard here"));
  }
  std::optional<std::string> saved;
  if (restore_clipboard) {
    // Unreadable, or no text at all (an image, files): nothing to put back.
    if (auto old = clipboard->get_text(); old && *old) saved = std::move(**old);
  }
  if (auto set = clipboard->set_text(text); !set) return std::unexpected(set.error());
  tools.sleep(CLIPBOARD_SETTLE);
  if (auto pressed = press_ctrl_v(tools.key_synthesis); !pressed) return pressed;
  if (saved) {
    tools.sleep(CLIPBOARD_RESTORE_DELAY);
    (void)clipboard->set_text(*saved);
  }
  return {};
}

}  // namespace

PasteTools paste_tools(platform::Platform& platform) {
  return PasteTools{.clipboard = platform.clipboard.get(),
                    .key_synthesis = platform.key_synthesis.get()};
}

std::expected<void, std::string> paste_text_task(const PasteTools& tools, std::string text,
                                                 std::shared_ptr<state::SharedHotkeyState> hotkey,
                                                 std::shared_ptr<std::atomic<bool>> hotkey_paused,
                                                 bool restore_clipboard) {
  wait_for_release(tools, *hotkey);
  // Lifted on every way out, also a pause the settings page set meanwhile.
  struct Pause {
    std::atomic<bool>& flag;
    ~Pause() { flag.store(false); }
  } pause{*hotkey_paused};
  hotkey_paused->store(true);
  return paste(tools, text, restore_clipboard);
}

}  // namespace orvane::controller
