/*
 * Compares URIs, and scheme/host/port triples, against config::PAGE_ORIGIN.
 */
#include "platform/linux/page_origin.hpp"

#include <fmt/format.h>

#include "orvane/config/security.hpp"

namespace orvane::platform::linux_backend {

bool is_app_page(std::string_view uri) {
  // A '/' must follow the origin at once, so the bare origin, or the origin followed by ":8080" or
  // further host characters, does not count.
  return uri.size() > config::PAGE_ORIGIN.size() && uri.starts_with(config::PAGE_ORIGIN) &&
         uri[config::PAGE_ORIGIN.size()] == '/';
}

bool is_app_origin(std::string_view scheme, std::string_view host, int port) {
  // Only a port of -1 is accepted, so any explicit port fails, even the scheme's default one.
  return port == -1 && fmt::format("{}://{}", scheme, host) == config::PAGE_ORIGIN;
}

}  // namespace orvane::platform::linux_backend
