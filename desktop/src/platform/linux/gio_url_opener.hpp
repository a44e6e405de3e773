// The user's default applications through GIO, which needs neither a shell nor a display.
#pragma once

#include "platform/url_opener.hpp"

namespace orvane::platform::linux_backend {

class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
};

}  // namespace orvane::platform::linux_backend
