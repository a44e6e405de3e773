#include "platform/linux/xdg_folders.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "orvane/files.hpp"

namespace orvane::platform::linux_backend {

namespace {
std::string errno_text(int code = errno) {
  return files::os_error_text(std::error_code(code, std::generic_category()));
}
}  // namespace

std::optional<std::string> ProcessEnvironment::get(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> ProcessEnvironment::host_name() {
  // HOST_NAME_MAX is 64 on Linux; a longer name would come back cut without its terminator.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return std::string(name.data());
}

std::optional<std::filesystem::path> XdgFolders::absolute_variable(std::string_view name) {
  auto value = environment_.get(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::expected<std::filesystem::path, std::string> XdgFolders::home() {
  if (auto home = absolute_variable("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string("the home folder is unknown: HOME is not set"));
}

std::expected<std::filesystem::path, std::string> XdgFolders::base_directory(
    std::string_view variable, const std::filesystem::path& below_home) {
  if (auto set = absolute_variable(variable)) return *set;
  auto base = home();
  if (!base) return base;
  return *base / below_home;
}

std::expected<std::filesystem::path, std::string> XdgFolders::roaming_app_data() {
  return base_directory("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> XdgFolders::data_home() {
  return base_directory("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::expected<std::filesystem::path, std::string> XdgFolders::cache_home() {
  return base_directory("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> XdgFolders::new_private_folder() {
  auto base = cache_home();
  if (!base) return base;
  if (auto made = files::create_private_directories(*base); !made) {
    return std::unexpected(
        fmt::format("could not create {}: {}", base->string(), files::os_error_text(made.error())));
  }
  std::string pattern = (*base / "orvane-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(
        fmt::format("could not create a folder in {}: {}", base->string(), errno_text()));
  }
  return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> XdgFolders::runtime_dir() {
  return absolute_variable("XDG_RUNTIME_DIR");
}

std::expected<std::filesystem::path, std::string> XdgFolders::private_runtime_dir() {
  if (auto runtime = runtime_dir()) return *runtime;
  auto base = temporary();
  if (!base) return base;
  const auto folder = *base / fmt::format("orvane-{}", ::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), errno_text()));
  }
  // Someone else may have made it first: only a real folder of ours, closed to others, will do.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("could not examine {}: {}", folder.string(), errno_text()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0777) != 0700) {
    return std::unexpected(fmt::format(
        "{} is not a private folder of this user; refusing to use it", folder.string()));
  }
  return folder;
}

std::expected<std::filesystem::path, std::string> XdgFolders::temporary() {
  if (auto tmp = absolute_variable("TMPDIR")) return *tmp;
  return std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::string> XdgFolders::executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected("the program's own path is unknown: " + files::os_error_text(error));
  }
  return path;
}

}  // namespace orvane::platform::linux_backend
