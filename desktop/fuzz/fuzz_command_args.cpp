// Any JSON value as the arguments of every command that takes any, through that command's
// reader: it answers without throwing, a refusal is the page's error text for a key that is
// missing or for one that was sent, and what it accepts is what was sent and reads back the same
// once written as arguments again.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "commands/arguments.hpp"

namespace {

using namespace orvane::commands;
using orvane::fuzz::check;
using Json = nlohmann::json;

// Gives the value sent under key, or null when the arguments are not an object or lack the key.
// The match functions for required keys dereference it unchecked, so a reader that accepted
// without such a key would crash the run.
const Json* sent(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// A refusal names the first key in `keys` that is missing, or one that was sent.
template <class T>
void check_refusal(const std::expected<T, std::string>& read, const CommandArgs& args,
                   std::initializer_list<const char*> keys, const Json& value) {
  // A successful read leaves nothing to check here.
  if (read) return;
  // Keys are tried in order until one accounts for the error text.
  for (const char* key : keys) {
    if (read.error() == args.missing_key(key)) {
      // A missing-key error must be for a key that is really absent from the sent value.
      check(sent(value, key) == nullptr);
      return;
    }
    // invalid(key, "") is used as a prefix, so any detail after it matches. Such an error must
    // concern a key that was sent.
    if (read.error().starts_with(args.invalid(key, ""))) {
      check(sent(value, key) != nullptr);
      return;
    }
  }
  // An error that no listed key accounts for fails the run.
  check(false);
}

// Reads `value` as the arguments of `command` with `reader`, checks a refusal, and on success
// checks the value against what was sent and reads its own form back.
template <class T>
void read_as(const char* command, std::initializer_list<const char*> keys, const Json& value,
             std::expected<T, std::string> (*reader)(const CommandArgs&),
             bool (*matches)(const T&, const Json&), Json (*written)(const T&)) {
  const CommandArgs args(command, value);
  const auto read = reader(args);
  check_refusal(read, args, keys, value);
  if (!read) return;
  check(matches(*read, value));
  // Writing the result back as arguments and reading it again must give the identical result.
  check(reader(CommandArgs(command, written(*read))) == read);
}

// Only an integer counts as the same number. A sent 5.0 compares equal to 5 as JSON but fails
// here, so a reader that accepted it would fail the match.
bool same_number(const Json& sent_value, const Json& read) {
  return sent_value.is_number_integer() && sent_value == read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With no callback and exceptions off, invalid JSON gives a discarded value instead of a throw;
  // such inputs are skipped.
  const auto value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;

  // Every reader gets the same value, so one input exercises all commands.
  read_as<bool>(
      "set_hotkey_paused", {"paused"}, value, read_paused,
      [](const bool& paused, const Json& v) { return *sent(v, "paused") == paused; },
      [](const bool& paused) {
        return Json{{"paused", paused}};
      });
  read_as<bool>(
      "set_history_sync", {"enabled"}, value, read_enabled,
      [](const bool& enabled, const Json& v) { return *sent(v, "enabled") == enabled; },
      [](const bool& enabled) {
        return Json{{"enabled", enabled}};
      });
  read_as<HistoryPage>(
      "list_history", {"limit", "offset"}, value, read_history_page,
      [](const HistoryPage& page, const Json& v) {
        const Json* limit = sent(v, "limit");
        const Json* offset = sent(v, "offset");
        // An absent or null limit must read as DEFAULT_HISTORY_LIMIT. Otherwise it must be an
        // integer no greater than UINT32_MAX, clamped to MAX_HISTORY_LIMIT, so a sent
        // MAX_HISTORY_LIMIT + 1 reads as MAX_HISTORY_LIMIT.
        const bool limit_ok =
            limit == nullptr || limit->is_null()
                ? page.limit == DEFAULT_HISTORY_LIMIT
                : limit->is_number_integer() && *limit <= Json(UINT32_MAX) &&
                      Json(page.limit) == std::min(*limit, Json(MAX_HISTORY_LIMIT));
        // An absent or null offset reads as 0; any other must be the same integer.
        const bool offset_ok = offset == nullptr || offset->is_null()
                                   ? page.offset == 0
                                   : same_number(*offset, Json(page.offset));
        // Whatever was sent, the read limit never exceeds MAX_HISTORY_LIMIT.
        return page.limit <= MAX_HISTORY_LIMIT && limit_ok && offset_ok;
      },
      [](const HistoryPage& page) {
        return Json{{"limit", page.limit}, {"offset", page.offset}};
      });
  read_as<std::int64_t>(
      "delete_history_entry", {"id"}, value, read_history_id,
      [](const std::int64_t& id, const Json& v) { return same_number(*sent(v, "id"), Json(id)); },
      [](const std::int64_t& id) {
        return Json{{"id", id}};
      });
  read_as<StatsRange>(
      "get_stats", {"since", "utcOffsetMinutes"}, value, read_stats_range,
      [](const StatsRange& range, const Json& v) {
        return same_number(*sent(v, "since"), Json(range.since)) &&
               same_number(*sent(v, "utcOffsetMinutes"), Json(range.utc_offset_minutes));
      },
      [](const StatsRange& range) {
        return Json{{"since", range.since}, {"utcOffsetMinutes", range.utc_offset_minutes}};
      });
  read_as<EntryArguments>(
      "add_dictionary_entry", {"term", "replacements"}, value, read_new_entry,
      [](const EntryArguments& entry, const Json& v) {
        // The term and replacements must equal what was sent when compared as JSON.
        return *sent(v, "term") == entry.term && *sent(v, "replacements") == entry.replacements;
      },
      [](const EntryArguments& entry) {
        return Json{{"term", entry.term}, {"replacements", entry.replacements}};
      });
  read_as<EntryEdit>(
      "update_dictionary_entry", {"id", "term", "replacements"}, value, read_entry_edit,
      [](const EntryEdit& edit, const Json& v) {
        // The id is held to integers through same_number, while the term and replacements only
        // need JSON equality.
        return same_number(*sent(v, "id"), Json(edit.id)) && *sent(v, "term") == edit.entry.term &&
               *sent(v, "replacements") == edit.entry.replacements;
      },
      [](const EntryEdit& edit) {
        return Json{
            {"id", edit.id}, {"term", edit.entry.term}, {"replacements", edit.entry.replacements}};
      });
  read_as<std::uint64_t>(
      "delete_dictionary_entry", {"id"}, value, read_entry_id,
      [](const std::uint64_t& id, const Json& v) { return same_number(*sent(v, "id"), Json(id)); },
      [](const std::uint64_t& id) {
        return Json{{"id", id}};
      });

  // save_settings gets no match function. Its refusal is checked like the others, and an accepted
  // value goes through the settings round trip instead.
  const CommandArgs settings_args("save_settings", value);
  const auto settings = read_settings_argument(settings_args);
  check_refusal(settings, settings_args, {"settings"}, value);
  if (settings) orvane::fuzz::check_settings_round_trip(*settings);
  return 0;
}
