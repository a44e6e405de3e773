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

}  // namespace orvane::platform
