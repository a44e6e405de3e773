#include "orvane/history.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "orvane/text.hpp"

namespace orvane {

namespace {

using sqlite::Connection;
using sqlite::Error;
using sqlite::Statement;

constexpr const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS transcriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    text TEXT NOT NULL,
    language TEXT,
    audio_seconds REAL NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS transcriptions_created_at ON transcriptions (created_at);
CREATE TABLE IF NOT EXISTS dictation_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS dictation_stats_created_at ON dictation_stats (created_at);
)";

// What the summary of `dictation_stats` follows: rows the program writes. Their sums cannot
// overflow, and their local days count from 0 upwards whatever the offset. One row of any other
// kind, or a row changed or deleted, turns the summary off for good and `load_stats` sums the rows.
constexpr std::string_view ORDINARY_ROW =
    "typeof(words) = 'integer' AND words BETWEEN 0 AND 2147483647 "
    "AND typeof(audio_seconds) = 'real' AND audio_seconds BETWEEN -1e15 AND 1e15 "
    "AND typeof(created_at) = 'integer' AND created_at BETWEEN 86400000 AND 4611686018427387903";
constexpr std::int64_t FIRST_ORDINARY_MILLIS = 86'400'000;
constexpr std::int64_t LAST_ORDINARY_MILLIS = 4'611'686'018'427'387'903;

// The summary, kept by the database itself (triggers) so that statistics need not visit every row:
// - stats_totals, one row: the totals, while `exact`. The sum of audio seconds grows by each new
//   row as SUM adds the rows in id order, so it is SUM's own result where SUM adds in order.
// - stats_days: the per-day sums for the offsets in stats_day_offsets (the last few that
//   `load_stats` was asked for). A new row's day is summed again from its rows, by SUM in the
//   order of the created_at index (CROSS JOIN keeps it the inner loop), which is the order the
//   days query sums in.
// The migration to version 2 makes it and fills stats_totals.
const std::string& summary_schema() {
  static const std::string sql = fmt::format(R"(
CREATE TABLE IF NOT EXISTS stats_totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL,
    dictations INTEGER NOT NULL,
    last_id INTEGER NOT NULL,
    exact INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS stats_day_offsets (utc_offset_minutes INTEGER NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS stats_days (
    utc_offset_minutes INTEGER NOT NULL,
    day INTEGER NOT NULL,
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL,
    dictations INTEGER NOT NULL,
    PRIMARY KEY (utc_offset_minutes, day)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS dictation_stats_summary AFTER INSERT ON dictation_stats BEGIN
    UPDATE stats_totals SET exact = 0 WHERE NEW.id <= last_id
        OR NOT EXISTS (SELECT 1 FROM dictation_stats WHERE id = NEW.id AND {ordinary});
    UPDATE stats_totals SET words = words + NEW.words,
        audio_seconds = audio_seconds + NEW.audio_seconds, dictations = dictations + 1,
        last_id = NEW.id
        WHERE exact;
    INSERT OR REPLACE INTO stats_days (utc_offset_minutes, day, words, audio_seconds, dictations)
        SELECT k.minutes, k.day, SUM(s.words), SUM(s.audio_seconds), COUNT(*)
        FROM (SELECT utc_offset_minutes AS minutes, utc_offset_minutes * 60000 AS shift,
                  (NEW.created_at + utc_offset_minutes * 60000) / 86400000 AS day
              FROM stats_day_offsets WHERE (SELECT exact FROM stats_totals)) AS k
        CROSS JOIN dictation_stats AS s
        WHERE s.created_at BETWEEN k.day * 86400000 - k.shift
            AND (k.day + 1) * 86400000 - k.shift - 1
        GROUP BY k.minutes;
END;
CREATE TRIGGER IF NOT EXISTS dictation_stats_summary_off_on_update
    AFTER UPDATE ON dictation_stats BEGIN UPDATE stats_totals SET exact = 0; END;
CREATE TRIGGER IF NOT EXISTS dictation_stats_summary_off_on_delete
    AFTER DELETE ON dictation_stats BEGIN UPDATE stats_totals SET exact = 0; END;
)",
                                             fmt::arg("ordinary", ORDINARY_ROW));
  return sql;
}

// The totals from the rows as they are, in one pass in id order; `exact` only when every row
// is ordinary, and the sums are then taken as well.
const std::string& summary_build() {
  static const std::string sql = fmt::format(R"(
INSERT OR REPLACE INTO stats_totals (id, words, audio_seconds, dictations, last_id, exact)
    VALUES (1, 0, 0.0, 0, 0, 0);
UPDATE stats_totals SET (words, audio_seconds, dictations, last_id, exact) =
    (SELECT COALESCE(SUM(words), 0), COALESCE(SUM(audio_seconds), 0), COUNT(*),
        COALESCE(MAX(id), 0), 1 FROM dictation_stats)
    WHERE NOT EXISTS (SELECT 1 FROM dictation_stats WHERE NOT ({ordinary}));
DELETE FROM stats_days;
DELETE FROM stats_day_offsets;
)",
                                             fmt::arg("ordinary", ORDINARY_ROW));
  return sql;
}

constexpr std::string_view INSERT_STATS =
    "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)";

constexpr std::int64_t MILLIS_PER_MINUTE = 60'000;
constexpr std::int64_t MILLIS_PER_DAY = 86'400'000;
constexpr std::int64_t MAX_UTC_OFFSET_MINUTES = 1'440;
constexpr std::int64_t SCHEMA_VERSION = 2;
constexpr const char* SET_SCHEMA_VERSION = "PRAGMA user_version = 2";
// Per-day sums are kept for this many offsets: summer and winter time.
constexpr std::int64_t KEPT_OFFSETS = 2;

// SQLite would create the file 0644 less the umask. Made here with O_EXCL and mode 0600 it is
// user-only from the instant it exists, and SQLite opens it without creating. An existing file is
// left alone: closing a second descriptor of it would drop the POSIX locks SQLite holds on it.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

std::expected<std::int64_t, Error> read_user_version(Connection& db) {
  auto query = db.prepare("PRAGMA user_version");
  if (!query) return std::unexpected(std::move(query.error()));
  auto row = query->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row)
    return std::unexpected(Error::of(Error::Kind::Sqlite, "PRAGMA user_version gave no row"));
  return query->column_int64(0);
}

std::expected<void, Error> insert_stats(Statement& insert, std::int64_t words, double audio_seconds,
                                        std::int64_t created_at) {
  for (auto bound :
       {insert.bind(1, words), insert.bind(2, audio_seconds), insert.bind(3, created_at)}) {
    if (!bound) return bound;
  }
  auto done = insert.run();
  if (!done) return done;
  return insert.reset();
}

std::expected<void, Error> copy_transcripts(Connection& db) {
  auto select = db.prepare("SELECT text, audio_seconds, created_at FROM transcriptions");
  if (!select) return std::unexpected(std::move(select.error()));
  auto insert = db.prepare(INSERT_STATS);
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (;;) {
    auto has_row = select->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return {};
    auto row = read_migration_row(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    auto inserted = insert_stats(*insert, static_cast<std::int64_t>(count_words(row->text)),
                                 row->audio_seconds, row->created_at);
    if (!inserted) return inserted;
  }
}

// From version 0 the transcripts are copied into the statistics first, each with its own time, so
// the days of old transcripts count; from 0 and 1 the summary is built. All or nothing.
std::expected<void, Error> migrate(Connection& db, std::int64_t from_version) {
  auto transaction = sqlite::Transaction::begin_deferred(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (from_version < 1) {
    if (auto copied = copy_transcripts(db); !copied) return copied;
  }
  // The summary follows rows from here on; the copied ones are summed just below.
  if (auto created = db.execute_batch(summary_schema().c_str()); !created) return created;
  if (auto built = db.execute_batch(summary_build().c_str()); !built) return built;
  if (auto versioned = db.execute_batch(SET_SCHEMA_VERSION); !versioned) return versioned;
  return transaction->commit();
}

std::expected<std::int64_t, Error> offset_millis(std::int64_t utc_offset_minutes) {
  std::int64_t millis = 0;
  if (utc_offset_minutes < -MAX_UTC_OFFSET_MINUTES || utc_offset_minutes > MAX_UTC_OFFSET_MINUTES ||
      __builtin_mul_overflow(utc_offset_minutes, MILLIS_PER_MINUTE, &millis)) {
    return std::unexpected(Error::of(
        Error::Kind::InvalidArgument,
        fmt::format("UTC offset of {} minutes is out of range ({} to {})", utc_offset_minutes,
                    -MAX_UTC_OFFSET_MINUTES, MAX_UTC_OFFSET_MINUTES)));
  }
  return millis;
}

// The totals over every row, whatever its time, from the rows; and as the summary keeps them, while
// it is on.
constexpr std::string_view TOTALS_FROM_ROWS =
    "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(audio_seconds), 0), COUNT(*) "
    "FROM dictation_stats";
constexpr std::string_view TOTALS_FROM_SUMMARY =
    "SELECT words, audio_seconds, dictations FROM stats_totals WHERE id = 1 AND exact";

struct Totals {
  std::int64_t words = 0;
  double audio_seconds = 0;
  std::int64_t dictations = 0;
};

// The one row of a totals query (words, audio seconds, count), or none.
std::expected<std::optional<Totals>, Error> query_totals(Connection& db, std::string_view sql) {
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  auto has_row = select->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<Totals>();
  auto words = select->column_int64(0);
  if (!words) return std::unexpected(std::move(words.error()));
  auto seconds = select->column_real(1);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  auto count = select->column_int64(2);
  if (!count) return std::unexpected(std::move(count.error()));
  return Totals{.words = *words, .audio_seconds = *seconds, .dictations = *count};
}

// Whether SUM adds its values in order in plain doubles, which the running total in stats_totals
// repeats. (1e16 + 1) + 1 is 1e16 in doubles; a sum with compensation or wider numbers is 1e16 + 2.
// The SQLite library is the same for every connection of the process.
bool sum_adds_in_order(Connection& db) {
  static const bool in_order = [&db] {
    auto probe = db.prepare("SELECT SUM(column1) FROM (VALUES (1e16), (1.0), (1.0))");
    if (!probe || !probe->step().value_or(false)) return false;
    return probe->column_real(0).value_or(0) == 1e16;
  }();
  return in_order;
}

// Appends every row of a days query (day, words, audio seconds, count).
std::expected<void, Error> read_days(Statement& select, std::vector<DayStats>& days) {
  for (;;) {
    auto has_row = select.step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return {};
    auto day = read_stats_day_row(select);
    if (!day) return std::unexpected(std::move(day.error()));
    days.push_back(*day);
  }
}

// The days of the rows created at or after `first` (and up to `last`), summed from the rows. The
// created_at index gives the rows in (created_at, id) order, and each day's SUM adds them in that
// order.
std::expected<void, Error> add_days(Connection& db, std::int64_t shift, std::int64_t first,
                                    std::optional<std::int64_t> last, std::vector<DayStats>& days) {
  auto select = db.prepare(fmt::format(
      "SELECT (created_at + ?1) / ?2 AS day, SUM(words), SUM(audio_seconds), COUNT(*)\n"
      "             FROM dictation_stats WHERE created_at >= ?3{} GROUP BY day ORDER BY day",
      last ? " AND created_at <= ?4" : ""));
  if (!select) return std::unexpected(std::move(select.error()));
  for (auto bound :
       {select->bind(1, shift), select->bind(2, MILLIS_PER_DAY), select->bind(3, first)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  if (last) {
    if (auto bound = select->bind(4, *last); !bound) return bound;
  }
  return read_days(*select, days);
}

// The summarised days from `first_day` on.
std::expected<void, Error> add_summarised_days(Connection& db, std::int64_t utc_offset_minutes,
                                               std::int64_t first_day,
                                               std::vector<DayStats>& days) {
  auto select = db.prepare(
      "SELECT day, words, audio_seconds, dictations FROM stats_days "
      "WHERE utc_offset_minutes = ?1 AND day >= ?2 ORDER BY day");
  if (!select) return std::unexpected(std::move(select.error()));
  for (auto bound : {select->bind(1, utc_offset_minutes), select->bind(2, first_day)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  return read_days(*select, days);
}

std::expected<void, Error> run_with(Connection& db, std::string_view sql,
                                    std::initializer_list<std::int64_t> values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  int index = 0;
  for (std::int64_t value : values) {
    if (auto bound = statement->bind(++index, value); !bound) return bound;
  }
  return statement->run();
}

// Makes room for the offset among the kept ones and sums every day of it from the rows.
std::expected<void, Error> build_summarised_days(Connection& db, std::int64_t utc_offset_minutes,
                                                 std::int64_t shift) {
  auto transaction = sqlite::Transaction::begin_deferred(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  constexpr std::string_view older =
      "SELECT utc_offset_minutes FROM stats_day_offsets ORDER BY rowid DESC LIMIT -1 OFFSET ?1";
  for (std::string_view sql :
       {fmt::format("DELETE FROM stats_days WHERE utc_offset_minutes IN ({})", older),
        fmt::format("DELETE FROM stats_day_offsets WHERE utc_offset_minutes IN ({})", older)}) {
    if (auto removed = run_with(db, sql, {KEPT_OFFSETS - 1}); !removed) return removed;
  }
  if (auto kept = run_with(db, "INSERT INTO stats_day_offsets (utc_offset_minutes) VALUES (?1)",
                           {utc_offset_minutes});
      !kept) {
    return kept;
  }
  std::vector<DayStats> days;
  if (auto summed = add_days(db, shift, INT64_MIN, std::nullopt, days); !summed) return summed;
  auto insert = db.prepare(
      "INSERT INTO stats_days (utc_offset_minutes, day, words, audio_seconds, dictations) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (const DayStats& day : days) {
    for (auto bound :
         {insert->bind(1, utc_offset_minutes), insert->bind(2, day.day), insert->bind(3, day.words),
          insert->bind(4, day.audio_seconds), insert->bind(5, day.dictations)}) {
      if (!bound) return bound;
    }
    if (auto done = insert->run(); !done) return done;
    if (auto done = insert->reset(); !done) return done;
  }
  return transaction->commit();
}

// Whether stats_days holds the offset's days, summing them first when it does not. A failure
// leaves the days to be summed from the rows.
bool summarise_days(Connection& db, std::int64_t utc_offset_minutes, std::int64_t shift) {
  auto kept = db.prepare("SELECT 1 FROM stats_day_offsets WHERE utc_offset_minutes = ?1");
  if (!kept || !kept->bind(1, utc_offset_minutes)) return false;
  if (kept->step().value_or(false)) return true;
  auto built = build_summarised_days(db, utc_offset_minutes, shift);
  if (!built) {
    log::get("orvane_lib::history")
        ->warn("per-day statistics for UTC offset {} not kept: {}", utc_offset_minutes,
               built.error().message());
  }
  return built.has_value();
}

}  // namespace

std::expected<Connection, Error> open_history_db(const std::filesystem::path& path) {
  // A folder that cannot be made shows up as SQLite's own open error just below.
  if (path.has_parent_path()) (void)files::create_private_directories(path.parent_path());
  create_private_file(path);
  auto db = Connection::open(path, Connection::Mode::ReadWrite);
  if (!db) return db;
  if (auto set = db->set_busy_timeout(std::chrono::milliseconds(5'000)); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto created = db->execute_batch(SCHEMA); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto version = read_user_version(*db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < SCHEMA_VERSION) {
    if (auto migrated = migrate(*db, *version); !migrated) {
      return std::unexpected(std::move(migrated.error()));
    }
  }
  // At any version, so that the statistics always find the summary's tables.
  if (auto created = db->execute_batch(summary_schema().c_str()); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return db;
}

std::expected<void, Error> record_dictation(Connection& db, std::string_view text,
                                            double audio_seconds) {
  auto insert = db.prepare(INSERT_STATS);
  if (!insert) return std::unexpected(std::move(insert.error()));
  return insert_stats(*insert, static_cast<std::int64_t>(count_words(text)), audio_seconds,
                      now_millis());
}

std::expected<void, Error> save_transcription(Connection& db, std::string_view text,
                                              std::optional<std::string_view> language,
                                              double audio_seconds) {
  auto insert = db.prepare(
      "INSERT INTO transcriptions (text, language, audio_seconds, created_at) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (auto bound : {insert->bind(1, text), insert->bind(2, language),
                     insert->bind(3, audio_seconds), insert->bind(4, now_millis())}) {
    if (!bound) return bound;
  }
  return insert->run();
}

std::expected<std::vector<HistoryEntry>, Error> list_transcriptions(Connection& db,
                                                                    std::uint32_t limit,
                                                                    std::uint32_t offset) {
  auto select = db.prepare(
      "SELECT id, text, language, audio_seconds, created_at FROM transcriptions\n"
      "             ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
  if (!select) return std::unexpected(std::move(select.error()));
  for (auto bound : {select->bind(1, std::int64_t{limit}), select->bind(2, std::int64_t{offset})}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  std::vector<HistoryEntry> entries;
  for (;;) {
    auto has_row = select->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return entries;
    auto entry = read_history_row(*select);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
}

std::expected<std::int64_t, Error> delete_transcription(Connection& db, std::int64_t id) {
  auto remove = db.prepare("DELETE FROM transcriptions WHERE id = ?1");
  if (!remove) return std::unexpected(std::move(remove.error()));
  if (auto bound = remove->bind(1, id); !bound) return std::unexpected(std::move(bound.error()));
  if (auto done = remove->run(); !done) return std::unexpected(std::move(done.error()));
  return db.changes();
}

std::expected<void, Error> clear_transcriptions(Connection& db) {
  auto remove = db.prepare("DELETE FROM transcriptions");
  if (!remove) return std::unexpected(std::move(remove.error()));
  return remove->run();
}

std::expected<Stats, Error> load_stats(Connection& db, std::int64_t since,
                                       std::int64_t utc_offset_minutes) {
  auto shift = offset_millis(utc_offset_minutes);
  if (!shift) return std::unexpected(std::move(shift.error()));
  auto summary = query_totals(db, TOTALS_FROM_SUMMARY);
  if (!summary) return std::unexpected(std::move(summary.error()));
  auto totals = *summary && sum_adds_in_order(db) ? summary : query_totals(db, TOTALS_FROM_ROWS);
  if (!totals) return std::unexpected(std::move(totals.error()));

  Stats stats;
  if (*totals) {
    stats.total_words = (*totals)->words;
    stats.total_audio_seconds = (*totals)->audio_seconds;
    stats.total_dictations = (*totals)->dictations;
  }

  if (!*summary || !summarise_days(db, utc_offset_minutes, *shift)) {
    if (auto days = add_days(db, *shift, since, std::nullopt, stats.days); !days) {
      return std::unexpected(std::move(days.error()));
    }
    return stats;
  }
  // Every row lies between the ordinary bounds, so `since` may be moved to them; a `since` inside
  // a day leaves that day to be summed from its rows.
  if (since > LAST_ORDINARY_MILLIS) return stats;
  const std::int64_t first = std::max(since, FIRST_ORDINARY_MILLIS);
  std::int64_t day = (first + *shift) / MILLIS_PER_DAY;
  if (first != day * MILLIS_PER_DAY - *shift) {
    const std::int64_t day_end = (day + 1) * MILLIS_PER_DAY - *shift - 1;
    if (auto days = add_days(db, *shift, since, day_end, stats.days); !days) {
      return std::unexpected(std::move(days.error()));
    }
    ++day;
  }
  if (auto days = add_summarised_days(db, utc_offset_minutes, day, stats.days); !days) {
    return std::unexpected(std::move(days.error()));
  }
  return stats;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = text::is_unicode_whitespace(text::decode_utf8(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::int64_t now_millis() {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

std::expected<HistoryEntry, Error> read_history_row(const Statement& row) {
  auto id = row.column_int64(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto text = row.column_text(1);
  if (!text) return std::unexpected(std::move(text.error()));
  auto language = row.column_optional_text(2);
  if (!language) return std::unexpected(std::move(language.error()));
  auto seconds = row.column_real(3);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  auto created_at = row.column_int64(4);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  return HistoryEntry{.id = *id,
                      .text = std::move(*text),
                      .language = std::move(*language),
                      .audio_seconds = *seconds,
                      .created_at = *created_at};
}

std::expected<DayStats, Error> read_stats_day_row(const Statement& row) {
  auto day = row.column_int64(0);
  if (!day) return std::unexpected(std::move(day.error()));
  auto words = row.column_int64(1);
  if (!words) return std::unexpected(std::move(words.error()));
  auto seconds = row.column_real(2);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  auto count = row.column_int64(3);
  if (!count) return std::unexpected(std::move(count.error()));
  return DayStats{.day = *day, .words = *words, .audio_seconds = *seconds, .dictations = *count};
}

std::expected<MigrationRow, Error> read_migration_row(const Statement& row) {
  auto text = row.column_text(0);
  if (!text) return std::unexpected(std::move(text.error()));
  auto seconds = row.column_real(1);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  auto created_at = row.column_int64(2);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  return MigrationRow{
      .text = std::move(*text), .audio_seconds = *seconds, .created_at = *created_at};
}

}  // namespace orvane
