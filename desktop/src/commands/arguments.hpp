// The arguments of each command that takes any, read from what the page sent as that command's
// body reads them. Every failure is already the page's error text (see CommandArgs).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "orvane/settings.hpp"

namespace orvane::commands {

inline constexpr std::uint32_t DEFAULT_HISTORY_LIMIT = 50;
inline constexpr std::uint32_t MAX_HISTORY_LIMIT = 500;

// save_settings: `settings`, the whole record (missing members take their defaults).
std::expected<Settings, std::string> read_settings_argument(const CommandArgs& args);

// set_hotkey_paused: `paused`.
std::expected<bool, std::string> read_paused(const CommandArgs& args);

// set_history_sync: `enabled`.
std::expected<bool, std::string> read_enabled(const CommandArgs& args);

// list_history: `limit` (absent or null: 50; above 500: 500) and `offset` (absent or null: 0).
struct HistoryPage {
  std::uint32_t limit = DEFAULT_HISTORY_LIMIT;
  std::uint32_t offset = 0;
  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};
std::expected<HistoryPage, std::string> read_history_page(const CommandArgs& args);

// delete_history_entry: `id`, signed.
std::expected<std::int64_t, std::string> read_history_id(const CommandArgs& args);

// get_stats: `since` and `utcOffsetMinutes`.
struct StatsRange {
  std::int64_t since = 0;
  std::int64_t utc_offset_minutes = 0;
  friend bool operator==(const StatsRange&, const StatsRange&) = default;
};
std::expected<StatsRange, std::string> read_stats_range(const CommandArgs& args);

// add_dictionary_entry: `term` and `replacements`; update_dictionary_entry: `id` (unsigned)
// first, then the same.
struct EntryArguments {
  std::string term;
  std::vector<std::string> replacements;
  friend bool operator==(const EntryArguments&, const EntryArguments&) = default;
};
std::expected<EntryArguments, std::string> read_new_entry(const CommandArgs& args);
struct EntryEdit {
  std::uint64_t id = 0;
  EntryArguments entry;
  friend bool operator==(const EntryEdit&, const EntryEdit&) = default;
};
std::expected<EntryEdit, std::string> read_entry_edit(const CommandArgs& args);

// delete_dictionary_entry: `id`, unsigned.
std::expected<std::uint64_t, std::string> read_entry_id(const CommandArgs& args);

}  // namespace orvane::commands
