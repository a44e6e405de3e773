/*
 * Looks up the sent arguments by key and formats the two error texts the page sees.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace orvane::commands {

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  // Arguments that are not a JSON object, such as an array or null, make every key read as
  // missing.
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

std::string CommandArgs::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

}  // namespace orvane::commands
