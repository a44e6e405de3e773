#include "platform/linux/page_origin.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace orvane::platform::linux_backend {

namespace {
std::string origin_prefix() {
  return fmt::format("{}://{}/", PAGE_SCHEME, PAGE_HOST);
}
}  // namespace

std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return origin_prefix() + std::string(page);
}

bool is_app_page(std::string_view uri) {
  return uri.starts_with(origin_prefix());
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  const std::string name =
      nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A page that has not loaded its interface yet misses the event instead of failing.
  return fmt::format("window.__orvaneEvent && window.__orvaneEvent({}, {});", name, payload_json);
}

}  // namespace orvane::platform::linux_backend
