// URL schemes through a desktop entry in the user's applications folder, made the default
// handler of each scheme with xdg-mime; only when the entry changed or a scheme is not ours, so an
// ordinary start runs no process for it.
#pragma once

#include <filesystem>

#include "platform/processes.hpp"
#include "platform/url_scheme.hpp"

namespace orvane::platform::linux_backend {

class XdgFolders;

class XdgUrlScheme final : public UrlScheme {
 public:
  // The entry is "<identifier>.desktop" below $XDG_DATA_HOME/applications.
  XdgUrlScheme(XdgFolders& folders, Processes& processes, std::string identifier,
               std::string product_name)
      : folders_(folders),
        processes_(processes),
        identifier_(std::move(identifier)),
        product_name_(std::move(product_name)) {}

  std::expected<void, std::string> register_schemes(
      const std::vector<std::string>& schemes) override;

 private:
  XdgFolders& folders_;
  Processes& processes_;
  std::string identifier_;
  std::string product_name_;
};

}  // namespace orvane::platform::linux_backend
