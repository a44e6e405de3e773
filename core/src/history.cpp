#include "orvane/history.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>

#include "orvane/files.hpp"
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

constexpr std::string_view INSERT_STATS =
    "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)";

constexpr std::int64_t MILLIS_PER_MINUTE = 60'000;
constexpr std::int64_t MILLIS_PER_DAY = 86'400'000;
constexpr std::int64_t MAX_UTC_OFFSET_MINUTES = 1'440;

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

// Copies every transcript into the statistics, each with its own time, so the days of old
// transcripts count; all or nothing.
std::expected<void, Error> migrate(Connection& db) {
  auto transaction = sqlite::Transaction::begin_deferred(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto select = db.prepare("SELECT text, audio_seconds, created_at FROM transcriptions");
  if (!select) return std::unexpected(std::move(select.error()));
  auto insert = db.prepare(INSERT_STATS);
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (;;) {
    auto has_row = select->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) break;
    auto row = read_migration_row(*select);
    if (!row) return std::unexpected(std::move(row.error()));
    auto inserted = insert_stats(*insert, static_cast<std::int64_t>(count_words(row->text)),
                                 row->audio_seconds, row->created_at);
    if (!inserted) return inserted;
  }
  auto versioned = db.execute_batch("PRAGMA user_version = 1");
  if (!versioned) return versioned;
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
  if (*version > 0) return db;
  if (auto migrated = migrate(*db); !migrated) return std::unexpected(std::move(migrated.error()));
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
  auto offset = offset_millis(utc_offset_minutes);
  if (!offset) return std::unexpected(std::move(offset.error()));

  auto totals = db.prepare(
      "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(audio_seconds), 0), COUNT(*) "
      "FROM dictation_stats");
  if (!totals) return std::unexpected(std::move(totals.error()));
  auto has_totals = totals->step();
  if (!has_totals) return std::unexpected(std::move(has_totals.error()));
  Stats stats;
  if (*has_totals) {
    auto words = totals->column_int64(0);
    if (!words) return std::unexpected(std::move(words.error()));
    auto seconds = totals->column_real(1);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    auto count = totals->column_int64(2);
    if (!count) return std::unexpected(std::move(count.error()));
    stats.total_words = *words;
    stats.total_audio_seconds = *seconds;
    stats.total_dictations = *count;
  }

  auto days = db.prepare(
      "SELECT (created_at + ?1) / ?2 AS day, SUM(words), SUM(audio_seconds), COUNT(*)\n"
      "             FROM dictation_stats WHERE created_at >= ?3 GROUP BY day ORDER BY day");
  if (!days) return std::unexpected(std::move(days.error()));
  for (auto bound : {days->bind(1, *offset), days->bind(2, MILLIS_PER_DAY), days->bind(3, since)}) {
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  for (;;) {
    auto has_row = days->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return stats;
    auto day = read_stats_day_row(*days);
    if (!day) return std::unexpected(std::move(day.error()));
    stats.days.push_back(*day);
  }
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
