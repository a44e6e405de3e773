#include "controller/paste.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/log.hpp"

namespace orvane::controller {

namespace {

using platform::PasteKeys;
using platform::Selection;
using platform::SynthKey;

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

// Modifiers held down around one key.
struct Chord {
  std::vector<SynthKey> held;
  std::optional<SynthKey> key;  // none: the layout's key for 'v'
};

Chord chord_of(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ShiftInsert:
      return {{SynthKey::Shift}, SynthKey::Insert};
    case PasteKeys::ControlShiftV:
      return {{SynthKey::Control, SynthKey::Shift}, std::nullopt};
    case PasteKeys::ControlV:
      break;
  }
  return {{SynthKey::Control}, std::nullopt};
}

// The modifiers down, the key, the modifiers up in reverse (also after a failed click). When a
// release fails, its error is the one reported.
std::expected<void, std::string> press_paste_keys(platform::KeySynthesis* key_synthesis,
                                                  PasteKeys keys,
                                                  platform::SentKeyObserver before_send) {
  if (key_synthesis == nullptr) return std::unexpected(paste_failed("no key synthesis here"));
  auto synth = key_synthesis->open_session(std::move(before_send));
  if (!synth) return std::unexpected(paste_failed(synth.error()));
  const Chord chord = chord_of(keys);
  // Modifiers pressed before a failed press are released when the session is dropped.
  for (const SynthKey modifier : chord.held) {
    if (auto down = (*synth)->press(modifier); !down) {
      return std::unexpected(paste_failed(down.error()));
    }
  }
  auto clicked = chord.key ? (*synth)->click(*chord.key) : (*synth)->click_character(U'v');
  std::optional<std::string> release_failed;
  for (auto modifier = chord.held.rbegin(); modifier != chord.held.rend(); ++modifier) {
    auto released = (*synth)->release(*modifier);
    if (!released && !release_failed) release_failed = released.error();
  }
  if (release_failed) return std::unexpected(paste_failed(*release_failed));
  if (!clicked) return std::unexpected(paste_failed(clicked.error()));
  return {};
}

// Ctrl+V from the clipboard unless the focused program is known to paste otherwise.
platform::PasteTarget paste_target(const PasteTools& tools) {
  if (tools.focused_window == nullptr) return {};
  auto target = tools.focused_window->paste_target();
  if (!target) {
    log::get("orvane_lib::controller")
        ->debug("could not tell which window has the focus: {}", target.error());
    return {};
  }
  return *target;
}

// What a selection held before the paste.
struct Saved {
  Selection which;
  std::optional<std::string> text;  // none: it held no text
};

std::expected<void, std::string> paste(const PasteTools& tools, const std::string& text,
                                       state::SharedHotkeyState& hotkey, bool restore_clipboard) {
  platform::Clipboard* clipboard = tools.clipboard;
  if (clipboard == nullptr) {
    return std::unexpected(platform::clipboard_unknown_error("no clipboard here"));
  }
  const auto turn = tools.turns != nullptr ? tools.turns->take() : std::nullopt;
  if (tools.turns != nullptr && !turn) return std::unexpected(std::string(PROGRAM_ENDING));
  const platform::PasteTarget target = paste_target(tools);
  if (target.keys != PasteKeys::ControlV) {
    log::get("orvane_lib::controller")
        ->debug("{} ({}) pastes with {} from {}", target.window_class, target.program,
                describe(target.keys), describe(target.selections));
  }
  std::vector<Saved> saved;
  if (restore_clipboard) {
    for (const Selection which : target.selections) {
      // Unreadable, or no text at all (an image, files): nothing to put back.
      auto old = clipboard->get_text(which);
      saved.push_back({which, old && *old ? std::move(**old) : std::optional<std::string>()});
    }
  }
  for (const Selection which : target.selections) {
    if (auto set = clipboard->set_text(text, which); !set) return std::unexpected(set.error());
  }
  tools.sleep(CLIPBOARD_SETTLE);
  // Only these keys are kept from the shortcut detector, and only until the hook has seen them:
  // the user's next press, even during the wait below, starts a recording.
  auto ours = [&](const platform::KeyEvent& event) {
    std::lock_guard lock(hotkey.mutex);
    hotkey.synthetic.expect(event, tools.now());
  };
  if (auto pressed = press_paste_keys(tools.key_synthesis, target.keys, ours); !pressed) {
    return pressed;
  }
  // The user never put the transcript in the selection of the mouse: one that held no text holds
  // none again. A clipboard that held none keeps the transcript.
  const auto to_put_back = [](const Saved& old) {
    return old.text || old.which == Selection::Primary;
  };
  if (std::ranges::any_of(saved, to_put_back)) {
    tools.sleep(CLIPBOARD_RESTORE_DELAY);
    for (const Saved& old : saved) {
      if (old.text) {
        (void)clipboard->set_text(*old.text, old.which);
      } else if (old.which == Selection::Primary) {
        clipboard->release(old.which);
      }
    }
  }
  return {};
}

}  // namespace

PasteTools paste_tools(platform::Platform& platform) {
  return PasteTools{.clipboard = platform.clipboard.get(),
                    .key_synthesis = platform.key_synthesis.get(),
                    .focused_window = platform.focused_window.get()};
}

std::expected<void, std::string> paste_text_task(const PasteTools& tools, std::string text,
                                                 std::shared_ptr<state::SharedHotkeyState> hotkey,
                                                 std::shared_ptr<std::atomic<bool>> hotkey_paused,
                                                 bool restore_clipboard) {
  wait_for_release(tools, *hotkey);
  // The paste's end lifts a pause the settings page set meanwhile, on every way out.
  struct Lift {
    std::atomic<bool>& flag;
    ~Lift() { flag.store(false); }
  } lift{*hotkey_paused};
  return paste(tools, text, *hotkey, restore_clipboard);
}

}  // namespace orvane::controller
