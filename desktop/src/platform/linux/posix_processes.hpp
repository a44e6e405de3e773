// Programs started with posix_spawn: no shell ever reads the arguments.
#pragma once

#include <utility>

#include "platform/linux/osslsigncode_signatures.hpp"
#include "platform/processes.hpp"

namespace orvane::platform::linux_backend {

class PosixProcesses final : public Processes {
 public:
  // The trust is kept and handed to the osslsigncode reader on each read_signature call; by
  // default it is a default-made SignatureTrust.
  explicit PosixProcesses(SignatureTrust trust = {}) : trust_(std::move(trust)) {}

  std::expected<ProcessOutput, std::string> run(
      const std::string& program, const std::vector<std::string>& args,
      const EnvironmentVariables& extra_environment) override;
  // Unlike run, it captures no output and does not wait for the program to end.
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  // With osslsigncode; see read_signature_with_osslsigncode.
  std::expected<Signature, std::string> read_signature(const std::filesystem::path& file) override;

 private:
  SignatureTrust trust_;
};

}  // namespace orvane::platform::linux_backend
