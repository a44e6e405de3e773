// Other programs: run one and collect what it wrote, start one and let it go, and read the
// signature of a program file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

struct ProcessOutput {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// The code-signing facts of one file. Only "Valid" means a signature that checks out and chains
// to a trusted root; the other names say why not ("NotSigned", "HashMismatch", ...).
struct Signature {
  std::string status;
  std::optional<std::string> subject;  // the signer certificate's subject; none without one
  friend bool operator==(const Signature&, const Signature&) = default;
};

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

class Processes {
 public:
  virtual ~Processes() = default;

  // Runs `program` (searched on the PATH when it names no folder) with `args`, the environment
  // the program was started with plus `extra_environment`, and empty standard input; waits for it
  // to end.
  virtual std::expected<ProcessOutput, std::string> run(
      const std::string& program, const std::vector<std::string>& args,
      const EnvironmentVariables& extra_environment) = 0;

  // Starts `program` with the environment the program was started with, and does not wait for
  // it.
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) = 0;

  // The signature facts of `file`. A file that carries no signature, or is of a kind that cannot
  // carry one, is a Signature with that status and no subject; the error is for a reader that
  // could not do its work (not there, the file unreadable, an answer it cannot make sense of).
  virtual std::expected<Signature, std::string> read_signature(
      const std::filesystem::path& file) = 0;
};

}  // namespace orvane::platform
