#include "orvane/history.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <tuple>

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

// The summary that the statistics are read from, so that they need not visit every row:
// - stats_summary, one row: the totals of the rows up to `last_id`, added in id order as SUM adds
//   them over the table; the latest `created_at` among those rows; and `exact`, which the
//   triggers clear for good.
// - stats_summary_days: the sums of every local day with rows for each offset of whole quarter
//   hours from 0 to 1425 minutes, added in the order of the created_at index as the days query
//   adds them. An offset a whole day away cuts time into the same days, numbered one apart, so
//   these 96 serve every offset of whole quarter hours. Kept by stretches of eight days
//   (`stretch` = day / 8), then by offset: the 96 days that one row falls on lie close together,
//   and so do the days of one offset within a stretch.
// The program adds rows to it after it writes them and before it reads statistics
// (update_stats_summary); rows that come after every summed row are added to their days, and
// the days of any other row are summed again from their rows.
const std::string& summary_schema() {
  static const std::string sql = fmt::format(R"(
CREATE TABLE IF NOT EXISTS stats_summary (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_id INTEGER NOT NULL,
    last_at INTEGER NOT NULL,
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL,
    dictations INTEGER NOT NULL,
    exact INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS stats_summary_days (
    stretch INTEGER NOT NULL,
    utc_offset_minutes INTEGER NOT NULL,
    day INTEGER NOT NULL,
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL,
    dictations INTEGER NOT NULL,
    PRIMARY KEY (stretch, utc_offset_minutes, day)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS stats_summary_off_on_insert AFTER INSERT ON dictation_stats
    WHEN NEW.id <= (SELECT last_id FROM stats_summary)
        OR NOT EXISTS (SELECT 1 FROM dictation_stats WHERE id = NEW.id AND {ordinary})
    BEGIN UPDATE stats_summary SET exact = 0; END;
CREATE TRIGGER IF NOT EXISTS stats_summary_off_on_update
    AFTER UPDATE ON dictation_stats BEGIN UPDATE stats_summary SET exact = 0; END;
CREATE TRIGGER IF NOT EXISTS stats_summary_off_on_delete
    AFTER DELETE ON dictation_stats BEGIN UPDATE stats_summary SET exact = 0; END;
)",
                                             fmt::arg("ordinary", ORDINARY_ROW));
  return sql;
}

// The summary of version 2, which kept the days of the last two offsets asked for.
constexpr const char* DROP_VERSION_2_SUMMARY = R"(
DROP TRIGGER IF EXISTS dictation_stats_summary;
DROP TRIGGER IF EXISTS dictation_stats_summary_off_on_update;
DROP TRIGGER IF EXISTS dictation_stats_summary_off_on_delete;
DROP TABLE IF EXISTS stats_days;
DROP TABLE IF EXISTS stats_day_offsets;
DROP TABLE IF EXISTS stats_totals;
)";

// An empty summary, which update_stats_summary then fills from every row (or turns off, at a row
// that is not ordinary).
constexpr const char* SUMMARY_RESET = R"(
DELETE FROM stats_summary_days;
INSERT OR REPLACE INTO stats_summary (id, last_id, last_at, words, audio_seconds, dictations, exact)
    VALUES (1, 0, 0, 0, 0.0, 0, 1);
)";

constexpr std::string_view INSERT_STATS =
    "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)";

constexpr std::int64_t MILLIS_PER_MINUTE = 60'000;
constexpr std::int64_t MILLIS_PER_DAY = 86'400'000;
constexpr std::int64_t MINUTES_PER_DAY = 1'440;
constexpr std::int64_t MAX_UTC_OFFSET_MINUTES = MINUTES_PER_DAY;
constexpr std::int64_t SCHEMA_VERSION = 3;
constexpr const char* SET_SCHEMA_VERSION = "PRAGMA user_version = 3";

// The offsets whose days the summary keeps: 0, 15, ..., 1425 minutes, each a way of cutting time
// into local days ("cut" below).
constexpr std::int64_t CUT_STEP_MINUTES = 15;
constexpr std::size_t CUTS = MINUTES_PER_DAY / CUT_STEP_MINUTES;

constexpr std::int64_t cut_minutes(std::size_t cut) {
  return static_cast<std::int64_t>(cut) * CUT_STEP_MINUTES;
}
constexpr std::int64_t cut_shift(std::size_t cut) {
  return cut_minutes(cut) * MILLIS_PER_MINUTE;
}
// The local day of an ordinary row's time: never negative, so the division truncates as SQL's does.
constexpr std::int64_t day_in_cut(std::size_t cut, std::int64_t at) {
  return (at + cut_shift(cut)) / MILLIS_PER_DAY;
}
constexpr std::int64_t day_start_in_cut(std::size_t cut, std::int64_t day) {
  return day * MILLIS_PER_DAY - cut_shift(cut);
}
constexpr std::int64_t DAYS_PER_STRETCH = 8;
constexpr std::int64_t stretch_of(std::int64_t day) {
  return day / DAYS_PER_STRETCH;
}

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

struct Totals {
  std::int64_t words = 0;
  double audio_seconds = 0;
  std::int64_t dictations = 0;
};

// Words, audio seconds and count from three columns of a row, from `first` on.
std::expected<Totals, Error> read_totals(const Statement& row, int first) {
  auto words = row.column_int64(first);
  if (!words) return std::unexpected(std::move(words.error()));
  auto seconds = row.column_real(first + 1);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  auto count = row.column_int64(first + 2);
  if (!count) return std::unexpected(std::move(count.error()));
  return Totals{.words = *words, .audio_seconds = *seconds, .dictations = *count};
}

DayStats day_with(std::int64_t day, const Totals& sums) {
  return DayStats{.day = day,
                  .words = sums.words,
                  .audio_seconds = sums.audio_seconds,
                  .dictations = sums.dictations};
}

// One row into totals or a day: in plain doubles, in turn, as SUM adds where it adds in order.
template <class Sums>
void add_row(Sums& sums, std::int64_t words, double audio_seconds) {
  sums.words += words;
  sums.audio_seconds += audio_seconds;
  ++sums.dictations;
}

struct SummaryState {
  std::int64_t last_id = 0;
  std::int64_t last_at = 0;  // 0 before the first row, which is earlier than any ordinary row
  Totals totals;
};

// The summary while it is on.
std::expected<std::optional<SummaryState>, Error> read_summary(Connection& db) {
  auto select = db.prepare(
      "SELECT last_id, last_at, words, audio_seconds, dictations FROM stats_summary "
      "WHERE id = 1 AND exact");
  if (!select) return std::unexpected(std::move(select.error()));
  auto has_row = select->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<SummaryState>();
  SummaryState state;
  for (auto [column, value] : {std::pair{0, &state.last_id}, std::pair{1, &state.last_at}}) {
    auto read = select->column_int64(column);
    if (!read) return std::unexpected(std::move(read.error()));
    *value = *read;
  }
  auto totals = read_totals(*select, 2);
  if (!totals) return std::unexpected(std::move(totals.error()));
  state.totals = *totals;
  return state;
}

struct NewRow {
  std::int64_t id = 0;
  std::int64_t words = 0;
  double audio_seconds = 0;
  std::int64_t created_at = 0;
};

// The rows after `last_id`, in id order; none at all when one of them is not ordinary.
std::expected<std::optional<std::vector<NewRow>>, Error> rows_after(Connection& db,
                                                                    std::int64_t last_id) {
  auto select = db.prepare(fmt::format(
      "SELECT COALESCE(({}), 0), id, words, audio_seconds, created_at FROM dictation_stats "
      "WHERE id > ?1 ORDER BY id",
      ORDINARY_ROW));
  if (!select) return std::unexpected(std::move(select.error()));
  if (auto bound = select->bind(1, last_id); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  std::vector<NewRow> rows;
  for (;;) {
    auto has_row = select->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::optional(std::move(rows));
    auto ordinary = select->column_int64(0);
    if (!ordinary) return std::unexpected(std::move(ordinary.error()));
    if (*ordinary == 0) return std::optional<std::vector<NewRow>>();
    NewRow row;
    for (auto [column, value] :
         {std::pair{1, &row.id}, std::pair{2, &row.words}, std::pair{4, &row.created_at}}) {
      auto read = select->column_int64(column);
      if (!read) return std::unexpected(std::move(read.error()));
      *value = *read;
    }
    auto seconds = select->column_real(3);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    row.audio_seconds = *seconds;
    rows.push_back(row);
  }
}

// Days of every cut, each list ascending by day.
using CutDays = std::array<std::vector<DayStats>, CUTS>;

DayStats* find_day(std::vector<DayStats>& days, std::int64_t day) {
  auto found = std::ranges::lower_bound(days, day, {}, &DayStats::day);
  return found != days.end() && found->day == day ? &*found : nullptr;
}

// Sums the given days (their sums zero) from their rows, in the order of the created_at index:
// one pass over each run of time that the days cover.
std::expected<void, Error> sum_days_from_rows(Connection& db, CutDays& days) {
  struct Span {
    std::int64_t first;
    std::int64_t last;
  };
  std::vector<Span> spans;
  for (std::size_t cut = 0; cut < CUTS; ++cut) {
    for (const DayStats& day : days[cut]) {
      const std::int64_t first = day_start_in_cut(cut, day.day);
      spans.push_back({first, first + MILLIS_PER_DAY - 1});
    }
  }
  if (spans.empty()) return {};
  std::ranges::sort(spans, {}, &Span::first);
  std::vector<Span> runs;
  for (const Span& span : spans) {
    if (!runs.empty() && span.first <= runs.back().last + 1) {
      runs.back().last = std::max(runs.back().last, span.last);
    } else {
      runs.push_back(span);
    }
  }
  auto select = db.prepare(
      "SELECT words, audio_seconds, created_at FROM dictation_stats "
      "WHERE created_at BETWEEN ?1 AND ?2 ORDER BY created_at, id");
  if (!select) return std::unexpected(std::move(select.error()));
  for (const Span& run : runs) {
    for (auto bound : {select->bind(1, run.first), select->bind(2, run.last)}) {
      if (!bound) return bound;
    }
    for (;;) {
      auto has_row = select->step();
      if (!has_row) return std::unexpected(std::move(has_row.error()));
      if (!*has_row) break;
      auto words = select->column_int64(0);
      if (!words) return std::unexpected(std::move(words.error()));
      auto seconds = select->column_real(1);
      if (!seconds) return std::unexpected(std::move(seconds.error()));
      auto at = select->column_int64(2);
      if (!at) return std::unexpected(std::move(at.error()));
      for (std::size_t cut = 0; cut < CUTS; ++cut) {
        if (DayStats* day = find_day(days[cut], day_in_cut(cut, *at))) {
          add_row(*day, *words, *seconds);
        }
      }
    }
    if (auto done = select->reset(); !done) return done;
  }
  return {};
}

// In the table's order, which keeps a long list of days from scattering its writes.
std::expected<void, Error> store_days(Connection& db, std::initializer_list<const CutDays*> lists) {
  std::vector<std::pair<std::size_t, const DayStats*>> in_order;
  for (const CutDays* days : lists) {
    for (std::size_t cut = 0; cut < CUTS; ++cut) {
      for (const DayStats& day : (*days)[cut]) in_order.emplace_back(cut, &day);
    }
  }
  std::ranges::sort(in_order, {}, [](const auto& entry) {
    return std::tuple{stretch_of(entry.second->day), entry.first, entry.second->day};
  });
  auto insert = db.prepare(
      "INSERT OR REPLACE INTO stats_summary_days "
      "(stretch, utc_offset_minutes, day, words, audio_seconds, dictations) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (const auto& [cut, day] : in_order) {
    for (auto bound : {insert->bind(1, stretch_of(day->day)), insert->bind(2, cut_minutes(cut)),
                       insert->bind(3, day->day), insert->bind(4, day->words),
                       insert->bind(5, day->audio_seconds), insert->bind(6, day->dictations)}) {
      if (!bound) return bound;
    }
    if (auto done = insert->run(); !done) return done;
    if (auto done = insert->reset(); !done) return done;
  }
  return {};
}

// The stored day of every cut that holds the time `at`, where there is one.
std::expected<std::array<std::optional<DayStats>, CUTS>, Error> stored_days_of(Connection& db,
                                                                               std::int64_t at) {
  auto select = db.prepare(
      "SELECT utc_offset_minutes, day, words, audio_seconds, dictations FROM stats_summary_days "
      "WHERE stretch BETWEEN ?1 AND ?2 AND day BETWEEN ?3 AND ?4");
  if (!select) return std::unexpected(std::move(select.error()));
  const std::int64_t first = day_in_cut(0, at);
  const std::int64_t last = day_in_cut(CUTS - 1, at);
  for (auto bound : {select->bind(1, stretch_of(first)), select->bind(2, stretch_of(last)),
                     select->bind(3, first), select->bind(4, last)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  std::array<std::optional<DayStats>, CUTS> days;
  for (;;) {
    auto has_row = select->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return days;
    auto minutes = select->column_int64(0);
    if (!minutes) return std::unexpected(std::move(minutes.error()));
    if (*minutes < 0 || *minutes % CUT_STEP_MINUTES != 0 || *minutes >= MINUTES_PER_DAY) continue;
    const auto cut = static_cast<std::size_t>(*minutes / CUT_STEP_MINUTES);
    auto number = select->column_int64(1);
    if (!number) return std::unexpected(std::move(number.error()));
    if (*number != day_in_cut(cut, at)) continue;
    auto sums = read_totals(*select, 2);
    if (!sums) return std::unexpected(std::move(sums.error()));
    days[cut] = day_with(*number, *sums);
  }
}

// Adds the rows written since the summary's last one. A row at or after the time of every row
// before it comes last in its days, which it then extends; the days of any other row (a clock set
// back) are summed again from all their rows.
std::expected<void, Error> add_new_rows(Connection& db) {
  auto state = read_summary(db);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return {};
  auto rows = rows_after(db, (*state)->last_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!*rows) return db.execute_batch("UPDATE stats_summary SET exact = 0");
  if ((*rows)->empty()) return {};

  // Only the days of the latest summed row can hold rows already, and only as the first days:
  // they lie side by side, the first day of every cut a day or two from the first cut's.
  auto latest = stored_days_of(db, (*state)->last_at);
  if (!latest) return std::unexpected(std::move(latest.error()));
  SummaryState next = **state;
  CutDays extended;
  CutDays again;
  for (const NewRow& row : **rows) {
    add_row(next.totals, row.words, row.audio_seconds);
    next.last_id = row.id;
    const bool extends = row.created_at >= next.last_at;
    if (extends) next.last_at = row.created_at;
    for (std::size_t cut = 0; cut < CUTS; ++cut) {
      const std::int64_t day = day_in_cut(cut, row.created_at);
      if (!extends) {
        again[cut].push_back(DayStats{.day = day});
        continue;
      }
      std::vector<DayStats>& days = extended[cut];
      if (days.empty() || days.back().day != day) {
        const std::optional<DayStats>& kept = (*latest)[cut];
        days.push_back(kept && kept->day == day ? *kept : DayStats{.day = day});
      }
      add_row(days.back(), row.words, row.audio_seconds);
    }
  }
  // The days of rows written with the clock set back are summed again from all their rows, not
  // extended.
  for (std::size_t cut = 0; cut < CUTS; ++cut) {
    std::vector<DayStats>& days = again[cut];
    std::ranges::sort(days, {}, &DayStats::day);
    const auto [first, last] = std::ranges::unique(days, {}, &DayStats::day);
    days.erase(first, last);
    std::erase_if(extended[cut],
                  [&](const DayStats& day) { return find_day(days, day.day) != nullptr; });
  }
  if (auto summed = sum_days_from_rows(db, again); !summed) return summed;
  if (auto kept = store_days(db, {&extended, &again}); !kept) return kept;

  auto update = db.prepare(
      "UPDATE stats_summary SET last_id = ?1, last_at = ?2, words = ?3, audio_seconds = ?4, "
      "dictations = ?5 WHERE id = 1");
  if (!update) return std::unexpected(std::move(update.error()));
  for (auto bound : {update->bind(1, next.last_id), update->bind(2, next.last_at),
                     update->bind(3, next.totals.words), update->bind(4, next.totals.audio_seconds),
                     update->bind(5, next.totals.dictations)}) {
    if (!bound) return bound;
  }
  return update->run();
}

// From version 0 the transcripts are copied into the statistics first, each with its own time, so
// the days of old transcripts count; at every older version the summary is made anew from the
// rows. All or nothing.
std::expected<void, Error> migrate(Connection& db, std::int64_t from_version) {
  auto transaction = sqlite::Transaction::begin_deferred(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (from_version < 1) {
    if (auto copied = copy_transcripts(db); !copied) return copied;
  }
  for (const char* sql : {DROP_VERSION_2_SUMMARY, summary_schema().c_str(), SUMMARY_RESET}) {
    if (auto done = db.execute_batch(sql); !done) return done;
  }
  if (auto summed = add_new_rows(db); !summed) return summed;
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

// The totals over every row, whatever its time, from the rows; and from the summary, while it is
// on and has summed every row.
constexpr std::string_view TOTALS_FROM_ROWS =
    "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(audio_seconds), 0), COUNT(*) "
    "FROM dictation_stats";
constexpr std::string_view TOTALS_FROM_SUMMARY =
    "SELECT words, audio_seconds, dictations FROM stats_summary WHERE id = 1 AND exact "
    "AND last_id = (SELECT COALESCE(MAX(id), 0) FROM dictation_stats)";

// The one row of a totals query (words, audio seconds, count), or none.
std::expected<std::optional<Totals>, Error> query_totals(Connection& db, std::string_view sql) {
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(std::move(select.error()));
  auto has_row = select->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<Totals>();
  auto totals = read_totals(*select, 0);
  if (!totals) return std::unexpected(std::move(totals.error()));
  return std::optional(*totals);
}

// Whether SUM adds its values in order in plain doubles, as the summary does. (1e16 + 1) + 1 is
// 1e16 in doubles; a sum with compensation or wider numbers is 1e16 + 2. The SQLite library is the
// same for every connection of the process.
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

// The days from `since` on, for an offset of whole quarter hours, from the summary: a `since`
// inside a day leaves that day to be summed from its rows. Every row lies between the ordinary
// bounds, so `since` may be moved to them.
std::expected<void, Error> add_summarised_days(Connection& db, std::int64_t since,
                                               std::int64_t utc_offset_minutes, std::int64_t shift,
                                               std::vector<DayStats>& days) {
  if (since > LAST_ORDINARY_MILLIS) return {};
  const std::int64_t first = std::max(since, FIRST_ORDINARY_MILLIS);
  std::int64_t day = (first + shift) / MILLIS_PER_DAY;
  if (first != day * MILLIS_PER_DAY - shift) {
    const std::int64_t day_end = (day + 1) * MILLIS_PER_DAY - shift - 1;
    if (auto summed = add_days(db, shift, since, day_end, days); !summed) return summed;
    ++day;
  }
  // The cut of the offset, and how many whole days the offset lies beyond it. Its days are read
  // a stretch at a time, stepping from one stretch that the summary holds to the next, so that
  // years without rows cost nothing.
  const std::int64_t cut_offset =
      (utc_offset_minutes % MINUTES_PER_DAY + MINUTES_PER_DAY) % MINUTES_PER_DAY;
  const std::int64_t whole_days = (utc_offset_minutes - cut_offset) / MINUTES_PER_DAY;
  const std::int64_t first_day = day - whole_days;
  auto select = db.prepare(
      "WITH RECURSIVE held (stretch) AS (\n"
      "    SELECT MIN(stretch) FROM stats_summary_days WHERE stretch >= ?2\n"
      "    UNION ALL SELECT (SELECT MIN(stretch) FROM stats_summary_days\n"
      "                      WHERE stretch > held.stretch)\n"
      "    FROM held WHERE held.stretch IS NOT NULL)\n"
      "SELECT s.day + ?4, s.words, s.audio_seconds, s.dictations\n"
      "FROM held CROSS JOIN stats_summary_days AS s\n"
      "WHERE s.stretch = held.stretch AND s.utc_offset_minutes = ?1 AND s.day >= ?3\n"
      "ORDER BY s.day");
  if (!select) return std::unexpected(std::move(select.error()));
  for (auto bound : {select->bind(1, cut_offset), select->bind(2, stretch_of(first_day)),
                     select->bind(3, first_day), select->bind(4, whole_days)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  return read_days(*select, days);
}

// A summary that cannot be brought up to date is only logged: the statistics come from the rows
// until a later update succeeds.
void keep_summary_current(Connection& db) {
  if (auto kept = update_stats_summary(db); !kept) {
    log::get("orvane_lib::history")
        ->warn("statistics summary not brought up to date: {}", kept.error().message());
  }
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
  // Not ours to change, nor its summary ours to trust: its statistics are summed from the rows.
  if (*version < 0 || *version > SCHEMA_VERSION) {
    log::get("orvane_lib::history")
        ->warn(
            "history database at schema version {}, which this program does not know (it knows 0 "
            "to {}): statistics are summed from its rows, and the file stays at its version",
            *version, SCHEMA_VERSION);
    return db;
  }
  if (*version < SCHEMA_VERSION) {
    if (auto migrated = migrate(*db, *version); !migrated) {
      return std::unexpected(std::move(migrated.error()));
    }
  }
  // At every version it knows, so that the statistics always find the summary's tables.
  if (auto created = db->execute_batch(summary_schema().c_str()); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return db;
}

std::expected<void, Error> record_dictation(Connection& db, std::string_view text,
                                            double audio_seconds) {
  auto insert = db.prepare(INSERT_STATS);
  if (!insert) return std::unexpected(std::move(insert.error()));
  auto inserted = insert_stats(*insert, static_cast<std::int64_t>(count_words(text)), audio_seconds,
                               now_millis());
  if (!inserted) return inserted;
  // The row is kept either way; the next statistics add it to the summary.
  keep_summary_current(db);
  return {};
}

std::expected<void, Error> update_stats_summary(Connection& db) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version != SCHEMA_VERSION) return {};
  auto savepoint = sqlite::Savepoint::begin(db);
  if (!savepoint) return std::unexpected(std::move(savepoint.error()));
  if (auto added = add_new_rows(db); !added) return added;
  return savepoint->release();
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
  // Should this fail, the summary lacks rows and the answer comes from the rows.
  keep_summary_current(db);
  // The summary and the rows as one reading, whoever else writes to the file meanwhile.
  auto reading = sqlite::Savepoint::begin(db);
  if (!reading) return std::unexpected(std::move(reading.error()));
  // The summary is vouched for only at the version that keeps it.
  auto version = read_user_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  std::expected<std::optional<Totals>, Error> summary;
  if (*version == SCHEMA_VERSION) summary = query_totals(db, TOTALS_FROM_SUMMARY);
  if (!summary) return std::unexpected(std::move(summary.error()));
  if (*summary && !sum_adds_in_order(db)) summary->reset();
  auto totals = *summary ? summary : query_totals(db, TOTALS_FROM_ROWS);
  if (!totals) return std::unexpected(std::move(totals.error()));

  Stats stats;
  if (*totals) {
    stats.total_words = (*totals)->words;
    stats.total_audio_seconds = (*totals)->audio_seconds;
    stats.total_dictations = (*totals)->dictations;
  }
  // An offset of minutes beside the quarter hours has days the summary does not keep: they are
  // summed from the rows, right but slower.
  auto days = *summary && utc_offset_minutes % CUT_STEP_MINUTES == 0
                  ? add_summarised_days(db, since, utc_offset_minutes, *shift, stats.days)
                  : add_days(db, *shift, since, std::nullopt, stats.days);
  if (!days) return std::unexpected(std::move(days.error()));
  if (auto done = reading->release(); !done) return std::unexpected(std::move(done.error()));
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
  auto sums = read_totals(row, 1);
  if (!sums) return std::unexpected(std::move(sums.error()));
  return day_with(*day, *sums);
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
