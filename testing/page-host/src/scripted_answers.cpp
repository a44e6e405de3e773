/*
 * Builds a handler that ignores window and args and reads and parses the file again at every call,
 * so each answer follows the file as it is then. A missing file, a file that is not an object, a
 * missing command or an entry of the wrong shape each becomes error text.
 */
#include "orvane/page_host/scripted_answers.hpp"

#include <fmt/format.h>

#include "orvane/files.hpp"

namespace orvane::page_host {

CommandHandler scripted_answers(std::filesystem::path file) {
  return [file = std::move(file)](
             std::string_view, std::string_view command,
             const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
    const auto text = files::read_file(file);
    if (!text) {
      return std::unexpected(fmt::format("cannot read the answers {}: {}", file.string(),
                                         files::os_error_text(text.error())));
    }
    const auto answers = nlohmann::json::parse(*text, nullptr, false);
    if (!answers.is_object()) {
      return std::unexpected(fmt::format("the answers {} are not a JSON object", file.string()));
    }
    const auto entry = answers.find(command);
    if (entry == answers.end())
      return std::unexpected(fmt::format("command {} not found", command));
    // The entry must be an object with "ok" as its only key. Its value is returned as it is, null
    // included, while {"ok": 1, "error": "x"} has two keys and falls through.
    if (entry->is_object() && entry->size() == 1 && entry->contains("ok")) return (*entry)["ok"];
    // An "error" entry counts only when its value is a string.
    if (entry->is_object() && entry->size() == 1 && entry->contains("error") &&
        (*entry)["error"].is_string()) {
      return std::unexpected((*entry)["error"].get<std::string>());
    }
    return std::unexpected(
        fmt::format("the answer to {} is neither {{\"ok\": …}} nor {{\"error\": text}}", command));
  };
}

}  // namespace orvane::page_host
