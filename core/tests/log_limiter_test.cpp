/*
 * Tests LogLimiter. It lets the first line of each kind out at once and holds back repeats within
 * an interval. Later it writes the kind's last text with a count of the held lines and the seconds
 * they covered. The fixture gives the limiter a clock that reads a field, so each step sets now by
 * hand before calling it. Lines written under the limiter's logger name are captured for
 * comparison.
 */
#include "orvane/log_limiter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "orvane/log.hpp"
#include "support.hpp"

namespace orvane::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Clock = LogLimiter::Clock;

// Kinds are told apart by these strings. Under one kind the written text may vary, as the REFUSED
// cases show.
constexpr std::string_view TOO_MANY = "ignoring a second start: too many at once";
constexpr std::string_view REFUSED = "ignoring a second start: {}";

struct Fixture {
  Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  testing::LogCapture logs;
  // The interval is 5 s. The clock lambda reads now through this, so the limiter always sees the
  // time the test last set.
  LogLimiter limiter{get("orvane_test::limiter"), 5s, [this] { return now; }};

  std::vector<std::string> lines() const { return logs.texts("orvane_test::limiter"); }
};

struct Warn {
  std::string_view kind;
  std::string text;
};
struct Flush {};
// One test step: set the clock to at, then make the call times times in a row.
struct Step {
  std::chrono::milliseconds at;  // since the start
  std::variant<Warn, Flush> call;
  int times = 1;
};

TEST(LogLimiter, OneLineOfAKindPerIntervalAndThenHowManyWereHeldBack) {
  const std::string too_many(TOO_MANY);
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  // First case, traced: of 1000 warns at 0 ms one goes out and 999 are held. The flush at 4999 ms
  // is early and writes nothing, while the one at 5000 ms writes the count. The 10 warns at 6000
  // ms fall within 5 s of that count, so all are held, and the flush at 12000 ms reports them over
  // 7 s.
  const Case cases[] = {
      {"a flood, counted when the interval ends",
       {{0ms, Warn{TOO_MANY, too_many}, 1000},
        {4999ms, Flush{}},
        {5000ms, Flush{}},
        {6000ms, Warn{TOO_MANY, too_many}, 10},
        {12000ms, Flush{}}},
       {too_many, too_many + " (999 times in the last 5 s)",
        too_many + " (10 times in the last 7 s)"}},
      {"the next line of the kind brings the count when nobody flushes",
       {{0ms, Warn{TOO_MANY, too_many}, 2}, {8000ms, Warn{TOO_MANY, too_many}}},
       {too_many, too_many + " (1 time in the last 8 s)", too_many}},
      {"lines further apart than the interval all go out",
       {{0ms, Warn{TOO_MANY, too_many}},
        {5000ms, Warn{TOO_MANY, too_many}},
        {10000ms, Flush{}},
        {60000ms, Warn{TOO_MANY, too_many}}},
       {too_many, too_many, too_many}},
      {"kinds are held apart, and a count shows its kind's last text",
       {{0ms, Warn{TOO_MANY, too_many}, 3},
        {1000ms, Warn{REFUSED, "ignoring a second start: no message"}},
        {2000ms, Warn{REFUSED, "ignoring a second start: the message ended early"}, 2},
        {6000ms, Flush{}}},
       {too_many, "ignoring a second start: no message", too_many + " (2 times in the last 6 s)",
        "ignoring a second start: the message ended early (2 times in the last 5 s)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const Step& step : c.steps) {
      f.now = f.start + step.at;
      for (int i = 0; i < step.times; ++i) {
        if (const auto* warn = std::get_if<Warn>(&step.call)) {
          f.limiter.warn(warn->kind, warn->text);
        } else {
          f.limiter.flush();
        }
      }
    }
    EXPECT_EQ(f.lines(), c.lines);
  }
}

TEST(LogLimiter, TellsWhenTheNextCountIsDueAndKeepsTheLevel) {
  Fixture f;
  // next_flush stays empty until a line is held back. Then it is the end of that kind's interval,
  // here 5 s after "first".
  EXPECT_EQ(f.limiter.next_flush(), std::nullopt);
  f.limiter.log(TOO_MANY, spdlog::level::err, "first");
  EXPECT_EQ(f.limiter.next_flush(), std::nullopt) << "nothing held back yet";
  f.now += 2s;
  f.limiter.log(TOO_MANY, spdlog::level::err, "second");
  f.now += 1s;
  f.limiter.warn(REFUSED, "other");  // the first of its kind goes out at once
  EXPECT_EQ(f.limiter.next_flush(), f.start + 5s);
  f.now = f.start + 5s;
  f.limiter.flush();
  EXPECT_EQ(f.limiter.next_flush(), std::nullopt);
  std::vector<spdlog::level::level_enum> levels;
  for (const auto& line : f.logs.lines()) levels.push_back(line.level);
  EXPECT_THAT(f.lines(), ElementsAre("first", "other", "second (1 time in the last 5 s)"));
  // log keeps the given level for both the line and its later count line; warn writes at warn
  // level.
  EXPECT_THAT(levels, ElementsAre(spdlog::level::err, spdlog::level::warn, spdlog::level::err));
}

}  // namespace
}  // namespace orvane::log
