/*
 * Tests the history database: creating the file with private modes, the schema and its migrations
 * from versions 0 to 3, and saving, listing, deleting and clearing transcripts. The dictation
 * statistics are read by load_stats, and the tests expect them to match bit for bit a reference
 * that sums the rows directly. That must hold with a summary kept by triggers, with rows the
 * program never writes, and for unknown schema versions. Fixtures are built through a separate raw
 * connection that opens the same file beside the program's. HistoryDbSlot is tested for opening on
 * first use only, retrying after a failed open, keeping its connection and letting one thread in
 * at a time.
 */
#include "orvane/history.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <span>
#include <thread>

#include "orvane/files.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using sqlite::Connection;
using sqlite::Error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2024-01-01 00:00 UTC, day 19723.
constexpr std::int64_t JAN_1 = 1'704'067'200'000;
// One hour in milliseconds, the unit of every created_at.
constexpr std::int64_t HOUR = 3'600'000;
// The schema version this program writes.
constexpr int VERSION = 3;

// A connection of its own beside the program's, to build fixtures and look at the file.
Connection raw(const std::filesystem::path& path) {
  // Opens or creates the file with no schema or migration, and throws on failure so a broken
  // fixture stops the test.
  auto db = Connection::open(path, Connection::Mode::ReadWriteCreate);
  if (!db) throw std::runtime_error(db.error().message());
  return std::move(*db);
}

// Runs one or more statements separated by semicolons and throws on the first error.
void exec(Connection& db, const char* sql) {
  auto done = db.execute_batch(sql);
  if (!done) throw std::runtime_error(done.error().message());
}

// Returns the first column of the first row. It throws when there is no row, and value() throws
// when that column cannot be read as an integer.
std::int64_t query_int(Connection& db, std::string_view sql) {
  auto q = db.prepare(sql);
  if (!q) throw std::runtime_error(q.error().message());
  if (!q->step().value_or(false)) throw std::runtime_error("no row");
  return q->column_int64(0).value();
}

// Collects the first column of every row as text. An error while stepping throws out of the loop
// through value().
std::vector<std::string> query_rows(Connection& db, std::string_view sql) {
  auto q = db.prepare(sql);
  if (!q) throw std::runtime_error(q.error().message());
  std::vector<std::string> rows;
  while (q->step().value()) rows.push_back(q->column_text(0).value());
  return rows;
}

// The statistics rows as "words|seconds|created_at", in time order.
std::vector<std::string> stats_rows(Connection& db) {
  return query_rows(db,
                    "SELECT words || '|' || printf('%.2f', audio_seconds) || '|' || created_at "
                    "FROM dictation_stats ORDER BY created_at, id");
}

// Writes a statistics row directly, bypassing record_dictation, so the test chooses created_at and
// can place rows around day boundaries.
void insert_stats(Connection& db, std::int64_t words, double seconds, std::int64_t created_at) {
  auto q = db.prepare(
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(q->bind(1, words));
  ASSERT_TRUE(q->bind(2, seconds));
  ASSERT_TRUE(q->bind(3, created_at));
  ASSERT_TRUE(q->run());
}

// Inserts a transcript with a chosen timestamp, a NULL language and a fixed 1.0 seconds.
void insert_transcript(Connection& db, std::string_view text, std::int64_t created_at) {
  auto q = db.prepare(
      "INSERT INTO transcriptions (text, audio_seconds, created_at) "
      "VALUES (?1, 1.0, ?2)");
  ASSERT_TRUE(q->bind(1, text));
  ASSERT_TRUE(q->bind(2, created_at));
  ASSERT_TRUE(q->run());
}

// Permission bits including setuid, setgid and sticky. Returns 0 when stat fails, so a missing
// path never matches 0700 or 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A database from before the statistics: transcripts only, user_version 0.
constexpr const char* PRE_STATISTICS = R"(
CREATE TABLE transcriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    text TEXT NOT NULL,
    language TEXT,
    audio_seconds REAL NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
INSERT INTO transcriptions (text, language, audio_seconds, created_at)
    VALUES ('one two three', 'en', 2.5, 1704067200000),
           ('hello', NULL, 0.75, 1700000000000),
           ('  ', 'de', 1, 1710000000000);
)";

// Each test gets its own temporary folder; open() goes through open_history_db, so it creates the
// schema and runs any migration.
class HistoryDb : public ::testing::Test {
 protected:
  Connection open() {
    auto db = open_history_db(path_);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
  }

  testing::TempDir dir_;
  // Its initializer reads dir_, so dir_ must stay declared before it.
  std::filesystem::path path_ = dir_ / "history.sqlite";
};

// Neither parent folder exists beforehand. The test expects both to be created with mode 0700 and
// the file with 0600.
TEST_F(HistoryDb, FreshFileGetsSchemaVersionAndPrivateModes) {
  const auto folder = dir_ / "config" / "io.orvane.desktop";
  const auto path = folder / "history.sqlite";
  ASSERT_TRUE(open_history_db(path));

  EXPECT_EQ(mode_of(dir_ / "config"), 0700);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(path), 0600);

  Connection db = raw(path);
  EXPECT_THAT(
      query_rows(db,
                 "SELECT type || ' ' || name || ' ' || tbl_name FROM sqlite_master "
                 "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"),
      ElementsAre("index dictation_stats_created_at dictation_stats",
                  "index transcriptions_created_at transcriptions",
                  "table dictation_stats dictation_stats", "table stats_summary stats_summary",
                  "table stats_summary_days stats_summary_days",
                  "table transcriptions transcriptions",
                  "trigger stats_summary_off_on_delete dictation_stats",
                  "trigger stats_summary_off_on_insert dictation_stats",
                  "trigger stats_summary_off_on_update dictation_stats"));
  // name, type, not null, default, primary key
  const char* columns =
      "SELECT name || ',' || type || ',' || \"notnull\" || ',' || COALESCE(dflt_value, '-') || ',' "
      "|| pk FROM pragma_table_info(?1) ORDER BY cid";
  auto table_columns = [&](const char* table) {
    auto q = db.prepare(columns);
    EXPECT_TRUE(q->bind(1, std::string_view(table)));
    std::vector<std::string> rows;
    while (q->step().value()) rows.push_back(q->column_text(0).value());
    return rows;
  };
  EXPECT_THAT(table_columns("transcriptions"),
              ElementsAre("id,INTEGER,0,-,1", "text,TEXT,1,-,0", "language,TEXT,0,-,0",
                          "audio_seconds,REAL,1,0,0", "created_at,INTEGER,1,-,0"));
  EXPECT_THAT(table_columns("dictation_stats"),
              ElementsAre("id,INTEGER,0,-,1", "words,INTEGER,1,-,0", "audio_seconds,REAL,1,0,0",
                          "created_at,INTEGER,1,-,0"));
  // The automatic index shows that stats_summary_days has a unique key over stretch,
  // utc_offset_minutes and day, in that order.
  EXPECT_THAT(query_rows(db,
                         "SELECT il.name || ':' || (SELECT group_concat(name) FROM "
                         "pragma_index_info(il.name)) FROM sqlite_master m, "
                         "pragma_index_list(m.name) il WHERE m.type = 'table' ORDER BY 1"),
              ElementsAre("dictation_stats_created_at:created_at",
                          "sqlite_autoindex_stats_summary_days_1:stretch,utc_offset_minutes,day",
                          "transcriptions_created_at:created_at"));
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), VERSION);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM dictation_stats"), 0);
}

// A zero-length file is taken as an empty database. The test expects it to get the full schema
// while its 0640 mode is left as it was.
TEST_F(HistoryDb, ExistingFileKeepsItsMode) {
  std::ofstream(path_).close();
  std::filesystem::permissions(path_, std::filesystem::perms(0640));
  ASSERT_TRUE(open_history_db(path_));
  EXPECT_EQ(mode_of(path_), 0640);
  Connection db = open();
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), VERSION);
}

// Each copied row counts the words of the transcript text: 'hello' gives 1, 'one two three' gives
// 3, and the blank '  ' gives 0. The rows come out in created_at order.
TEST_F(HistoryDb, MigrationCopiesTranscriptsOnlyAtVersionZero) {
  const std::vector<std::string> copied = {"1|0.75|1700000000000", "3|2.50|1704067200000",
                                           "0|1.00|1710000000000"};
  struct Case {
    int user_version;
    std::vector<std::string> expected;
  };
  // A later version than this program knows is left alone.
  const Case cases[] = {{0, copied}, {1, {}}, {2, {}}, {VERSION, {}}, {VERSION + 1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_version);
    // Each case starts from a new fixture file.
    std::filesystem::remove(path_);
    {
      Connection fixture = raw(path_);
      exec(fixture, PRE_STATISTICS);
      exec(fixture, fmt::format("PRAGMA user_version = {}", c.user_version).c_str());
    }
    {
      Connection db = open();
      EXPECT_EQ(stats_rows(db), c.expected);
      // Versions below 3 are raised to 3, and a higher version is kept as it is.
      EXPECT_EQ(query_int(db, "PRAGMA user_version"), std::max(c.user_version, VERSION));
    }
    // The next open finds the current version and copies nothing more.
    Connection again = open();
    EXPECT_EQ(stats_rows(again), c.expected);
  }
}

// Each case ends the transcripts with a row whose text or created_at cannot be read as the right
// type. The test expects the migration to fail on that row without writing anything, and then to
// succeed in full once the row is gone.
TEST_F(HistoryDb, FailedMigrationChangesNothingAndRunsAgainAtNextUse) {
  struct Case {
    const char* bad_row;
    Error::Kind kind;
  };
  const Case cases[] = {
      {"('late', 1.0, 'yesterday')", Error::Kind::ColumnType},
      {"('half', 1.0, 1704067200000.5)", Error::Kind::ColumnType},
      {"(X'6869', 1.0, 1704067200000)", Error::Kind::ColumnType},
      {"(CAST(X'C328' AS TEXT), 1.0, 1704067200000)", Error::Kind::InvalidUtf8},
      {"('long', 'a while', 1704067200000)", Error::Kind::ColumnType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_row);
    std::filesystem::remove(path_);
    {
      // A statistics row from an earlier attempt, then a good transcript before the bad one.
      Connection fixture = raw(path_);
      exec(fixture, PRE_STATISTICS);
      exec(fixture,
           "CREATE TABLE dictation_stats (id INTEGER PRIMARY KEY AUTOINCREMENT, words INTEGER NOT "
           "NULL, audio_seconds REAL NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
           "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (7, 1.5, 1000);");
      // The fixture's three transcripts take ids 1 to 3, so this bad row is id 4.
      exec(fixture, fmt::format("INSERT INTO transcriptions (text, audio_seconds, created_at) "
                                "VALUES {}",
                                c.bad_row)
                        .c_str());
    }
    // The slot opens the file on the first with(), and the migration runs then; its error comes
    // back from with() in place of the listing.
    HistoryDbSlot slot(path_);
    auto failed = slot.with([](Connection& db) { return list_transcriptions(db, 10, 0); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), c.kind) << failed.error().message();
    {
      Connection look = raw(path_);
      // Only the row from before remains and the version is still 0, so the copies made before
      // reaching the bad row were not kept.
      EXPECT_THAT(stats_rows(look), ElementsAre("7|1.50|1000"));
      EXPECT_EQ(query_int(look, "PRAGMA user_version"), 0);
      // Removes the bad row through the side connection so that the same slot can try again.
      exec(look, "DELETE FROM transcriptions WHERE id = 4");
    }
    // The same slot gets an error first and then succeeds, so the failed open was not kept.
    auto listed = slot.with([](Connection& db) { return list_transcriptions(db, 10, 0); });
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 3u);
    Connection look = raw(path_);
    EXPECT_THAT(stats_rows(look), ElementsAre("7|1.50|1000", "1|0.75|1700000000000",
                                              "3|2.50|1704067200000", "0|1.00|1710000000000"));
    EXPECT_EQ(query_int(look, "PRAGMA user_version"), VERSION);
  }
}

// Both rows can share a millisecond, so their order in the list comes from the later id. That puts
// the empty transcript first.
TEST_F(HistoryDb, SavedTranscriptReadsBackWithEveryField) {
  Connection db = open();
  const std::int64_t before = now_millis();
  ASSERT_TRUE(
      save_transcription(db, "Gr\u00fc\u00dfe,\n  caf\u00e9 \u2014 \U0001F389", "de", 2.25));
  ASSERT_TRUE(save_transcription(db, "", std::nullopt, 0));
  const std::int64_t after = now_millis();

  auto list = list_transcriptions(db, 50, 0);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const HistoryEntry& empty = (*list)[0];
  const HistoryEntry& full = (*list)[1];
  EXPECT_EQ(full.text, "Gr\u00fc\u00dfe,\n  caf\u00e9 \u2014 \U0001F389");
  EXPECT_EQ(full.language, "de");
  EXPECT_EQ(full.audio_seconds, 2.25);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.language, std::nullopt);
  EXPECT_GT(empty.id, full.id);
  for (const HistoryEntry& e : *list) {
    EXPECT_GE(e.created_at, before);
    EXPECT_LE(e.created_at, after);
  }
}

// The list is ordered by created_at descending, then id descending. c (200, id 3) comes before b
// (200, id 2), then a (100) and d (50). Limit 2 with offset 1 skips c and gives "b a". Offset 4 is
// past every row and gives nothing.
TEST_F(HistoryDb, ListIsNewestFirstWithTiesByLaterIdAndPages) {
  Connection db = open();
  insert_transcript(db, "a", 100);  // id 1
  insert_transcript(db, "b", 200);  // id 2
  insert_transcript(db, "c", 200);  // id 3
  insert_transcript(db, "d", 50);   // id 4
  struct Case {
    std::uint32_t limit, offset;
    std::string expected;
  };
  const Case cases[] = {
      {50, 0, "c b a d"}, {0, 0, ""}, {2, 0, "c b"}, {2, 1, "b a"}, {10, 3, "d"}, {10, 4, ""},
  };
  for (const Case& c : cases) {
    auto list = list_transcriptions(db, c.limit, c.offset);
    ASSERT_TRUE(list) << list.error().message();
    std::string texts;
    // Joins the texts with single spaces and puts no space before the first.
    for (const HistoryEntry& e : *list) texts += (texts.empty() ? "" : " ") + e.text;
    EXPECT_EQ(texts, c.expected) << "limit " << c.limit << " offset " << c.offset;
  }
}

// A blob in the language column makes the whole listing fail with ColumnType, and the message
// names the column. Limit 1 reads only the newest row (300) and never reaches the bad row at 200,
// so it succeeds.
TEST_F(HistoryDb, ListFailsWholeOnOneBadRow) {
  Connection db = open();
  insert_transcript(db, "old and fine", 100);
  insert_transcript(db, "newest", 300);
  exec(db,
       "INSERT INTO transcriptions (text, language, audio_seconds, created_at) "
       "VALUES ('odd language', X'00', 1.0, 200)");
  auto list = list_transcriptions(db, 50, 0);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), Error::Kind::ColumnType);
  EXPECT_THAT(list.error().message(), HasSubstr("(language)"));
  EXPECT_EQ(list_transcriptions(db, 1, 0)->size(), 1u);
}

// ids[0] is the newest transcript, "three". Deleting an id that does not exist, or deleting the
// same id again, reports 0 rows. The statistics stay at the one record_dictation call, 2 words,
// because saving a transcript does not add to them and clearing transcripts leaves them alone.
TEST_F(HistoryDb, DeleteCountsRowsAndClearKeepsStatistics) {
  Connection db = open();
  ASSERT_TRUE(record_dictation(db, "one two", 1.5));
  ASSERT_TRUE(save_transcription(db, "one two", "en", 1.5));
  ASSERT_TRUE(save_transcription(db, "three", std::nullopt, 0.5));
  const auto ids = *list_transcriptions(db, 50, 0);

  EXPECT_EQ(delete_transcription(db, ids[0].id + 100), 0);
  EXPECT_EQ(delete_transcription(db, ids[0].id), 1);
  EXPECT_EQ(delete_transcription(db, ids[0].id), 0);
  EXPECT_EQ(list_transcriptions(db, 50, 0)->size(), 1u);

  const Stats stats_before = *load_stats(db, 0, 0);
  ASSERT_TRUE(clear_transcriptions(db));
  EXPECT_TRUE(list_transcriptions(db, 50, 0)->empty());
  EXPECT_EQ(*load_stats(db, 0, 0), stats_before);
  EXPECT_EQ(stats_before.total_words, 2);

  // Ids are never handed out twice, not even after clearing.
  ASSERT_TRUE(save_transcription(db, "four", std::nullopt, 0));
  EXPECT_GT(list_transcriptions(db, 1, 0)->at(0).id, ids[0].id);
}

TEST_F(HistoryDb, RecordDictationCountsWordsAndStampsNow) {
  Connection db = open();
  const std::int64_t before = now_millis();
  ASSERT_TRUE(record_dictation(db, " Hello,\u00a0world\u200b!  ", 3.5));
  const std::int64_t after = now_millis();
  EXPECT_EQ(query_int(db, "SELECT words FROM dictation_stats"), 2);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transcriptions"), 0);
  const std::int64_t at = query_int(db, "SELECT created_at FROM dictation_stats");
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(load_stats(db, 0, 0)->total_audio_seconds, 3.5);
}

// With no rows the totals are zero and there are no days; the result must equal a default Stats.
TEST_F(HistoryDb, StatsOfEmptyTable) {
  Connection db = open();
  auto stats = load_stats(db, 0, 0);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(*stats, Stats{});
}

// A row's day is its created_at plus the offset in milliseconds, divided by 86,400,000. JAN_1 is
// day 19723, so Dec 30 22:00 UTC at offset 0 is day 19721.
TEST_F(HistoryDb, StatsDaysFollowTheLocalOffset) {
  Connection db = open();
  insert_stats(db, 3, 1.0, JAN_1 - 26 * HOUR);             // Dec 30, 22:00 UTC
  insert_stats(db, 5, 2.0, JAN_1 + 23 * HOUR + HOUR / 2);  // Jan 1, 23:30 UTC
  insert_stats(db, 7, 4.0, JAN_1 + 27 * HOUR);             // Jan 2, 03:00 UTC
  struct Case {
    std::int64_t offset;
    std::vector<DayStats> days;
  };
  // An offset of +1440 moves every row one day later and -1440 one day earlier; these are the
  // widest offsets accepted.
  const Case cases[] = {
      {0, {{19721, 3, 1.0, 1}, {19723, 5, 2.0, 1}, {19724, 7, 4.0, 1}}},
      // 23:30 UTC is already 00:30 of Jan 2.
      {60, {{19721, 3, 1.0, 1}, {19724, 12, 6.0, 2}}},
      // 03:00 UTC is still 22:00 of Jan 1.
      {-300, {{19721, 3, 1.0, 1}, {19723, 12, 6.0, 2}}},
      {1440, {{19722, 3, 1.0, 1}, {19724, 5, 2.0, 1}, {19725, 7, 4.0, 1}}},
      {-1440, {{19720, 3, 1.0, 1}, {19722, 5, 2.0, 1}, {19723, 7, 4.0, 1}}},
  };
  for (const Case& c : cases) {
    auto stats = load_stats(db, 0, c.offset);
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->days, c.days) << "offset " << c.offset;
    EXPECT_EQ(stats->total_words, 15);
    EXPECT_EQ(stats->total_audio_seconds, 7.0);
    EXPECT_EQ(stats->total_dictations, 3);
  }
}

// `since` drops days whose rows come before it but does not change the totals, which still count
// both rows: 8 words and 2 dictations. Starting 1 ms after the only row at JAN_1 leaves no days.
TEST_F(HistoryDb, StatsSinceLimitsDaysButNotTotals) {
  Connection db = open();
  insert_stats(db, 3, 1.0, JAN_1 - 26 * HOUR);
  insert_stats(db, 5, 2.0, JAN_1);
  auto stats = load_stats(db, JAN_1, 0);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->days, std::vector<DayStats>({{19723, 5, 2.0, 1}}));
  EXPECT_EQ(stats->total_words, 8);
  EXPECT_EQ(stats->total_dictations, 2);
  EXPECT_TRUE(load_stats(db, JAN_1 + 1, 0)->days.empty());
}

// Offsets beyond one day either way, including the int64 extremes, fail with InvalidArgument, and
// the message quotes the offset in minutes.
TEST_F(HistoryDb, StatsRefuseOffsetsBeyondOneDay) {
  Connection db = open();
  for (std::int64_t offset : {std::int64_t{1441}, std::int64_t{-1441}, INT64_MAX, INT64_MIN}) {
    auto stats = load_stats(db, 0, offset);
    ASSERT_FALSE(stats) << offset;
    EXPECT_EQ(stats.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_THAT(stats.error().message(), HasSubstr(fmt::format("{} minutes", offset)));
  }
}

// The two statistics queries over the rows themselves, with no summary: what load_stats answered
// before it kept one, and the reference for every answer it gives now.
std::expected<Stats, Error> summed_from_rows(Connection& db, std::int64_t since,
                                             std::int64_t offset_minutes) {
  // An aggregate with no GROUP BY always yields exactly one row, and COALESCE turns the NULL sums
  // of an empty table into 0.
  auto totals = db.prepare(
      "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(audio_seconds), 0), COUNT(*) "
      "FROM dictation_stats");
  // The day is (created_at + offset in ms) / 86,400,000 in SQLite integer arithmetic. At offset
  // 60, 23:30 UTC on Jan 1 becomes day 19724.
  auto days = db.prepare(
      "SELECT (created_at + ?1) / ?2 AS day, SUM(words), SUM(audio_seconds), COUNT(*)\n"
      "             FROM dictation_stats WHERE created_at >= ?3 GROUP BY day ORDER BY day");
  if (!totals || !days) throw std::runtime_error("statistics queries do not prepare");
  (void)days->bind(1, offset_minutes * 60'000);
  (void)days->bind(2, std::int64_t{86'400'000});
  (void)days->bind(3, since);
  Stats stats;
  // Any failure while stepping or reading a column becomes the answer, so the reference reports
  // errors the same way load_stats is expected to.
  auto has_totals = totals->step();
  if (!has_totals) return std::unexpected(has_totals.error());
  auto words = totals->column_int64(0);
  if (!words) return std::unexpected(words.error());
  auto seconds = totals->column_real(1);
  if (!seconds) return std::unexpected(seconds.error());
  auto count = totals->column_int64(2);
  if (!count) return std::unexpected(count.error());
  stats.total_words = *words;
  stats.total_audio_seconds = *seconds;
  stats.total_dictations = *count;
  // Reads day rows until step reports no more rows; each one goes through read_stats_day_row, and
  // the first failed read ends the loop with that error.
  for (;;) {
    auto has_row = days->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return stats;
    auto day = read_stats_day_row(*days);
    if (!day) return std::unexpected(day.error());
    stats.days.push_back(*day);
  }
}

// An answer to the last bit of every float ("%a"), or its error.
std::string described(const std::expected<Stats, Error>& stats) {
  // An error is written as its kind number and message, so an error must match on both. The "%a"
  // hex float format shows any difference in the last bit.
  if (!stats) {
    return fmt::format("error {} {}", static_cast<int>(stats.error().kind()),
                       stats.error().message());
  }
  std::string text = fmt::format("{} {:a} {}", stats->total_words, stats->total_audio_seconds,
                                 stats->total_dictations);
  for (const DayStats& d : stats->days) {
    text += fmt::format(" | {} {} {:a} {}", d.day, d.words, d.audio_seconds, d.dictations);
  }
  return text;
}

// One day in milliseconds.
constexpr std::int64_t DAY = 24 * HOUR;

// The answers for offsets of every kind (whole hours, half and quarter hours, single minutes, a
// whole day, more offsets than the summary keeps and some again) and for starts at a local
// midnight, just beside one, inside a day, at the last row and beyond every row.
template <class Load>
std::string answers(Connection& db, Load load) {
  // The newest created_at among integer timestamps only; rows stored with text or real created_at
  // are left out. It is 0 when there is none.
  const std::int64_t last = query_int(db,
                                      "SELECT COALESCE(MAX(created_at), 0) FROM dictation_stats "
                                      "WHERE typeof(created_at) = 'integer'");
  std::string text;
  for (std::int64_t offset : {0, 60, -300, 330, 345, -570, 1, -1, 1439, -1440, 1440, 60, 0}) {
    // This offset's local midnight that starts Jan 3. At offset 60 (UTC+1) that is 23:00 UTC on
    // Jan 2.
    const std::int64_t midnight = JAN_1 + 2 * DAY - offset * 60'000;
    for (std::int64_t since : {INT64_MIN, std::int64_t{0}, midnight, midnight - 1, midnight + 1,
                               midnight + 7 * HOUR + 123, last, last + 1, INT64_MAX}) {
      text += fmt::format("offset {} since {}: {}\n", offset, since,
                          described(load(db, since, offset)));
    }
  }
  return text;
}

// Compares the whole text of every offset and start, so one difference anywhere fails the test
// once and shows where.
void expect_rows_own_sums(Connection& db) {
  EXPECT_EQ(answers(db, load_stats), answers(db, summed_from_rows));
}

// Reads the exact flag of the single summary row; a missing row counts as off.
bool summary_on(Connection& db) {
  return query_int(db, "SELECT COALESCE((SELECT exact FROM stats_summary), 0)") == 1;
}

struct Row {
  std::int64_t words;
  double seconds;
  std::int64_t created_at;
};

// Rows as the program writes them over two weeks, with what makes float sums depend on their
// order: seconds with two decimals (inexact in binary) beside much longer ones, rows in one
// millisecond, and a clock set back; and rows on both sides of day boundaries.
std::vector<Row> varied_rows() {
  // A fixed seed gives the same rows on every run, so any failure can be repeated.
  std::mt19937_64 random(20240101);
  std::vector<Row> rows;
  std::int64_t at = JAN_1 - 3 * DAY;
  for (int i = 0; i < 400; ++i) {
    // One step in 20 moves the clock back by up to 6 hours. Picks 1 and 2 keep the same
    // millisecond as the row before. Every other pick moves forward by up to 2 hours.
    const std::uint64_t pick = random() % 20;
    if (pick == 0) {
      at -= static_cast<std::int64_t>(random() % (6 * HOUR));
    } else if (pick > 2) {
      at += static_cast<std::int64_t>(random() % (2 * HOUR));
    }
    // Seconds run from 0.30 to 90.29, and pick 3 adds 1e6 so that small values sit beside large
    // ones in the float sums.
    const double seconds = (pick == 3 ? 1e6 : 0) + static_cast<double>(random() % 9000 + 30) / 100;
    // Word counts run from 0 to 299.
    rows.push_back({static_cast<std::int64_t>(random() % 300), seconds, at});
  }
  // At and just before local midnights of some of the offsets below.
  for (std::int64_t offset : {0, 330, -570, 1}) {
    // Each row pair lands 1 ms before and exactly on that offset's midnight, so a day computed one
    // off moves a row to the wrong day.
    const std::int64_t midnight = JAN_1 + 2 * DAY - offset * 60'000;
    rows.push_back({4, 0.33, midnight - 1});
    rows.push_back({6, 0.71, midnight});
  }
  return rows;
}

// A new file at `path` with `rows` in it and its summary brought up to date.
Connection new_database_with(const std::filesystem::path& path, const std::vector<Row>& rows) {
  std::filesystem::remove(path);
  auto db = open_history_db(path);
  if (!db) throw std::runtime_error(db.error().message());
  exec(*db, "BEGIN");
  for (const Row& row : rows) insert_stats(*db, row.words, row.seconds, row.created_at);
  exec(*db, "COMMIT");
  // Asks for statistics once, so the summary is brought up to date before the caller changes
  // anything.
  if (!load_stats(*db, 0, 60)) throw std::runtime_error("no statistics");
  return std::move(*db);
}

TEST_F(HistoryDb, StatsAreTheRowsOwnSumsToTheLastBit) {
  Connection db = open();
  const std::vector<Row> rows = varied_rows();
  const std::size_t half = rows.size() / 2;
  // The second half is inserted only after the first half's answers have been asked for, so days
  // already kept must take the new rows in.
  for (auto [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, rows.size()}}) {
    exec(db, "BEGIN");
    for (std::size_t i = from; i < to; ++i) {
      insert_stats(db, rows[i].words, rows[i].seconds, rows[i].created_at);
    }
    exec(db, "COMMIT");
    // The days kept after the first half take the second half's rows one by one.
    expect_rows_own_sums(db);
  }
  ASSERT_TRUE(summary_on(db));

  // A row today, and one in a kept day before that day's later rows.
  ASSERT_TRUE(record_dictation(db, "two words", 2.17));
  insert_stats(db, 5, 0.1, JAN_1 + HOUR);
  // Clearing transcripts must not switch the summary off or change any statistics.
  ASSERT_TRUE(clear_transcriptions(db));
  ASSERT_TRUE(summary_on(db));
  expect_rows_own_sums(db);
}

// What version 1 added to a database from before the statistics.
constexpr const char* VERSION_1_ADDITIONS = R"(
CREATE INDEX transcriptions_created_at ON transcriptions (created_at);
CREATE TABLE dictation_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    words INTEGER NOT NULL,
    audio_seconds REAL NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX dictation_stats_created_at ON dictation_stats (created_at);
PRAGMA user_version = 1;
)";

// The migration must give the same answers for both versions. A version 0 file gets its statistics
// from the transcripts, and a version 1 file already has them as rows.
TEST_F(HistoryDb, OldDatabasesAnswerTheirRowsOwnSumsAfterTheMigration) {
  const std::vector<Row> rows = varied_rows();
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    std::filesystem::remove(path_);
    std::string before;
    {
      Connection fixture = raw(path_);
      exec(fixture, PRE_STATISTICS);
      if (version == 1) exec(fixture, VERSION_1_ADDITIONS);
      auto transcript = fixture.prepare(
          "INSERT INTO transcriptions (text, audio_seconds, created_at) VALUES (?1, ?2, ?3)");
      exec(fixture, "BEGIN");
      for (const Row& row : rows) {
        std::string text;
        // w repetitions of "word " count as w words, so a copied row has the same words as its
        // Row.
        for (std::int64_t w = 0; w < row.words; ++w) text += "word ";
        ASSERT_TRUE(transcript->bind(1, std::string_view(text)));
        ASSERT_TRUE(transcript->bind(2, row.seconds));
        ASSERT_TRUE(transcript->bind(3, row.created_at));
        ASSERT_TRUE(transcript->run());
        // Resets the prepared insert so it can be stepped again with the next row's bindings.
        ASSERT_TRUE(transcript->reset());
        if (version == 1) insert_stats(fixture, row.words, row.seconds, row.created_at);
      }
      exec(fixture, "COMMIT");
      // Only version 1 has statistics rows to answer from before the migration.
      if (version == 1) before = answers(fixture, summed_from_rows);
    }
    Connection db = open();
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), VERSION);
    ASSERT_TRUE(summary_on(db));
    if (version == 1) {
      EXPECT_EQ(answers(db, load_stats), before);
    }
    expect_rows_own_sums(db);
    ASSERT_TRUE(record_dictation(db, "one more", 0.3));
    insert_stats(db, 2, 0.7, JAN_1 + 5 * HOUR);
    expect_rows_own_sums(db);
  }
}

// The summary only has to be rebuilt once.
TEST_F(HistoryDb, ADatabaseAtTheCurrentVersionIsNotMigratedAgain) {
  {
    Connection db = open();
    ASSERT_TRUE(record_dictation(db, "one two", 1.5));
    // Marks the summary: a second migration would sum the rows again.
    exec(db, "UPDATE stats_summary SET words = 999");
  }
  Connection db = open();
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), VERSION);
  EXPECT_EQ(load_stats(db, 0, 0)->total_words, 999);
}

// Everything in the file but the rows: its schema, its summary and its version.
std::vector<std::string> schema_and_summary(Connection& db) {
  std::vector<std::string> found = query_rows(
      db,
      "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  for (const char* sql :
       {"SELECT last_id || '|' || words || '|' || dictations || '|' || exact FROM stats_summary",
        "SELECT COUNT(*) || ' days' FROM stats_summary_days",
        "SELECT 'version ' || user_version FROM pragma_user_version"}) {
    for (std::string& row : query_rows(db, sql)) found.push_back(std::move(row));
  }
  return found;
}

// With the triggers dropped, removing rows 3 to 12 leaves the kept summary stale. For versions 4,
// 1000 and -1, the test expects a warning in the log and answers summed from the rows. The file
// must stay exactly as it was, even after another dictation is recorded.
TEST_F(HistoryDb, AVersionItDoesNotKnowIsReadFromItsRowsAndLeftAsItIs) {
  const std::vector<Row> rows = varied_rows();
  for (int version : {4, 1000, -1}) {
    SCOPED_TRACE(version);
    {
      // A summary this program kept, then a later one's change of rows without our triggers.
      Connection db = new_database_with(path_, rows);
      insert_transcript(db, "a transcript that a migration from 0 would count again", JAN_1);
      exec(db,
           "DROP TRIGGER stats_summary_off_on_insert; DROP TRIGGER stats_summary_off_on_update; "
           "DROP TRIGGER stats_summary_off_on_delete; "
           "DELETE FROM dictation_stats WHERE id BETWEEN 3 AND 12;");
      exec(db, fmt::format("PRAGMA user_version = {}", version).c_str());
      ASSERT_TRUE(summary_on(db));
    }
    std::vector<std::string> before;
    {
      Connection fixture = raw(path_);
      before = schema_and_summary(fixture);
    }
    // Collects what is logged while the program opens the file.
    testing::LogCapture logs;
    Connection db = open();
    EXPECT_THAT(logs.texts("orvane_lib::history"),
                ElementsAre(fmt::format(
                    "history database at schema version {}, which this program does not know (it "
                    "knows 0 to 3): statistics are summed from its rows, and the file stays at its "
                    "version",
                    version)));
    // Ten rows, ids 3 to 12, were deleted.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM dictation_stats"),
              static_cast<std::int64_t>(rows.size()) - 10);
    expect_rows_own_sums(db);
    ASSERT_TRUE(record_dictation(db, "one more", 0.3));
    expect_rows_own_sums(db);
    EXPECT_EQ(schema_and_summary(db), before);
  }
}

// Each change starts from a new database with an up-to-date summary. The change must switch the
// summary off, and the answers, including SQLite's errors for text values and overflowing totals,
// must still equal the reference.
TEST_F(HistoryDb, StatsStayTheRowsOwnSumsAfterRowsTheProgramDoesNotWrite) {
  const char* changes[] = {
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (2, 1.25, 100)",
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES (2, 1.25, 1704067200000.5)",
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (1, 1.5, 'later')",
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES ('many', 1.25, 1704067200000)",
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES (-3, 1.25, 1704067200000)",
      // The word total overflows: the answer is SQLite's error.
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES (4611686018427387904, 1, 1704067200000), (4611686018427387904, 1, 1704067200001)",
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES (1, 'a while', 1704067200000)",
      // Seconds that sum to infinity and then to no number at all.
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) "
      "VALUES (1, 1e308, 1704067200000), (1, 1e308, 1704067200001), (1, -9e999, 1704067200002)",
      "INSERT INTO dictation_stats (id, words, audio_seconds, created_at) "
      "VALUES (-5, 1, 1.5, 1704067200000)",
      "UPDATE dictation_stats SET audio_seconds = audio_seconds + 0.1 WHERE id = 3",
      "DELETE FROM dictation_stats WHERE id = 3",
  };
  const std::vector<Row> rows = varied_rows();
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    Connection db = new_database_with(path_, rows);
    exec(db, change);
    EXPECT_FALSE(summary_on(db));
    expect_rows_own_sums(db);
  }
}

// The answer for one offset from every start that matters around its local midnights.
template <class Load>
std::string answers_around_midnights(Connection& db, Load load, std::int64_t offset) {
  // Covers the midnights that begin Jan 1, 2 and 3 in local time at this offset, and starts on and
  // around each one.
  std::string text;
  for (int day = 0; day < 3; ++day) {
    const std::int64_t midnight = JAN_1 + day * DAY - offset * 60'000;
    for (std::int64_t since :
         {std::int64_t{0}, midnight, midnight - 1, midnight + 1, midnight + 7 * HOUR + 123}) {
      text += fmt::format("offset {} since {}: {}\n", offset, since,
                          described(load(db, since, offset)));
    }
  }
  return text;
}

TEST_F(HistoryDb, EveryQuarterHourOffsetIsAnsweredFromTheSummaryAsTheRowsSumIt) {
  // West and east, whole, half and quarter hours, the furthest in use and a whole day.
  const std::int64_t quarter_hours[] = {0,   15,  -15,  45,  60,   -60,  -210,  330,  345,
                                        525, 765, -570, 840, -840, 1425, -1425, 1440, -1440};
  // Offsets of single minutes, which no time zone uses now.
  const std::int64_t minutes[] = {1, -1, 7, 1439};
  std::mt19937_64 random(1425);
  auto seconds = [&] { return static_cast<double>(random() % 9000 + 1) / 100; };
  // At, just before and just after each offset's local midnights of three days, and between.
  std::vector<Row> rows;
  // Three rows per offset and day, 1 ms before, on and 1 ms after each local midnight.
  for (std::int64_t offset : quarter_hours) {
    for (int day = 0; day < 3; ++day) {
      const std::int64_t midnight = JAN_1 + day * DAY - offset * 60'000;
      for (std::int64_t beside : {-1, 0, 1}) {
        rows.push_back({static_cast<std::int64_t>(random() % 50), seconds(), midnight + beside});
      }
    }
  }
  for (int i = 0; i < 200; ++i) {
    rows.push_back({static_cast<std::int64_t>(random() % 50), seconds(),
                    JAN_1 - DAY + static_cast<std::int64_t>(random() % (5 * DAY))});
  }
  // And years away: a clock once set far back or ahead.
  rows.push_back({3, 1.25, JAN_1 - 40 * 365 * DAY});
  rows.push_back({5, 2.5, JAN_1 + 60 * 365 * DAY});
  // Sorted by created_at, so the first two parts arrive in time order before the last third is
  // shuffled.
  std::ranges::sort(rows, {}, &Row::created_at);
  // In time order in two parts, the first summed before the second comes; then a part in no
  // order, as from a clock set back and forth.
  const std::size_t first_part = rows.size() / 3;
  const std::size_t second_part = 2 * rows.size() / 3;
  // Shuffling with the same seeded engine keeps the order the same on every run.
  std::shuffle(rows.begin() + static_cast<std::ptrdiff_t>(second_part), rows.end(), random);
  Connection db = open();
  for (auto [from, to] : {std::pair{std::size_t{0}, first_part}, std::pair{first_part, second_part},
                          std::pair{second_part, rows.size()}}) {
    exec(db, "BEGIN");
    for (std::size_t i = from; i < to; ++i) {
      insert_stats(db, rows[i].words, rows[i].seconds, rows[i].created_at);
    }
    exec(db, "COMMIT");
    for (auto offsets :
         {std::span<const std::int64_t>(quarter_hours), std::span<const std::int64_t>(minutes)}) {
      for (std::int64_t offset : offsets) {
        EXPECT_EQ(answers_around_midnights(db, load_stats, offset),
                  answers_around_midnights(db, summed_from_rows, offset));
      }
    }
  }
  ASSERT_TRUE(summary_on(db));

  // The quarter hours' days come from the summary, the others' from the rows.
  exec(db, "UPDATE stats_summary_days SET words = words + 1000000");
  for (std::int64_t offset : quarter_hours) {
    auto stats = load_stats(db, 0, offset);
    ASSERT_TRUE(stats) << stats.error().message();
    ASSERT_FALSE(stats->days.empty());
    for (const DayStats& day : stats->days) EXPECT_GE(day.words, 1000000) << offset;
  }
  for (std::int64_t offset : minutes) {
    EXPECT_EQ(described(load_stats(db, 0, offset)), described(summed_from_rows(db, 0, offset)));
  }
}

// A trigger that aborts every insert into stats_summary_days stands for a summary that cannot be
// written. Recording must still keep the row, and answers must come from the rows.
TEST_F(HistoryDb, ASummaryThatCannotBeKeptLeavesTheRowAndTheAnswersToTheRows) {
  const std::vector<Row> rows = varied_rows();
  Connection db = new_database_with(path_, rows);
  exec(db,
       "CREATE TRIGGER full BEFORE INSERT ON stats_summary_days "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ASSERT_TRUE(record_dictation(db, "kept all the same", 1.25));
  insert_stats(db, 3, 0.5, JAN_1 + 5 * HOUR);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM dictation_stats"),
            static_cast<std::int64_t>(rows.size()) + 2);
  expect_rows_own_sums(db);

  // With the trigger gone, one load_stats must catch the summary up to the newest row id.
  exec(db, "DROP TRIGGER full");
  ASSERT_TRUE(load_stats(db, 0, 60));
  EXPECT_EQ(query_int(db, "SELECT last_id FROM stats_summary"),
            query_int(db, "SELECT MAX(id) FROM dictation_stats"));
  expect_rows_own_sums(db);
}

// What the previous release kept: totals, the days of two offsets, and its triggers.
constexpr const char* VERSION_2_SUMMARY =
    "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('stats_totals', 'stats_days', "
    "'stats_day_offsets', 'dictation_stats_summary', 'dictation_stats_summary_off_on_update', "
    "'dictation_stats_summary_off_on_delete')";

TEST_F(HistoryDb, ADatabaseOfThePreviousReleaseAnswersAsItDidAfterTheMigration) {
  // Reads a SQL dump of a previous-release database from the test data folder.
  auto dump =
      files::read_file(std::filesystem::path(ORVANE_CORE_TEST_DATA) / "history-version-2.sql");
  ASSERT_TRUE(dump);
  std::string before;
  {
    Connection fixture = raw(path_);
    exec(fixture, dump->c_str());
    ASSERT_EQ(query_int(fixture, "PRAGMA user_version"), 2);
    ASSERT_EQ(query_int(fixture, VERSION_2_SUMMARY), 6);
    // Rows written with the clock set back are among them.
    ASSERT_GT(query_int(fixture,
                        "SELECT COUNT(*) FROM dictation_stats a JOIN dictation_stats b "
                        "ON b.id = a.id + 1 WHERE b.created_at < a.created_at"),
              0);
    before = answers(fixture, summed_from_rows);
  }
  Connection db = open();
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), VERSION);
  EXPECT_EQ(query_int(db, VERSION_2_SUMMARY), 0);
  ASSERT_TRUE(summary_on(db));
  EXPECT_EQ(answers(db, load_stats), before);
  ASSERT_TRUE(record_dictation(db, "one more", 0.3));
  insert_stats(db, 2, 0.7, JAN_1 + 5 * HOUR);
  expect_rows_own_sums(db);
}

TEST(CountWords, WhiteSpaceIsExactlyUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    std::size_t words;
  };
  const Case cases[] = {
      {"", 0},
      {" \t\n\r\v\f", 0},
      {"one  two\tthree", 3},
      {"  leading and trailing  ", 3},
      {"a\u00a0b", 2},
      {"a\u3000b\u2028c\u205fd\u1680e\u0085f\u2000g\u200ah\u202fi\u2029j", 10},
      {"one,two", 1},
      {"a\u200bb", 1},
      {"\u200b", 1},
      {"\u00e9t\u00e9 \U0001F389 \u65e5\u672c", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

// Brackets the call between two system clock readings taken in milliseconds.
TEST(NowMillis, IsTheSystemClockInMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = now_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// Constructing the slot creates nothing on disk; the folder and file appear only when with() is
// first called.
TEST(HistoryDbSlot, OpensOnFirstUseOnly) {
  testing::TempDir dir;
  HistoryDbSlot slot(dir / "app" / "history.sqlite");
  EXPECT_FALSE(std::filesystem::exists(dir / "app"));
  auto stats = slot.with([](Connection& db) { return load_stats(db, 0, 0); });
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_TRUE(std::filesystem::exists(slot.path()));
}

// The open failure reaches the callback's own error type, here the message text from SQLite. Once
// the blocking file is gone, the next call opens the file and creates the folder with mode 0700.
TEST(HistoryDbSlot, FailedOpenIsRetriedAtTheNextUse) {
  testing::TempDir dir;
  // A file where the application folder should be: the folder cannot be made.
  std::ofstream(dir / "app").close();
  HistoryDbSlot slot(dir / "app" / "history.sqlite");

  auto failed = with_history_db(slot, [](Connection& db) -> std::expected<int, std::string> {
    if (auto r = record_dictation(db, "x", 1); !r) return std::unexpected(r.error().message());
    return 1;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unable to open database file");

  std::filesystem::remove(dir / "app");
  auto count = with_history_db(slot, [](Connection& db) { return load_stats(db, 0, 0); });
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count->total_dictations, 0);
  EXPECT_EQ(mode_of(dir / "app"), 0700);
}

// Moving the folder after the first use does not make the slot reopen. It keeps answering from the
// moved file and never creates a new folder at the old path.
TEST(HistoryDbSlot, KeepsItsConnection) {
  testing::TempDir dir;
  HistoryDbSlot slot(dir / "app" / "history.sqlite");
  ASSERT_TRUE(slot.with([](Connection& db) { return record_dictation(db, "kept", 1); }));
  // A fresh open would now make a new, empty file at the path.
  std::filesystem::rename(dir / "app", dir / "moved");
  auto stats = slot.with([](Connection& db) { return load_stats(db, 0, 0); });
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_dictations, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "app"));
}

// Four threads each make 50 calls; the jthreads join when the vector goes out of scope, before the
// checks below.
TEST(HistoryDbSlot, SerialisesThreads) {
  testing::TempDir dir;
  HistoryDbSlot slot(dir / "history.sqlite");
  constexpr int threads = 4;
  constexpr int rows = 50;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < rows; ++i) {
          auto done = slot.with([&](Connection& db) -> std::expected<void, Error> {
            // fetch_add returns the count from before this thread entered, so a non-zero value
            // means another callback was running at the same time.
            if (inside.fetch_add(1) != 0) overlapped = true;
            auto r = record_dictation(db, "a b", 1);
            if (r) r = save_transcription(db, "a b", std::nullopt, 1);
            inside.fetch_sub(1);
            return r;
          });
          EXPECT_TRUE(done) << done.error().message();
        }
      });
    }
  }
  EXPECT_FALSE(overlapped);
  auto stats = slot.with([](Connection& db) { return load_stats(db, 0, 0); });
  // 4 threads times 50 calls gives 200 dictations, and "a b" is 2 words, so 400 words.
  EXPECT_EQ(stats->total_dictations, threads * rows);
  EXPECT_EQ(stats->total_words, 2 * threads * rows);
  auto list = slot.with([](Connection& db) { return list_transcriptions(db, 500, 0); });
  EXPECT_EQ(list->size(), static_cast<std::size_t>(threads * rows));
}

}  // namespace
}  // namespace orvane
