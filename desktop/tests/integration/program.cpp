/*
 * Starts an executable in a process group of its own, with stdin from /dev/null and stdout and
 * stderr appended to a log file, and with an environment of the test's variables merged with the
 * given ones. exit_code polls waitpid without blocking and caches the result. The destructor
 * signals the group only if no exit code is cached yet, reaps the program, then waits for the
 * whole group to empty. log and wait_for_log reread the file on every call.
 */
#include "integration/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "integration/session.hpp"
#include "orvane/files.hpp"

extern char** environ;

namespace orvane::testing {

using namespace std::chrono_literals;

Program::Program(const std::filesystem::path& executable, std::filesystem::path log,
                 const std::map<std::string, std::string>& variables, std::vector<std::string> args)
    : log_(std::move(log)) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // The name is the text before the first '='. Inherited entries with an overridden name are
    // dropped, so each overridden name appears only once.
    if (!variables.contains(text.substr(0, text.find('=')))) env.push_back(text);
  }
  for (const auto& [key, value] : variables) {
    // An inherited "<unset>" variable was already dropped above, so adding nothing removes it.
    if (value != "<unset>") env.push_back(key + "=" + value);
  }
  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), args.begin(), args.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's group id equal to its pid, so -pid_ reaches the program and all its
  // descendants.
  posix_spawnattr_setpgroup(&attributes, 0);
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(env);
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argv_pointers.data(),
                  env_pointers.data()) != 0) {
    // pid_ -1 makes started() false and turns the destructor and exit_code into no-ops.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

Program::~Program() {
  if (pid_ <= 0) return;
  if (!exit_code_) ::kill(-pid_, SIGTERM);
  (void)exit_code(10s);
  // Signal 0 sent to -pid_ fails once no process of the group remains.
  const bool gone = wait_until([&] { return ::kill(-pid_, 0) != 0; }, 10s);
  if (!gone) {
    ADD_FAILURE() << log_.filename().string() << ": processes of the program outlived it";
    ::kill(-pid_, SIGKILL);
  }
}

std::optional<int> Program::exit_code(std::chrono::milliseconds bound) {
  // waitpid can reap a child only once, so a cached code is returned without waiting again.
  if (exit_code_ || pid_ <= 0) return exit_code_;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A process killed by SIGTERM (15) yields 143.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      bound);
  return exit_code_;
}

std::string Program::log() const {
  return files::read_file(log_).value_or("");
}

bool Program::wait_for_log(std::string_view text, std::chrono::milliseconds bound) const {
  return wait_until([&] { return log().find(text) != std::string::npos; }, bound);
}

}  // namespace orvane::testing
