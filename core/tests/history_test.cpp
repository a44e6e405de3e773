#include "orvane/history.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support.hpp"

namespace orvane {
namespace {

using sqlite::Connection;
using sqlite::Error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2024-01-01 00:00 UTC, day 19723.
constexpr std::int64_t JAN_1 = 1'704'067'200'000;
constexpr std::int64_t HOUR = 3'600'000;

// A connection of its own beside the program's, to build fixtures and look at the file.
Connection raw(const std::filesystem::path& path) {
  auto db = Connection::open(path, Connection::Mode::ReadWriteCreate);
  if (!db) throw std::runtime_error(db.error().message());
  return std::move(*db);
}

void exec(Connection& db, const char* sql) {
  auto done = db.execute_batch(sql);
  if (!done) throw std::runtime_error(done.error().message());
}

std::int64_t query_int(Connection& db, std::string_view sql) {
  auto q = db.prepare(sql);
  if (!q) throw std::runtime_error(q.error().message());
  if (!q->step().value_or(false)) throw std::runtime_error("no row");
  return q->column_int64(0).value();
}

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

void insert_stats(Connection& db, std::int64_t words, double seconds, std::int64_t created_at) {
  auto q = db.prepare(
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(q->bind(1, words));
  ASSERT_TRUE(q->bind(2, seconds));
  ASSERT_TRUE(q->bind(3, created_at));
  ASSERT_TRUE(q->run());
}

void insert_transcript(Connection& db, std::string_view text, std::int64_t created_at) {
  auto q = db.prepare(
      "INSERT INTO transcriptions (text, audio_seconds, created_at) "
      "VALUES (?1, 1.0, ?2)");
  ASSERT_TRUE(q->bind(1, text));
  ASSERT_TRUE(q->bind(2, created_at));
  ASSERT_TRUE(q->run());
}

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

class HistoryDb : public ::testing::Test {
 protected:
  Connection open() {
    auto db = open_history_db(path_);
    if (!db) throw std::runtime_error(db.error().message());
    return std::move(*db);
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "history.sqlite";
};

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
                  "table dictation_stats dictation_stats", "table transcriptions transcriptions"));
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
  EXPECT_THAT(
      query_rows(db,
                 "SELECT il.name || ':' || (SELECT group_concat(name) FROM "
                 "pragma_index_info(il.name)) FROM sqlite_master m, "
                 "pragma_index_list(m.name) il WHERE m.type = 'table' ORDER BY 1"),
      ElementsAre("dictation_stats_created_at:created_at", "transcriptions_created_at:created_at"));
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 1);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM dictation_stats"), 0);
}

TEST_F(HistoryDb, ExistingFileKeepsItsMode) {
  std::ofstream(path_).close();
  std::filesystem::permissions(path_, std::filesystem::perms(0640));
  ASSERT_TRUE(open_history_db(path_));
  EXPECT_EQ(mode_of(path_), 0640);
  Connection db = open();
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 1);
}

TEST_F(HistoryDb, MigrationCopiesTranscriptsOnlyAtVersionZero) {
  const std::vector<std::string> copied = {"1|0.75|1700000000000", "3|2.50|1704067200000",
                                           "0|1.00|1710000000000"};
  struct Case {
    int user_version;
    std::vector<std::string> expected;
  };
  const Case cases[] = {{0, copied}, {1, {}}, {2, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_version);
    std::filesystem::remove(path_);
    {
      Connection fixture = raw(path_);
      exec(fixture, PRE_STATISTICS);
      exec(fixture, fmt::format("PRAGMA user_version = {}", c.user_version).c_str());
    }
    {
      Connection db = open();
      EXPECT_EQ(stats_rows(db), c.expected);
      EXPECT_EQ(query_int(db, "PRAGMA user_version"), std::max(c.user_version, 1));
    }
    // The next open finds version 1 and copies nothing more.
    Connection again = open();
    EXPECT_EQ(stats_rows(again), c.expected);
  }
}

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
      exec(fixture, fmt::format("INSERT INTO transcriptions (text, audio_seconds, created_at) "
                                "VALUES {}",
                                c.bad_row)
                        .c_str());
    }
    HistoryDbSlot slot(path_);
    auto failed = slot.with([](Connection& db) { return list_transcriptions(db, 10, 0); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), c.kind) << failed.error().message();
    {
      Connection look = raw(path_);
      EXPECT_THAT(stats_rows(look), ElementsAre("7|1.50|1000"));
      EXPECT_EQ(query_int(look, "PRAGMA user_version"), 0);
      exec(look, "DELETE FROM transcriptions WHERE id = 4");
    }
    auto listed = slot.with([](Connection& db) { return list_transcriptions(db, 10, 0); });
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), 3u);
    Connection look = raw(path_);
    EXPECT_THAT(stats_rows(look), ElementsAre("7|1.50|1000", "1|0.75|1700000000000",
                                              "3|2.50|1704067200000", "0|1.00|1710000000000"));
    EXPECT_EQ(query_int(look, "PRAGMA user_version"), 1);
  }
}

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
    for (const HistoryEntry& e : *list) texts += (texts.empty() ? "" : " ") + e.text;
    EXPECT_EQ(texts, c.expected) << "limit " << c.limit << " offset " << c.offset;
  }
}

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

TEST_F(HistoryDb, StatsOfEmptyTable) {
  Connection db = open();
  auto stats = load_stats(db, 0, 0);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(*stats, Stats{});
}

TEST_F(HistoryDb, StatsDaysFollowTheLocalOffset) {
  Connection db = open();
  insert_stats(db, 3, 1.0, JAN_1 - 26 * HOUR);             // Dec 30, 22:00 UTC
  insert_stats(db, 5, 2.0, JAN_1 + 23 * HOUR + HOUR / 2);  // Jan 1, 23:30 UTC
  insert_stats(db, 7, 4.0, JAN_1 + 27 * HOUR);             // Jan 2, 03:00 UTC
  struct Case {
    std::int64_t offset;
    std::vector<DayStats> days;
  };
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

TEST_F(HistoryDb, StatsRefuseOffsetsBeyondOneDay) {
  Connection db = open();
  for (std::int64_t offset : {std::int64_t{1441}, std::int64_t{-1441}, INT64_MAX, INT64_MIN}) {
    auto stats = load_stats(db, 0, offset);
    ASSERT_FALSE(stats) << offset;
    EXPECT_EQ(stats.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_THAT(stats.error().message(), HasSubstr(fmt::format("{} minutes", offset)));
  }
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

TEST(NowMillis, IsTheSystemClockInMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = now_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(HistoryDbSlot, OpensOnFirstUseOnly) {
  testing::TempDir dir;
  HistoryDbSlot slot(dir / "app" / "history.sqlite");
  EXPECT_FALSE(std::filesystem::exists(dir / "app"));
  auto stats = slot.with([](Connection& db) { return load_stats(db, 0, 0); });
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_TRUE(std::filesystem::exists(slot.path()));
}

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
  EXPECT_EQ(stats->total_dictations, threads * rows);
  EXPECT_EQ(stats->total_words, 2 * threads * rows);
  auto list = slot.with([](Connection& db) { return list_transcriptions(db, 500, 0); });
  EXPECT_EQ(list->size(), static_cast<std::size_t>(threads * rows));
}

}  // namespace
}  // namespace orvane
