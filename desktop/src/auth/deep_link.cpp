#include "auth/deep_link.hpp"

#include <fmt/ranges.h>

#include "orvane/log.hpp"

namespace orvane::auth {

void handle_deep_link(App&, const std::vector<std::string>& urls) {
  log::get("orvane_lib::auth")->debug("deep link: {}", fmt::join(urls, " "));
}

}  // namespace orvane::auth
