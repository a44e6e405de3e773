// Opening URLs and files with the user's default applications; no shell is involved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // As a double click in the file manager would.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
};

}  // namespace orvane::platform
