// One running instance per user: a later start hands its command line to the first and ends.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace orvane::platform {

struct Invocation {
  std::vector<std::string> args;  // the program path first
  std::string working_directory;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  virtual ~SingleInstance() = default;

  // Primary: this process is the instance, and `on_second_start` hears of every later start, on a
  // thread of the guard's own. Secondary: another instance runs and has received `self`.
  virtual std::expected<Role, std::string> claim(
      const Invocation& self, std::function<void(Invocation)> on_second_start) = 0;
};

}  // namespace orvane::platform
