// What a browser does with the service's sign-in page: asks for it and goes where it is sent.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::testing {

// GETs an http URL without following its redirect: the Location the answer names (for the
// stand-in's authorize page, the orvane:// callback), or why there is none.
std::expected<std::string, std::string> redirect_of(std::string_view url);

}  // namespace orvane::testing
