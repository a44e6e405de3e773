// What /proc tells of another process of this machine: what a paste needs to know to tell a
// terminal emulator, whatever it calls its windows.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::platform::linux_backend {

struct ProcessFacts {
  std::string executable;  // the file name of the program it runs ("xterm")
  // A terminal emulator holds the master side of the pseudo-terminal that the program inside
  // runs on; a program started from a terminal holds only the other side.
  bool holds_pty_master = false;

  bool operator==(const ProcessFacts&) const = default;
};

// None when there is no such process or it is not ours to look into (another user's).
std::optional<ProcessFacts> process_facts(pid_t pid, const std::filesystem::path& proc = "/proc");

}  // namespace orvane::platform::linux_backend
