// The user's default applications as mimeapps.list keeps them, a file that other programs write
// too.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::platform::linux_backend {

// The desktop file that the first line for `mime_type` in the "[Default Applications]" group of
// `mimeapps` names first ("a.desktop" of "x-scheme-handler/orvane=a.desktop;b.desktop;"); none
// when no such line is there.
std::optional<std::string_view> default_application(std::string_view mimeapps,
                                                    std::string_view mime_type);

}  // namespace orvane::platform::linux_backend
