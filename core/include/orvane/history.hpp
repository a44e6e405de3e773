// The local history and statistics database, history.sqlite: its schema and one migration, the
// statements the program runs against it, and the shared connection slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/sqlite.hpp"

namespace orvane {

// One `transcriptions` row.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> language;  // none: the service named no language
  double audio_seconds = 0;
  std::int64_t created_at = 0;  // Unix milliseconds

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One local day of `dictation_stats`.
struct DayStats {
  std::int64_t day = 0;  // whole days since 1970-01-01 00:00 in the asked time zone
  std::int64_t words = 0;
  double audio_seconds = 0;
  std::int64_t dictations = 0;

  friend bool operator==(const DayStats&, const DayStats&) = default;
};

struct Stats {
  std::int64_t total_words = 0;
  double total_audio_seconds = 0;
  std::int64_t total_dictations = 0;
  std::vector<DayStats> days;  // ascending by day, days without dictations left out

  friend bool operator==(const Stats&, const Stats&) = default;
};

// What the migration copies from a `transcriptions` row.
struct MigrationRow {
  std::string text;
  double audio_seconds = 0;
  std::int64_t created_at = 0;
};

// Creates the parent folder (user only), the file (user only), the schema, and migrates a
// database at user_version 0, 1 or 2 to 3: from 0 the transcripts are copied into the statistics,
// and the statistics' summary is made anew from the rows. A failed migration leaves the file at
// its version and no connection. A version it does not know (a later program's, or below 0) is
// logged and left as it is, summary and all: the statistics of such a file are its rows' sums.
std::expected<sqlite::Connection, sqlite::Error> open_history_db(const std::filesystem::path& path);

// The one connection of the program, opened on first use and kept for the life of the slot.
//
// The program's one lock held across I/O: a connection serves one statement at a time, so its
// lock is what keeps two threads out of it, and opening happens under it so that two first uses
// cannot open twice. Every use is a few local statements on the main thread or the dictation's
// task; nothing waits on the network or on another lock while holding it.
class HistoryDbSlot {
 public:
  explicit HistoryDbSlot(std::filesystem::path path) : path_(std::move(path)) {}
  HistoryDbSlot(const HistoryDbSlot&) = delete;
  HistoryDbSlot& operator=(const HistoryDbSlot&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs `operation(sqlite::Connection&)`, which returns std::expected<T, E>, under the slot's
  // lock, opening the database first when no connection is held. A failed open gives its error
  // (its message when E is std::string) and leaves the slot empty, so the next call opens again.
  template <class Operation>
  auto with(Operation&& operation) -> std::invoke_result_t<Operation, sqlite::Connection&> {
    using Result = std::invoke_result_t<Operation, sqlite::Connection&>;
    using E = typename Result::error_type;
    static_assert(std::is_same_v<E, sqlite::Error> || std::is_same_v<E, std::string>,
                  "the operation fails with sqlite::Error or its text");
    std::lock_guard lock(mutex_);
    if (!connection_) {
      auto opened = open_history_db(path_);
      if (!opened) {
        if constexpr (std::is_same_v<E, std::string>) {
          return std::unexpected(opened.error().message());
        } else {
          return std::unexpected(std::move(opened.error()));
        }
      }
      connection_.emplace(std::move(*opened));
    }
    return std::forward<Operation>(operation)(*connection_);
  }

  // Closes the connection, once the operation that holds it (if any) has ended; a later use opens
  // it again.
  void close() {
    std::lock_guard lock(mutex_);
    connection_.reset();
  }

 private:
  std::mutex mutex_;
  const std::filesystem::path path_;
  std::optional<sqlite::Connection> connection_;
};

// The shared entry of every database use: `slot.with(operation)`.
template <class Operation>
auto with_history_db(HistoryDbSlot& slot, Operation&& operation) {
  return slot.with(std::forward<Operation>(operation));
}

// A `dictation_stats` row for `text` (its word count), stamped now, and added to the statistics'
// summary. A failure of the summary alone is logged: the row stays, and the next statistics add it.
std::expected<void, sqlite::Error> record_dictation(sqlite::Connection& db, std::string_view text,
                                                    double audio_seconds);

// Adds the `dictation_stats` rows written since its last update to the statistics' summary, all
// or nothing. A row after every other in time costs its days' sums; any other row (a clock set
// back) has its days summed again from their rows. Nothing at a schema version other than this
// program's.
std::expected<void, sqlite::Error> update_stats_summary(sqlite::Connection& db);

// A `transcriptions` row, stamped with its own reading of now.
std::expected<void, sqlite::Error> save_transcription(sqlite::Connection& db, std::string_view text,
                                                      std::optional<std::string_view> language,
                                                      double audio_seconds);

// Newest first; of rows with the same time the later id first. Any row that fails to read fails
// the whole call.
std::expected<std::vector<HistoryEntry>, sqlite::Error> list_transcriptions(sqlite::Connection& db,
                                                                            std::uint32_t limit,
                                                                            std::uint32_t offset);

// Rows deleted: 0 or 1.
std::expected<std::int64_t, sqlite::Error> delete_transcription(sqlite::Connection& db,
                                                                std::int64_t id);

// Empties `transcriptions`; the statistics stay.
std::expected<void, sqlite::Error> clear_transcriptions(sqlite::Connection& db);

// Totals over every statistics row, and one entry per local day for the rows created at or after
// `since`. `utc_offset_minutes` is positive east of UTC; beyond ±1440 it is refused
// (Kind::InvalidArgument). The sums are the rows' own SQL sums to the last bit. The summary kept
// in the database gives them without visiting every row for every offset of whole quarter hours
// (all offsets in use); the days of any other offset are summed from the rows.
std::expected<Stats, sqlite::Error> load_stats(sqlite::Connection& db, std::int64_t since,
                                               std::int64_t utc_offset_minutes);

// Maximal runs of characters outside the Unicode White_Space set.
std::size_t count_words(std::string_view text);

// The system clock in whole Unix milliseconds; 0 before 1970.
std::int64_t now_millis();

// Row readers by the column-type rules of sqlite::Statement: integer columns take integers only,
// real columns reals or integers, text columns UTF-8 text, `language` NULL as absent.
// Columns id, text, language, audio_seconds, created_at.
std::expected<HistoryEntry, sqlite::Error> read_history_row(const sqlite::Statement& row);
// Columns day, words, audio seconds, count.
std::expected<DayStats, sqlite::Error> read_stats_day_row(const sqlite::Statement& row);
// Columns text, audio_seconds, created_at.
std::expected<MigrationRow, sqlite::Error> read_migration_row(const sqlite::Statement& row);

}  // namespace orvane
