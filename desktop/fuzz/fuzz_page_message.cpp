// Any text as a page's command message through the bridge's reader: it gives the name and an
// object of arguments exactly when the text is a JSON object with a string "cmd" and "args"
// absent, null or an object, else the one error text for what is wrong; and what it gives reads
// back the same once written as a message again.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/linux/command_message.hpp"

using orvane::fuzz::check;
using orvane::platform::linux_backend::read_command_message;

namespace {

// Writing a value out goes as deep as it nests; deeper texts are judged but not written again.
constexpr std::size_t MAX_REWRITTEN = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = read_command_message(text);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    check(!message && message.error() == "invalid command message: not a JSON object");
    return 0;
  }
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    check(!message && message.error() == "invalid command message: no command name");
    return 0;
  }
  const auto args = parsed.find("args");
  const bool no_args = args == parsed.end() || args->is_null();
  if (!no_args && !args->is_object()) {
    check(!message &&
          message.error() == "invalid command message: the arguments are not an object");
    return 0;
  }
  check(message && message->first == cmd->get<std::string>() && message->second.is_object());
  check(message->second == (no_args ? nlohmann::json::object() : *args));

  if (size > MAX_REWRITTEN) return 0;
  const nlohmann::json again = {{"cmd", message->first}, {"args", message->second}};
  check(read_command_message(again.dump()) == message);
  return 0;
}
