#include "platform/linux/process_facts.hpp"

#include <string_view>
#include <system_error>

namespace orvane::platform::linux_backend {

namespace {

// The kernel's name for the executable of a process whose file was replaced meanwhile (an
// upgrade while it runs).
constexpr std::string_view DELETED = " (deleted)";

bool holds_pty_master(const std::filesystem::path& fds) {
  std::error_code error;
  for (std::filesystem::directory_iterator fd(fds, error), end; !error && fd != end;
       fd.increment(error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(fd->path(), unreadable);
    // Opened through the multiplexer, as posix_openpt does; where devpts is mounted on its own
    // (containers) the path is devpts's own.
    if (!unreadable && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) return true;
  }
  return false;
}

}  // namespace

std::optional<ProcessFacts> process_facts(pid_t pid, const std::filesystem::path& proc) {
  if (pid <= 0) return std::nullopt;
  const std::filesystem::path process = proc / std::to_string(pid);
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink(process / "exe", error);
  if (error) return std::nullopt;
  std::string name = executable.filename().string();
  if (name.ends_with(DELETED)) name.resize(name.size() - DELETED.size());
  return ProcessFacts{std::move(name), holds_pty_master(process / "fd")};
}

}  // namespace orvane::platform::linux_backend
