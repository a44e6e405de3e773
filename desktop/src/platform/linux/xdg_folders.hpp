// Folders by the XDG base-directory rules, and the process environment.
#pragma once

#include "platform/folders.hpp"

namespace orvane::platform::linux_backend {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) override;
  std::optional<std::string> host_name() override;
};

class XdgFolders final : public Folders {
 public:
  explicit XdgFolders(Environment& environment) : environment_(environment) {}

  // $XDG_CONFIG_HOME, else ~/.config; a relative $XDG_CONFIG_HOME is ignored, as the rules say.
  std::expected<std::filesystem::path, std::string> roaming_app_data() override;
  // $TMPDIR when it is absolute, else /tmp.
  std::expected<std::filesystem::path, std::string> temporary() override;
  std::expected<std::filesystem::path, std::string> executable() override;
  // "orvane-XXXXXX" made by mkdtemp (0700) below the cache home, never in the shared /tmp.
  std::expected<std::filesystem::path, std::string> new_private_folder() override;

  // $XDG_DATA_HOME, else ~/.local/share.
  std::expected<std::filesystem::path, std::string> data_home();
  // $XDG_CACHE_HOME, else ~/.cache.
  std::expected<std::filesystem::path, std::string> cache_home();
  // $XDG_RUNTIME_DIR; none when it is unset or relative.
  std::optional<std::filesystem::path> runtime_dir();
  // $XDG_RUNTIME_DIR, else the private folder "orvane-<uid>" under the temporary folder, made
  // 0700 when missing; an existing one that is not a folder of ours with mode 0700 is refused.
  std::expected<std::filesystem::path, std::string> private_runtime_dir();
  std::expected<std::filesystem::path, std::string> home();

 private:
  std::optional<std::filesystem::path> absolute_variable(std::string_view name);
  // $`variable` when it is absolute, else `below_home` in the home folder.
  std::expected<std::filesystem::path, std::string> base_directory(
      std::string_view variable, const std::filesystem::path& below_home);
  Environment& environment_;
};

}  // namespace orvane::platform::linux_backend
