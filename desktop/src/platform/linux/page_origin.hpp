// The one origin the web views serve the program's pages from.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::linux_backend {

inline constexpr std::string_view PAGE_SCHEME = "orvane-app";
inline constexpr std::string_view PAGE_HOST = "localhost";

// "orvane-app://localhost/settings.html" for "settings.html".
std::string page_uri(std::string_view page);

// Whether `uri` is a page of the program's origin: exactly "orvane-app://localhost/" and a path,
// so no other host, port or user part passes.
bool is_app_page(std::string_view uri);

// The window's event entry called with `event` and `payload_json`, as a script.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace orvane::platform::linux_backend
