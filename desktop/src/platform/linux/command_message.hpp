// What a page sends through the bridge to call a command: the JSON text
// {"cmd": name, "args": {…}}, the arguments optional.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::platform::linux_backend {

// The command's name and its arguments (an empty object when absent or null), or the error text
// the page is answered with.
std::expected<std::pair<std::string, nlohmann::json>, std::string> read_command_message(
    std::string_view text);

}  // namespace orvane::platform::linux_backend
