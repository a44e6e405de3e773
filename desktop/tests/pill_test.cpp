/*
 * Tests the dictation pill through its public functions: the JSON payload sent on each state
 * change, the scaled bottom margin, the bottom-centre placement arithmetic, and the order of
 * window calls that each show, emit and hide makes against a TestApp of fakes. A shared generation
 * counter links these. Showing, emitting and hiding each bump it. An error schedules a hide on the
 * manual runtime, and that timed hide acts only if nothing newer has moved the counter since. The
 * fixture clears the call log after setup, so each test sees only its own calls.
 */
#include "controller/pill.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "events/page_json.hpp"
#include "support/test_app.hpp"

namespace orvane::controller {
namespace {

using namespace std::chrono_literals;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using ::testing::ElementsAre;
using testing::monitor_at;
using testing::TestApp;

TEST(PillStateJson, IsTheCompactPayloadOfTheEvent) {
  // The payload is compact, with no whitespace. Only the error variant carries a second key.
  EXPECT_EQ(events::serialize_pill_state(pill_state::Recording{}), R"({"state":"recording"})");
  EXPECT_EQ(events::serialize_pill_state(pill_state::HandsFree{}), R"({"state":"handsFree"})");
  EXPECT_EQ(events::serialize_pill_state(pill_state::Transcribing{}),
            R"({"state":"transcribing"})");
  EXPECT_EQ(events::serialize_pill_state(pill_state::Error{"no"}),
            R"({"state":"error","message":"no"})");
}

TEST(PillStateJson, ErrorMessagesArriveUnchanged) {
  // Quotes, backslashes, control characters, non-ASCII text and the empty string must all survive
  // escaping. Parsing the payload back and comparing the message shows the text arrives byte for
  // byte.
  for (const std::string& message : std::vector<std::string>{
           "say \"hi\"", "C:\\path", "two\nlines\ttab", "\u00e9\u2026 \U0001F389", ""}) {
    const auto payload =
        nlohmann::json::parse(events::serialize_pill_state(pill_state::Error{message}));
    EXPECT_EQ(payload.at("message").get<std::string>(), message);
    EXPECT_EQ(payload.at("state"), "error");
  }
  // Bytes that are not UTF-8 still give JSON.
  EXPECT_TRUE(
      nlohmann::json::accept(events::serialize_pill_state(pill_state::Error{"bad \xff byte"})));
}

TEST(PillMargin, IsScaledAndTruncated) {
  // The margin is 96 times the scale factor, cut toward zero: 1.33 × 96 = 127.68 gives 127. NaN
  // gives 0, and results outside the int32 range saturate at its limits, as both infinities and
  // 1e300 show.
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::int32_t> cases[] = {
      {1.0, 96},
      {1.25, 120},
      {1.5, 144},
      {1.75, 168},
      {1.33, 127},
      {0.0, 0},
      {-1.0, -96},
      {std::nan(""), 0},
      {inf, std::numeric_limits<std::int32_t>::max()},
      {-inf, std::numeric_limits<std::int32_t>::min()},
      {1e300, std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& [scale, margin] : cases) {
    EXPECT_EQ(pill_bottom_margin(scale), margin) << scale;
  }
}

TEST(PillPosition, BottomCentreOfTheWorkArea) {
  // x is the work-area x plus half the spare width, cut toward zero. y is the work-area y plus its
  // height, minus the pill height and the margin. First row: (1920 − 184) / 2 = 868 and 1032 − 44
  // − 96 = 892. At scale 1.5 the margin is 144, so 1380 − 66 − 144 = 1170.
  const struct {
    platform::Monitor monitor;
    PhysicalSize pill;
    PhysicalPosition position;
  } cases[] = {
      {monitor_at(0, 0, 1920, 1032), {184, 44}, {868, 892}},
      {monitor_at(0, 0, 2560, 1380, 1.5), {276, 66}, {1142, 1170}},
      {monitor_at(100, 0, 1920, 1032), {185, 44}, {967, 892}},  // 867.5 truncated
      {monitor_at(100, 0, 1920, 1032), {1923, 44}, {99, 892}},  // -1.5 truncated toward zero
      {monitor_at(1920, 0, 3840, 2112, 2.0), {368, 88}, {3656, 1832}},
      {monitor_at(-1280, -200, 1280, 1000), {184, 44}, {-732, 660}},
  };
  // Negative origins follow the same sums: −1280 + (1280 − 184) / 2 = −732, and −200 + 1000 − 44 −
  // 96 = 660.
  for (const auto& c : cases) {
    EXPECT_EQ(pill_position(c.monitor, c.pill), c.position)
        << c.monitor.work_area.position.x << " " << c.monitor.scale_factor;
  }
}

// There are two monitors side by side. The left one is 1920×1032 at scale 1 and is primary; the
// right one starts at x 1920 with scale 1.5. The pill measures 184×44.
class Pill : public ::testing::Test {
 protected:
  void SetUp() override {
    test.start();
    windows().monitors = {monitor_at(0, 0, 1920, 1032), monitor_at(1920, 0, 2560, 1380, 1.5)};
    windows().primary = windows().monitors[0];
    windows().windows.at("pill").outer_size = {184, 44};
    test.fakes.log.clear();
  }
  testing::FakeWindowHost& windows() { return *test.fakes.windows; }
  bool pill_visible() { return windows().windows.at("pill").visible; }
  std::vector<std::string> calls() { return test.fakes.log.calls(); }
  testing::ManualRuntime& runtime() { return *test.fakes.runtime; }

  TestApp test;
};

// The cursor's x of 2000.5 lies on the right-hand monitor: 1920 + (2560 − 276) / 2 = 3062 and 1380
// − 66 − 144 = 1170. The emit precedes placement, and always-on-top is cleared and set again after
// the show. The first show takes generation 1.
TEST_F(Pill, ShowEmitsThenPlacesUnderTheMouseShowsAndRaises) {
  windows().cursor = {2000.5, 10};
  windows().windows.at("pill").outer_size = {276, 66};
  EXPECT_EQ(show_pill_state(test.app, pill_state::Recording{}), 1u);
  EXPECT_THAT(calls(), ElementsAre("emit pill pill://state {\"state\":\"recording\"}",
                                   "set_position pill 3062,1170", "show pill",
                                   "set_always_on_top pill false", "set_always_on_top pill true"));
}

TEST_F(Pill, FallsBackToThePrimaryMonitor) {
  // Both paths end on the primary monitor: a failed cursor read, or a cursor on no monitor. heal
  // lifts the failure left by the first round.
  for (const bool cursor_fails : {true, false}) {
    test.fakes.log.clear();
    if (cursor_fails) {
      windows().failures.fail("cursor_position");
    } else {
      windows().failures.heal("cursor_position");
      windows().cursor = {-50, -50};  // on no monitor
    }
    show_pill_state(test.app, pill_state::Recording{});
    EXPECT_THAT(calls(), ::testing::Contains("set_position pill 868,892"));
  }
}

TEST_F(Pill, WithoutMonitorOrSizeItShowsWhereItWas) {
  for (const char* failing : {"primary_monitor", "outer_size"}) {
    SCOPED_TRACE(failing);
    // Failures reset each round so only the cursor and the named call fail. With no monitor or no
    // size, set_position is skipped while the emit, show and raise keep their order.
    windows().failures = {};
    windows().failures.fail("cursor_position");
    windows().failures.fail(failing);
    test.fakes.log.clear();
    show_pill_state(test.app, pill_state::Transcribing{});
    EXPECT_THAT(calls(),
                ElementsAre(::testing::StartsWith("emit pill pill://state"), "show pill",
                            "set_always_on_top pill false", "set_always_on_top pill true"));
  }
}

// With no pill window, nothing touches a window, yet each call still takes a generation: 1 for the
// show, 2 for the hide, 3 for the emit. Only the two emits reach the log.
TEST_F(Pill, WithoutAPillWindowOnlyTheCounterMoves) {
  windows().windows.erase("pill");
  EXPECT_EQ(show_pill_state(test.app, pill_state::Recording{}), 1u);
  hide_pill(test.app);
  EXPECT_EQ(emit_pill_state(test.app, pill_state::HandsFree{}), 3u);
  EXPECT_THAT(calls(),
              ElementsAre(::testing::StartsWith("emit pill"), ::testing::StartsWith("emit pill")));
}

TEST_F(Pill, GenerationCountsEveryStateAndHide) {
  hide_pill(test.app);
  EXPECT_EQ(emit_pill_state(test.app, pill_state::Recording{}), 2u);
  // An emission the shell refuses still counts.
  test.fakes.page_host->failures.fail("emit");
  EXPECT_EQ(emit_pill_state(test.app, pill_state::HandsFree{}), 3u);
  EXPECT_EQ(test.app.pill_generation().load(), 3u);
}

TEST_F(Pill, HandsFreeAndTranscribingNeitherMoveNorShow) {
  emit_pill_state(test.app, pill_state::HandsFree{});
  emit_pill_state(test.app, pill_state::Transcribing{});
  EXPECT_THAT(calls(), ElementsAre("emit pill pill://state {\"state\":\"handsFree\"}",
                                   "emit pill pill://state {\"state\":\"transcribing\"}"));
}

// The error pill stays exactly PILL_ERROR_SECONDS: 1 ns before that it is still visible. Its
// message is also logged once as a warning under the controller target.
TEST_F(Pill, AnErrorAloneHidesItselfAfterThreeSeconds) {
  testing::LogCapture capture;
  show_pill_error(test.app, "Microphone unavailable: no microphone found");
  ASSERT_TRUE(pill_visible());
  runtime().advance(PILL_ERROR_SECONDS - 1ns);
  EXPECT_TRUE(pill_visible());
  runtime().advance(1ns);
  EXPECT_FALSE(pill_visible());

  std::vector<std::string> warnings;
  for (const auto& line : capture.lines()) {
    if (line.target == "orvane_lib::controller" && line.level == spdlog::level::warn) {
      warnings.push_back(line.text);
    }
  }
  EXPECT_THAT(warnings, ElementsAre("Microphone unavailable: no microphone found"));
}

TEST_F(Pill, ALateHideLeavesANewerPillAlone) {
  const struct {
    const char* name;
    std::function<void(App&)> change;
  } changes[] = {
      {"recording", [](App& app) { show_pill_state(app, pill_state::Recording{}); }},
      {"hands-free", [](App& app) { emit_pill_state(app, pill_state::HandsFree{}); }},
      {"transcribing", [](App& app) { emit_pill_state(app, pill_state::Transcribing{}); }},
  };
  // Each change lands 1 s after the error, and the clock then runs past the 3 s hide. Hands-free
  // and transcribing never show the pill, so it stays visible only because the stale hide is
  // skipped. The final hide_pill resets visibility for the next round.
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    show_pill_error(test.app, "network error: timeout");
    runtime().advance(1s);
    change.change(test.app);
    runtime().advance(5s);
    EXPECT_TRUE(pill_visible());
    hide_pill(test.app);
  }
}

TEST_F(Pill, OfTwoErrorsOnlyTheSecondHides) {
  // run_ready lets start-up tasks schedule their timers first, so the baseline includes them. At 3
  // s the first error's hide finds a newer generation and does nothing; at 4 s the second hides.
  // Both timers are then spent, and the count returns to the baseline.
  runtime().run_ready();
  const std::size_t other_timers = runtime().pending_timers();  // the update check's
  show_pill_error(test.app, "first");
  runtime().advance(1s);
  show_pill_error(test.app, "second");
  runtime().advance(2s);  // the first error's three seconds are up
  EXPECT_TRUE(pill_visible());
  runtime().advance(1s);
  EXPECT_FALSE(pill_visible());
  EXPECT_EQ(runtime().pending_timers(), other_timers);
}

// The explicit hide outdates the error's timer, so at 3 s that timer makes no window call and
// leaves the counter unchanged.
TEST_F(Pill, AHideMeanwhileMakesTheLateHideANoOp) {
  show_pill_error(test.app, "error");
  hide_pill(test.app);
  const auto generation = test.app.pill_generation().load();
  test.fakes.log.clear();
  runtime().advance(3s);
  EXPECT_THAT(calls(), ::testing::IsEmpty());
  EXPECT_EQ(test.app.pill_generation().load(), generation);
}

}  // namespace
}  // namespace orvane::controller
