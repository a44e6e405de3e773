// Starting the program, without arguments, when the user logs in.
#pragma once

#include <expected>
#include <string>

namespace orvane::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  virtual std::expected<void, std::string> enable() = 0;
  // Succeeds when it was not enabled.
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace orvane::platform
