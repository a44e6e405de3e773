/*
 * Reads each command's arguments through CommandArgs, so every failure already names the key and
 * the command in the page's error text.
 */
#include "commands/arguments.hpp"

#include <algorithm>

namespace orvane::commands {

std::expected<Settings, std::string> read_settings_argument(const CommandArgs& args) {
  // Settings are read from the raw JSON by deserialize_settings rather than through required, yet
  // they give the same missing and invalid texts.
  const nlohmann::json* sent = args.find("settings");
  if (sent == nullptr) return std::unexpected(args.missing_key("settings"));
  auto read = deserialize_settings(*sent);
  if (!read) return std::unexpected(args.invalid("settings", read.error()));
  return std::move(*read);
}

std::expected<bool, std::string> read_paused(const CommandArgs& args) {
  return args.required("paused", json::read_bool);
}

std::expected<bool, std::string> read_enabled(const CommandArgs& args) {
  return args.required("enabled", json::read_bool);
}

std::expected<HistoryPage, std::string> read_history_page(const CommandArgs& args) {
  auto limit = args.optional("limit", json::read_u32);
  if (!limit) return std::unexpected(limit.error());
  auto offset = args.optional("offset", json::read_u32);
  if (!offset) return std::unexpected(offset.error());
  // A limit above the cap is clamped, so 1000 reads as 500, while a limit of 0 stays 0. A null or
  // absent limit uses 50.
  return HistoryPage{.limit = std::min(limit->value_or(DEFAULT_HISTORY_LIMIT), MAX_HISTORY_LIMIT),
                     .offset = offset->value_or(0)};
}

std::expected<std::int64_t, std::string> read_history_id(const CommandArgs& args) {
  return args.required("id", json::read_i64);
}

std::expected<StatsRange, std::string> read_stats_range(const CommandArgs& args) {
  // since is read before utcOffsetMinutes, so when both are bad the error names since.
  auto since = args.required("since", json::read_i64);
  if (!since) return std::unexpected(since.error());
  auto offset = args.required("utcOffsetMinutes", json::read_i64);
  if (!offset) return std::unexpected(offset.error());
  return StatsRange{.since = *since, .utc_offset_minutes = *offset};
}

std::expected<EntryArguments, std::string> read_new_entry(const CommandArgs& args) {
  auto term = args.required("term", json::read_string);
  if (!term) return std::unexpected(term.error());
  auto replacements = args.required("replacements", json::read_strings);
  if (!replacements) return std::unexpected(replacements.error());
  return EntryArguments{.term = std::move(*term), .replacements = std::move(*replacements)};
}

std::expected<EntryEdit, std::string> read_entry_edit(const CommandArgs& args) {
  // The id is checked first, so a bad id is reported before a bad term or bad replacements.
  auto id = read_entry_id(args);
  if (!id) return std::unexpected(id.error());
  auto entry = read_new_entry(args);
  if (!entry) return std::unexpected(entry.error());
  return EntryEdit{.id = *id, .entry = std::move(*entry)};
}

std::expected<std::uint64_t, std::string> read_entry_id(const CommandArgs& args) {
  // This id is read as an unsigned 64-bit value, while history ids are read as signed.
  return args.required("id", json::read_u64);
}

}  // namespace orvane::commands
