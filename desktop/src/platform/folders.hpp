// The user's folders, the program's own file and the environment.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

class Folders {
 public:
  virtual ~Folders() = default;

  // Where per-user application data lives (the application's folder goes below it).
  virtual std::expected<std::filesystem::path, std::string> roaming_app_data() = 0;
  virtual std::expected<std::filesystem::path, std::string> temporary() = 0;
  // A folder made new for this call that only this user can enter: where a downloaded program
  // waits to be checked and started, out of reach of other users.
  virtual std::expected<std::filesystem::path, std::string> new_private_folder() = 0;
  // The absolute path of the running program.
  virtual std::expected<std::filesystem::path, std::string> executable() = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // None when unset.
  virtual std::optional<std::string> get(std::string_view name) = 0;
  // The computer's name as the system reports it; none when it cannot be read.
  virtual std::optional<std::string> host_name() = 0;
};

}  // namespace orvane::platform
