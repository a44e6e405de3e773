// Programs started with posix_spawn: no shell ever reads the arguments.
#pragma once

#include "platform/processes.hpp"

namespace orvane::platform::linux_backend {

class PosixProcesses final : public Processes {
 public:
  std::expected<ProcessOutput, std::string> run(
      const std::string& program, const std::vector<std::string>& args,
      const EnvironmentVariables& extra_environment) override;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  // Not available on this system yet.
  std::expected<FileSignature, std::string> read_signature(
      const std::filesystem::path& file) override;
};

}  // namespace orvane::platform::linux_backend
