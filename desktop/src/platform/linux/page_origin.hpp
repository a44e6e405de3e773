// The one origin the web views serve the program's pages from, and the scripts that reach them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::linux_backend {

// Whether `uri` is a page of the program's origin: the origin exactly, then a path, so no other
// host, port or user part passes.
bool is_app_page(std::string_view uri);

// Whether a request for `scheme`, `host` and `port` (-1: none) is one for the program's origin.
bool is_app_origin(std::string_view scheme, std::string_view host, int port);

// The page's event entry called with `event` and `payload_json`, as a script.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace orvane::platform::linux_backend
