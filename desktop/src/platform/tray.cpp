#include "platform/tray.hpp"

#include <fmt/format.h>

namespace orvane::platform {

std::expected<void, std::string> Menu::insert(std::size_t index, MenuItem item) {
  if (index > items.size()) {
    return std::unexpected(
        fmt::format("cannot insert a menu item at {} of a menu of {}", index, items.size()));
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  return {};
}

}  // namespace orvane::platform
