// The URL of the program's scheme that a second start's command line carries, which any program
// may make up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::shell {

// The second start's only argument after the program path, unchanged, when it parses as a URL of
// one of `schemes` (compared without case).
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

}  // namespace orvane::shell
