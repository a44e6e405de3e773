// What the shortcut detector and the settings commands tell the dictation thread. Values only:
// the shared state holds a sender, so they sit below every feature that sends or receives them.
#pragma once

#include <string_view>
#include <variant>

#include "app/channel.hpp"

namespace orvane::controller {

enum class CancelReason { TooShort, OtherKeyPressed, Escape, SettingsChanged };

// "TooShort"...: the form the log uses.
std::string_view cancel_reason_name(CancelReason reason);

namespace message {
struct Start {
  friend bool operator==(Start, Start) = default;
};
struct GoHandsFree {
  friend bool operator==(GoHandsFree, GoHandsFree) = default;
};
struct Stop {
  friend bool operator==(Stop, Stop) = default;
};
struct Cancel {
  CancelReason reason;
  friend bool operator==(Cancel, Cancel) = default;
};
}  // namespace message

using ControllerMessage =
    std::variant<message::Start, message::GoHandsFree, message::Stop, message::Cancel>;

// "Start", "GoHandsFree", "Stop", "Cancel(TooShort)".
std::string describe(const ControllerMessage& message);

using DictationSender = Sender<ControllerMessage>;
using DictationReceiver = Receiver<ControllerMessage>;

}  // namespace orvane::controller
