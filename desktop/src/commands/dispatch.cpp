#include "commands/dispatch.hpp"

namespace orvane::commands {

bool dispatch_command(App&, platform::CommandCall&) {
  return false;
}

}  // namespace orvane::commands
