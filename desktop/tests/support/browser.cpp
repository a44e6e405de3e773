/*
 * Splits a URL into origin and target, makes one cpp-httplib GET without following redirects, and
 * returns the Location header of a 3xx answer, or an error text.
 */
#include "support/browser.hpp"

#include <httplib.h>

namespace orvane::testing {

std::expected<std::string, std::string> redirect_of(std::string_view url) {
  const auto authority = url.find("://");
  if (authority == std::string_view::npos) return std::unexpected("not a URL: " + std::string(url));
  const auto path = url.find('/', authority + 3);
  const std::string origin(url.substr(0, path));
  const std::string target = path == std::string_view::npos ? "/" : std::string(url.substr(path));
  httplib::Client client(origin);
  client.set_follow_location(false);
  const auto response = client.Get(target);
  if (!response) return std::unexpected("no answer from " + origin);
  // Only 3xx with a Location header counts: 200 or 404 give an error, and so does a 302 without
  // Location.
  if (response->status / 100 != 3 || !response->has_header("Location")) {
    return std::unexpected("answered " + std::to_string(response->status) + " without a redirect");
  }
  return response->get_header_value("Location");
}

}  // namespace orvane::testing
