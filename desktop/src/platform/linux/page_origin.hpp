// The one origin the web views serve the program's pages from.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::linux_backend {

// Whether `uri` is a page of the program's origin: the origin exactly, then a path, so no other
// host, port or user part passes.
bool is_app_page(std::string_view uri);

// Whether a request for `scheme`, `host` and `port` (-1: none) is one for the program's origin.
bool is_app_origin(std::string_view scheme, std::string_view host, int port);

}  // namespace orvane::platform::linux_backend
