/*
 * Builds the names that log lines use for paste keys and selections.
 */
#include "platform/focused_window.hpp"

namespace orvane::platform {

std::string_view describe(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ShiftInsert:
      return "Shift+Insert";
    case PasteKeys::ControlShiftV:
      return "Ctrl+Shift+V";
    case PasteKeys::ControlV:
      break;
  }
  return "Ctrl+V";
}

std::string describe(const std::vector<Selection>& selections) {
  std::string names;
  for (const Selection which : selections) {
    // Joins names with " and ": Clipboard and Primary give "CLIPBOARD and PRIMARY"; an empty list
    // gives "".
    if (!names.empty()) names += " and ";
    names += describe(which);
  }
  return names;
}

}  // namespace orvane::platform
