/*
 * Parses one bridge command message without throwing. It checks in turn that the text is a JSON
 * object, that "cmd" is a string, and that "args" is absent, null or an object, and answers the
 * first check that fails with its error text.
 */
#include "platform/linux/command_message.hpp"

namespace orvane::platform::linux_backend {

std::expected<std::pair<std::string, nlohmann::json>, std::string> read_command_message(
    std::string_view text) {
  // With the third argument false, nlohmann returns a discarded value instead of throwing on
  // malformed text.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return std::unexpected(std::string("invalid command message: not a JSON object"));
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(std::string("invalid command message: no command name"));
  }
  nlohmann::json args = nlohmann::json::object();
  // A present "args" that is an array, string or number is refused, while null is treated as if it
  // were absent.
  if (const auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) {
      return std::unexpected(
          std::string("invalid command message: the arguments are not an object"));
    }
    args = *found;
  }
  return std::pair{cmd->get<std::string>(), std::move(args)};
}

}  // namespace orvane::platform::linux_backend
