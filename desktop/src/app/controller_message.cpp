/*
 * Gives the dictation messages their text forms for the log: the cancel reason's name, and a
 * description of each message variant chosen through std::visit.
 */
#include "app/controller_message.hpp"

#include <fmt/format.h>

namespace orvane::controller {

std::string_view cancel_reason_name(CancelReason reason) {
  switch (reason) {
    case CancelReason::TooShort:
      return "TooShort";
    case CancelReason::OtherKeyPressed:
      return "OtherKeyPressed";
    case CancelReason::Escape:
      return "Escape";
    case CancelReason::SettingsChanged:
      return "SettingsChanged";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "?";
}

std::string describe(const ControllerMessage& message) {
  struct Visitor {
    std::string operator()(message::Start) const { return "Start"; }
    std::string operator()(message::GoHandsFree) const { return "GoHandsFree"; }
    std::string operator()(message::Stop) const { return "Stop"; }
    std::string operator()(message::Cancel cancel) const {
      return fmt::format("Cancel({})", cancel_reason_name(cancel.reason));
    }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace orvane::controller
