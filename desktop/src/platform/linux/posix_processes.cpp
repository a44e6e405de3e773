/*
 * Runs other programs through posix_spawn. run gives the child /dev/null as input, sends its
 * output and error to two pipes, and reads both with drain until they end. It then waits for the
 * child and turns its status into one exit code. start_detached starts a program in a session of
 * its own, and a thread reaps it.
 */
#include "platform/linux/posix_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "orvane/files.hpp"
#include "platform/linux/own_environment.hpp"

namespace orvane::platform::linux_backend {

namespace {

std::string errno_text(int code) {
  return files::os_error_text(std::error_code(code, std::generic_category()));
}

std::expected<std::array<files::UniqueFd, 2>, std::string> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps these ends out of any spawned program, so the child gets only its dup2 copies
  // and the read ends reach end of file once it exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  return std::array<files::UniqueFd, 2>{files::UniqueFd(fds[0]), files::UniqueFd(fds[1])};
}

// The pointers end in the null that argv and envp need, and stay valid only while `strings` lives
// unchanged.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The user's environment with `extra` put over it.
std::vector<std::string> environment_with(const EnvironmentVariables& extra) {
  std::vector<std::string> entries;
  for (std::string& entry : user_environment()) {
    // The name is what comes before the first '='. For example, with extra {LANG: en}, the user's
    // PATH=/bin is kept, LANG=C is dropped, and LANG=en is added at the end.
    const auto name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) entries.push_back(std::move(entry));
  }
  for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
  return entries;
}

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // This waits on both pipes at once, because reading one to its end first could leave the child
    // blocked on a full other pipe.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::expected<ProcessOutput, std::string> PosixProcesses::run(
    const std::string& program, const std::vector<std::string>& args,
    const EnvironmentVariables& extra_environment) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, (*out)[1].get(), 1);
  posix_spawn_file_actions_adddup2(&actions, (*err)[1].get(), 2);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = environment_with(extra_environment);
  auto envp = c_strings(env_strings);

  pid_t pid = 0;
  const int code =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code instead of setting errno.
  if (code != 0) return std::unexpected(errno_text(code));
  (*out)[1].reset();
  (*err)[1].reset();

  ProcessOutput output;
  // Our write ends were closed above, or drain would never see end of file.
  drain((*out)[0].get(), (*err)[0].get(), output.standard_output, output.standard_error);
  int status = 0;
  // The child is waited for only after drain, since it may be blocked on a full pipe until then.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  // A child killed by a signal gets 128 plus the signal's number, so SIGKILL (9) gives 137.
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

std::expected<void, std::string> PosixProcesses::start_detached(
    const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so it outlives us and no signal of our terminal reaches it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  auto env_strings = environment_with({});
  auto envp = c_strings(env_strings);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so `program` is used as given.
  const int code =
      ::posix_spawn(&pid, argv_strings[0].c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return std::unexpected(errno_text(code));
  // Reaped by a thread of its own so it leaves no zombie while we run.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<Signature, std::string> PosixProcesses::read_signature(
    const std::filesystem::path& file) {
  return read_signature_with_osslsigncode(*this, file, trust_);
}

}  // namespace orvane::platform::linux_backend
