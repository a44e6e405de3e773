/*
 * Scans mimeapps.list text line by line, tracking whether the current group is "[Default
 * Applications]". It returns the first desktop file named by the first matching key, as a view
 * into the given text.
 */
#include "platform/linux/mimeapps.hpp"

#include <algorithm>

#include "orvane/text.hpp"

namespace orvane::platform::linux_backend {

std::optional<std::string_view> default_application(std::string_view mimeapps,
                                                    std::string_view mime_type) {
  bool defaults = false;
  std::string_view rest = mimeapps;
  while (!rest.empty()) {
    // For a last line without a newline, find returns npos and min clamps it to the size; the min
    // in remove_prefix keeps it from passing the end.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = text::trim_unicode_whitespace(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.starts_with('[')) {
      defaults = line == "[Default Applications]";
    } else if (defaults && line.starts_with(mime_type) &&
               line.substr(mime_type.size()).starts_with('=')) {
      const std::string_view value = line.substr(mime_type.size() + 1);
      // A value without ';' is returned whole, and "type=" gives an empty view.
      return value.substr(0, value.find(';'));
    }
  }
  return std::nullopt;
}

}  // namespace orvane::platform::linux_backend
