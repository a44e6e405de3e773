// The system-wide keyboard and mouse hook behind the dictation shortcut.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>

#include "orvane/shortcut.hpp"

namespace orvane::platform {

struct KeyEvent {
  enum class Action { Down, Up };
  Action action;
  Key key;  // the backend's translation of the system's key code
};

struct MouseEvent {};

using InputEvent = std::variant<KeyEvent, MouseEvent>;

class InputHook {
 public:
  virtual ~InputHook() = default;

  // Serves the hook on the calling thread: `callback` sees every key and mouse event of the
  // desktop, which then goes on unchanged (nothing is swallowed, auto-repeat included). Returns
  // only when the hook cannot be installed or served, with the reason.
  virtual std::expected<void, std::string> run(
      std::function<void(const InputEvent& event)> callback) = 0;
};

}  // namespace orvane::platform
