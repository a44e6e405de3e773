#include "platform/linux/page_origin.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane/config/security.hpp"

namespace orvane::platform::linux_backend {

bool is_app_page(std::string_view uri) {
  return uri.size() > config::PAGE_ORIGIN.size() && uri.starts_with(config::PAGE_ORIGIN) &&
         uri[config::PAGE_ORIGIN.size()] == '/';
}

bool is_app_origin(std::string_view scheme, std::string_view host, int port) {
  return port == -1 && fmt::format("{}://{}", scheme, host) == config::PAGE_ORIGIN;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  const std::string name =
      nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A page that has not loaded its interface yet misses the event instead of failing.
  return fmt::format("window.__orvaneEvent && window.__orvaneEvent({}, {});", name, payload_json);
}

}  // namespace orvane::platform::linux_backend
