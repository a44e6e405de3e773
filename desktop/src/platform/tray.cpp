/*
 * Holds the checks behind menu edits and tray images.
 */
#include "platform/tray.hpp"

#include <fmt/format.h>

namespace orvane::platform {

std::expected<void, std::string> Menu::insert(std::size_t index, MenuItem item) {
  // An index equal to the size is allowed and appends.
  if (index > items.size()) {
    return std::unexpected(
        fmt::format("cannot insert a menu item at {} of a menu of {}", index, items.size()));
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  return {};
}

std::expected<void, std::string> check_tray_image(const config::RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(std::string("the tray image has no pixels"));
  }
  return {};
}

}  // namespace orvane::platform
