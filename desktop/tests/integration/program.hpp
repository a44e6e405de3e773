// A program started as a user would start it, in a process group of its own so that it and
// every process it starts can be ended together and checked gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

class Program {
 public:
  // `variables` are laid over the test's environment; the value "<unset>" removes one. Standard
  // output and error go to `log`.
  Program(const std::filesystem::path& executable, std::filesystem::path log,
          const std::map<std::string, std::string>& variables, std::vector<std::string> args = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Ends the program (SIGTERM) and every process of its group, and waits for them all; a
  // process that outlives it fails the test.
  ~Program();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  std::optional<int> exit_code(std::chrono::milliseconds bound);

  std::string log() const;
  bool wait_for_log(std::string_view text,
                    std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace orvane::testing
