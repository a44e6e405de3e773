// The history list and the statistics over databases of 100,000 and 1,000,000 dictations, and
// the one-time migration of 100,000 transcripts.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "orvane/history.hpp"
#include "support.hpp"

namespace orvane {
namespace {

constexpr int ROWS = 100'000;
constexpr int MANY_ROWS = 1'000'000;
// 2023-01-01 00:00 UTC; the rows spread over two years from there.
constexpr std::int64_t START = 1'672'531'200'000;
constexpr std::int64_t DAY = 86'400'000;
constexpr std::int64_t SPAN = 2LL * 365 * DAY;

template <class T>
T must(std::expected<T, sqlite::Error> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

void must(std::expected<void, sqlite::Error> result) {
  if (!result) throw std::runtime_error(result.error().message());
}

std::string sentence(int i) {
  std::string text = "dictated words that land in the focused window";
  for (int k = 0; k < i % 20; ++k) text += " and more";
  return text;
}

// Both tables filled as two years of use would: `transcriptions` and `dictation_stats` alike.
void fill(sqlite::Connection& db, int rows, bool with_stats) {
  auto transaction = must(sqlite::Transaction::begin_deferred(db));
  auto texts =
      must(db.prepare("INSERT INTO transcriptions (text, language, audio_seconds, created_at) "
                      "VALUES (?1, 'en', ?2, ?3)"));
  auto stats = must(db.prepare(
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)"));
  for (int i = 0; i < rows; ++i) {
    const std::string text = sentence(i);
    const double seconds = 1.0 + i % 30;
    const std::int64_t at = START + SPAN / rows * i;
    must(texts.bind(1, std::string_view(text)));
    must(texts.bind(2, seconds));
    must(texts.bind(3, at));
    must(texts.run());
    must(texts.reset());
    if (!with_stats) continue;
    must(stats.bind(1, static_cast<std::int64_t>(count_words(text))));
    must(stats.bind(2, seconds));
    must(stats.bind(3, at));
    must(stats.run());
    must(stats.reset());
  }
  must(transaction.commit());
}

struct FullDatabase {
  testing::TempDir dir;
  sqlite::Connection db;

  explicit FullDatabase(int rows) : db(must(open_history_db(dir / "history.sqlite"))) {
    fill(db, rows, true);
    must(update_stats_summary(db));  // as the program keeps it after each row
  }
};

// Built on first use, one database for each size.
sqlite::Connection& full_db(int rows) {
  static std::map<int, std::unique_ptr<FullDatabase>> databases;
  auto& database = databases[rows];
  if (!database) database = std::make_unique<FullDatabase>(rows);
  return database->db;
}

void BM_ListTranscriptions(benchmark::State& state) {
  sqlite::Connection& db = full_db(ROWS);
  for (auto _ : state) {
    auto list = must(list_transcriptions(db, 500, static_cast<std::uint32_t>(state.range(0))));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_ListTranscriptions)->Arg(0)->Arg(50'000)->Unit(benchmark::kMicrosecond);

// Arguments: rows, and 1 for the last 365 local days as the settings page asks, 0 for every day
// of the two years.
void BM_LoadStats(benchmark::State& state) {
  sqlite::Connection& db = full_db(static_cast<int>(state.range(0)));
  const std::int64_t since = state.range(1) == 0 ? 0 : START + SPAN - 365 * DAY;
  std::size_t days = 0;
  for (auto _ : state) {
    Stats stats = must(load_stats(db, since, 60));
    days = stats.days.size();
    benchmark::DoNotOptimize(stats.total_words);
  }
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_LoadStats)
    ->ArgNames({"rows", "year"})
    ->Args({ROWS, 1})
    ->Args({ROWS, 0})
    ->Args({MANY_ROWS, 1})
    ->Args({MANY_ROWS, 0})
    ->Unit(benchmark::kMillisecond);

// The statistics for a new offset each round, as after an upgrade or when the clocks change:
// every offset of whole quarter hours from -14 h to +14 h in turn.
void BM_LoadStatsNewOffset(benchmark::State& state) {
  sqlite::Connection& db = full_db(static_cast<int>(state.range(0)));
  std::int64_t offset = -840;
  for (auto _ : state) {
    Stats stats = must(load_stats(db, START + SPAN - 365 * DAY, offset));
    benchmark::DoNotOptimize(stats.total_words);
    offset = offset == 840 ? -840 : offset + 15;
  }
}
BENCHMARK(BM_LoadStatsNewOffset)
    ->ArgName("rows")
    ->Arg(ROWS)
    ->Arg(MANY_ROWS)
    ->Unit(benchmark::kMillisecond);

// An offset of single minutes, which no time zone uses: its days are summed from the rows.
void BM_LoadStatsMinuteOffset(benchmark::State& state) {
  sqlite::Connection& db = full_db(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Stats stats = must(load_stats(db, START + SPAN - 365 * DAY, 61));
    benchmark::DoNotOptimize(stats.total_words);
  }
}
BENCHMARK(BM_LoadStatsMinuteOffset)
    ->ArgName("rows")
    ->Arg(ROWS)
    ->Arg(MANY_ROWS)
    ->Unit(benchmark::kMillisecond);

// What one dictation adds: a statistics row and its share of the summary, on a day that already
// holds its share of the rows. Arguments: rows, and 0 for a row after every other (as a dictation
// writes it), 1 for one in the middle of the two years (a clock set back), whose days are summed
// again. Each round's transaction is rolled back, so every round finds the same database; the
// commit's write to disk is not measured.
void BM_RecordStatsRow(benchmark::State& state) {
  sqlite::Connection& db = full_db(static_cast<int>(state.range(0)));
  (void)must(load_stats(db, 0, 60));
  auto insert = must(db.prepare(
      "INSERT INTO dictation_stats (words, audio_seconds, created_at) VALUES (?1, ?2, ?3)"));
  must(insert.bind(1, std::int64_t{12}));
  must(insert.bind(2, 4.5));
  must(insert.bind(3, state.range(1) == 0 ? START + SPAN : START + SPAN / 2));
  for (auto _ : state) {
    auto transaction = must(sqlite::Transaction::begin_deferred(db));
    must(insert.run());
    must(insert.reset());
    must(update_stats_summary(db));
  }
}
BENCHMARK(BM_RecordStatsRow)
    ->ArgNames({"rows", "late"})
    ->Args({ROWS, 0})
    ->Args({ROWS, 1})
    ->Args({MANY_ROWS, 0})
    ->Args({MANY_ROWS, 1})
    ->Unit(benchmark::kMicrosecond);

// Opens a fresh copy of the database that `make` leaves at the path it is given, each round.
template <class Make>
void open_copies(benchmark::State& state, Make make) {
  testing::TempDir dir;
  const auto fixture = dir / "fixture.sqlite";
  {
    auto db = must(open_history_db(fixture));
    make(db);
  }
  const auto path = dir / "history.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(fixture, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto db = must(open_history_db(path));
    benchmark::DoNotOptimize(db);
  }
}

// The first open of a database from before the statistics copies every transcript.
void BM_MigrateOnOpen(benchmark::State& state) {
  open_copies(state, [](sqlite::Connection& db) {
    fill(db, ROWS, false);
    must(db.execute_batch("DROP TABLE dictation_stats; PRAGMA user_version = 0"));
  });
}
BENCHMARK(BM_MigrateOnOpen)->Unit(benchmark::kMillisecond);

// The first open after an upgrade: the summary is made from every statistics row.
void BM_SummaryOnUpgrade(benchmark::State& state) {
  open_copies(state, [&](sqlite::Connection& db) {
    fill(db, static_cast<int>(state.range(0)), true);
    must(db.execute_batch(
        "DROP TABLE stats_summary; DROP TABLE stats_summary_days; PRAGMA user_version = 1"));
  });
}
BENCHMARK(BM_SummaryOnUpgrade)
    ->ArgName("rows")
    ->Arg(ROWS)
    ->Arg(MANY_ROWS)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
