#include "controller/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/state.hpp"
#include "orvane/history.hpp"
#include "orvane/stand_in/loopback_server.hpp"
#include "orvane/stand_in/service.hpp"
#include "support/stand_in_app.hpp"

namespace orvane::controller {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::recording_of;
using testing::speech;

// Whether `calls` holds `expected` in this order, with anything between.
::testing::AssertionResult in_order(const std::vector<std::string>& calls,
                                    const std::vector<std::string>& expected) {
  // Each expected call is searched only after the previous match, so order matters and calls in
  // between are ignored. A repeated expected item needs its own later occurrence.
  auto at = calls.begin();
  for (const std::string& call : expected) {
    at = std::find(at, calls.end(), call);
    if (at == calls.end()) {
      return ::testing::AssertionFailure() << "\"" << call << "\" missing or out of order";
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// A second of silence with one spike: the smallest spike whose level reaches the gate's 0.15.
// (One value keeps the sum exact, so each step of the spike moves the level by under a step of
// its own and the search lands on 0.15 itself.)
std::vector<float> spike(float value) {
  // 16000 samples make one second at the 16 kHz rate the cases use.
  std::vector<float> samples(16000, 0.0f);
  samples[8000] = value;
  return samples;
}

float spike_at_gate() {
  // Starts a little under an estimate and steps up one float at a time. The result is the first
  // float from there whose level is not below MIN_SPEECH_LEVEL; the assert below checks it hits
  // the level exactly.
  float value = std::pow(10.0f, -51.0f / 20.0f) * std::sqrt(16000.0f) * 0.99999f;
  while (audio_level(spike(value)) < MIN_SPEECH_LEVEL) value = std::nextafter(value, 1.0f);
  return value;
}

TEST(PrepareAudio, TheGatesBoundaries) {
  struct Case {
    const char* name;
    audio::RecordedAudio recorded;
    std::uint64_t duration_ms;
    bool passes;
  };
  const float at_gate = spike_at_gate();
  ASSERT_EQ(audio_level(spike(at_gate)), MIN_SPEECH_LEVEL);
  // Duration is frames over rate, cut toward zero. 3999 / 16 = 249.94 gives 249 ms and fails,
  // while 4000 gives 250 ms and passes. 12000 stereo samples at 48 kHz are 6000 frames, which is
  // 125 ms.
  const Case cases[] = {
      {"3,999 samples at 16 kHz", {speech(3999), 16000, 1}, 249, false},
      {"4,000 samples at 16 kHz", {speech(4000), 16000, 1}, 250, true},
      {"48 kHz stereo, 6,000 frames", {speech(12000), 48000, 2}, 125, false},
      {"a second of near silence", {speech(16000, 0.001f), 16000, 1}, 1000, false},
      {"level exactly 0.15", {spike(at_gate), 16000, 1}, 1000, true},
      {"just below 0.15", {spike(std::nextafter(at_gate, 0.0f)), 16000, 1}, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_audio(c.recorded);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->duration_ms, c.duration_ms);
    EXPECT_EQ(prepared->passes_gate, c.passes);
  }
  // Zero channels is the one input here that makes prepare_audio return nothing; every case above
  // yields a value.
  EXPECT_FALSE(prepare_audio({speech(10), 16000, 0}));  // a device without channels
}

// The whole task against the stand-in service, the doubles and a real database.
class Pipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The service is shared by the whole suite through this static pointer. Its upload and request
    // lists therefore accumulate across tests, so tests count against snapshots.
    service = new stand_in::Service();
    ASSERT_TRUE(service->start());
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  void SetUp() override {
    // Resets the transcript and clears failures, because tests reconfigure the shared service.
    ASSERT_TRUE(service->configure(
        {{"transcript", {{"text", "hello world"}, {"language", "en"}}}, {"failures", nullptr}}));
    test.start();
    state().current_settings.with([](Settings& s) {
      s.api_base_url = service->base_url();
      s.save_history_locally = true;
      s.restore_clipboard = false;  // the restore waits 400 ms of real time; one test does it
    });
    state().token.set(issued(std::string(stand_in::DEFAULT_TOKEN)));
    test.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] =
        issued(std::string(stand_in::DEFAULT_TOKEN));
    // The "old" clipboard text shows whether the restore put it back.
    test.fakes.clipboard->text = "old";
    uploads_before = service->uploads().size();
    test.fakes.log.clear();
  }

  state::AppState& state() { return test.app.state(); }

  // Runs the task as Stop starts it: the pill just switched to Transcribing.
  void run(std::vector<float> samples, std::uint32_t rate = 16000, std::uint16_t channels = 1) {
    // fetch_add returns the old value, so adding 1 gives the newest generation. That lets the task
    // treat the pill as its own.
    const std::uint64_t generation = test.app.pill_generation().fetch_add(1) + 1;
    run_dictation(test.app, recording_of(std::move(samples), rate, channels), generation);
  }

  std::size_t new_uploads() const { return service->uploads().size() - uploads_before; }
  // Collects only the messages of emitted pill states whose state is error.
  std::vector<std::string> pill_errors() const {
    std::vector<std::string> found;
    for (const auto& e : test.fakes.page_host->emitted()) {
      if (e.event != "pill://state") continue;
      auto payload = nlohmann::json::parse(e.payload);
      if (payload["state"] == "error") found.push_back(payload["message"]);
    }
    return found;
  }
  bool emitted(std::string_view event) const {
    for (const auto& e : test.fakes.page_host->emitted()) {
      if (e.event == event) return true;
    }
    return false;
  }
  Stats stats() {
    auto loaded = with_history_db(state().history_db,
                                  [](sqlite::Connection& db) { return load_stats(db, 0, 0); });
    EXPECT_TRUE(loaded);
    return loaded.value_or(Stats{});
  }
  std::vector<HistoryEntry> history() {
    auto listed = with_history_db(
        state().history_db, [](sqlite::Connection& db) { return list_transcriptions(db, 50, 0); });
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<HistoryEntry>{});
  }
  std::vector<std::string> calls() const { return test.fakes.log.calls(); }
  static platform::Credential issued(std::string token) {
    return testing::issued_by(*service, std::move(token));
  }

  static stand_in::Service* service;
  testing::TestApp test;
  std::size_t uploads_before = 0;
};

stand_in::Service* Pipeline::service = nullptr;

// Restore is on here, so the clipboard ends as "old" again. 16000 samples at 16 kHz are sent as
// 1000 ms; "hello world" counts as two words.
TEST_F(Pipeline, ATranscriptIsPastedCountedStoredAndAnnounced) {
  state().current_settings.with([](Settings& s) { s.restore_clipboard = true; });
  run(speech(16000));
  ASSERT_EQ(new_uploads(), 1u);
  const stand_in::Upload upload = service->uploads().back();
  EXPECT_EQ(upload.field("duration_ms"), "1000");
  EXPECT_EQ(upload.field("save_history"), "1");
  EXPECT_EQ(upload.wav.sample_rate, 16000u);

  // Hidden before the paste; then the paste in its order; then the event.
  EXPECT_TRUE(in_order(calls(), {"hide pill", "clipboard set_text hello world",
                                 "emit settings history://changed null"}));
  EXPECT_EQ(test.fakes.clipboard->text, "old");
  // The hotkey pause taken around the paste has been released.
  EXPECT_FALSE(state().hotkey_paused->load());

  EXPECT_EQ(stats().total_dictations, 1);
  EXPECT_EQ(stats().total_words, 2);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "hello world");
  EXPECT_EQ(rows[0].language, "en");
}

TEST_F(Pipeline, ClipsTooShortOrTooQuietAreDroppedQuietly) {
  const std::vector<std::vector<float>> recordings = {speech(3999), speech(16000, 0.001f)};
  for (const auto& samples : recordings) {
    test.fakes.log.clear();
    run(samples);
    // A dropped clip only hides the pill: there is no upload, paste or event.
    EXPECT_THAT(calls(), ElementsAre("hide pill"));
  }
  run(speech(12000), 48000, 2);  // 125 ms of 16 kHz audio
  EXPECT_EQ(new_uploads(), 0u);
  EXPECT_FALSE(emitted("history://changed"));
}

TEST_F(Pipeline, ANewerPillIsLeftAlone) {
  const std::uint64_t generation = test.app.pill_generation().fetch_add(1) + 1;
  // The counter moves past the task's generation, so the task holds a stale one and must not hide.
  test.app.pill_generation().fetch_add(1);  // a new recording started meanwhile
  run_dictation(test.app, recording_of(speech(3999)), generation);
  EXPECT_THAT(calls(), Not(Contains("hide pill")));

  // A full run with a stale generation still pastes and counts; it only leaves the pill alone.
  run_dictation(test.app, recording_of(speech(16000)), generation);
  EXPECT_THAT(calls(), Not(Contains("hide pill")));
  EXPECT_EQ(test.fakes.clipboard->text, "hello world");  // pasted all the same
  EXPECT_EQ(stats().total_dictations, 1);
}

TEST_F(Pipeline, SignedOutOrExpiredSignsOutAndAsksToSignIn) {
  // A fresh TestApp each round keeps the sign-out away from the fixture's app. Without a token no
  // request is sent; with "revoked" one request goes out and is refused. Both end signed out, with
  // the token and stored secret cleared, the sign-in error shown and no paste.
  for (const bool has_token : {false, true}) {
    SCOPED_TRACE(has_token);
    testing::TestApp fresh;
    fresh.start();
    fresh.app.state().current_settings.with(
        [](Settings& s) { s.api_base_url = service->base_url(); });
    fresh.app.state().token.set(has_token ? std::optional(issued("revoked")) : std::nullopt);
    fresh.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] = issued("revoked");
    const std::size_t requests = service->requests().size();
    fresh.fakes.log.clear();

    run_dictation(fresh.app, recording_of(speech(16000)), fresh.app.pill_generation().load());

    EXPECT_EQ(service->requests().size(), requests + (has_token ? 1 : 0));
    EXPECT_EQ(fresh.app.state().token.get(), std::nullopt);
    EXPECT_TRUE(fresh.fakes.credential_store->secrets.empty());
    const auto all = fresh.fakes.log.calls();
    EXPECT_TRUE(in_order(
        all, {"emit settings account://changed null",
              R"(emit pill pill://state {"state":"error","message":"Sign in to start dictating"})",
              "show settings"}));
    EXPECT_THAT(all, Not(Contains(::testing::StartsWith("clipboard"))));
  }
}

TEST_F(Pipeline, OtherServiceFailuresShowTheirTextAndKeepTheSignIn) {
  // A 402 from the transcriptions route shows the allowance message. It keeps the token and skips
  // the paste and the count.
  ASSERT_TRUE(service->configure({{"failures", {{"transcriptions", {{"status", 402}}}}}}));
  run(speech(16000));
  EXPECT_THAT(pill_errors(), ElementsAre("you have used up this month's transcription allowance"));
  EXPECT_EQ(state().token.get(), issued(std::string(stand_in::DEFAULT_TOKEN)));
  EXPECT_THAT(calls(), Not(Contains("credential remove")));
  EXPECT_THAT(calls(), Not(Contains(::testing::StartsWith("clipboard"))));
  EXPECT_EQ(stats().total_dictations, 0);

  // The error hides itself 3 s later.
  test.fakes.log.clear();
  // The manual runtime's clock is advanced by the 3 s that the error pill stays up.
  test.fakes.runtime->advance(std::chrono::seconds(3));
  EXPECT_THAT(calls(), ElementsAre("hide pill"));
}

TEST_F(Pipeline, AnEmptyTextEndsThereButASpaceIsText) {
  // An empty text still costs an upload, but nothing is pasted or counted; the pill is only
  // hidden.
  ASSERT_TRUE(service->configure({{"transcript", {{"text", ""}}}}));
  run(speech(16000));
  EXPECT_EQ(new_uploads(), 1u);
  EXPECT_THAT(calls(), ElementsAre("hide pill"));
  EXPECT_EQ(stats().total_dictations, 0);

  ASSERT_TRUE(service->configure({{"transcript", {{"text", " "}}}}));
  run(speech(16000));
  // A lone space is pasted as it is, so the log shows set_text followed by the space. It counts as
  // a dictation of zero words.
  EXPECT_EQ(test.fakes.log.matching("clipboard set_text").front(), "clipboard set_text  ");
  EXPECT_EQ(stats().total_dictations, 1);
  EXPECT_EQ(stats().total_words, 0);
  EXPECT_TRUE(emitted("history://changed"));
}

TEST_F(Pipeline, WithoutLocalHistoryOnlyTheStatisticsGrow) {
  state().current_settings.with([](Settings& s) { s.save_history_locally = false; });
  run(speech(16000));
  EXPECT_EQ(stats().total_dictations, 1);
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_TRUE(emitted("history://changed"));
}

TEST_F(Pipeline, TheSettingsOfTheUploadsMomentHold) {
  // A service that answers only once the user has switched local history on.
  stand_in::LoopbackServer server;
  // The handler switches local history on while the upload is in flight. The task keeps the
  // settings read before the upload, so no row is saved; the last check shows the setting did
  // change.
  server.routes().Post("/api/v1/transcriptions", [this](const auto&, httplib::Response& res) {
    state().current_settings.with([](Settings& s) { s.save_history_locally = true; });
    res.set_content(R"({"text":"hi","language":null,"model":"m","audio_seconds":1.0,)"
                    R"("usage":{"plan":"free","seconds_used":1,"seconds_allowed":null,)"
                    R"("resets_at":"2030-01-01T00:00:00Z"},"transcription_id":null})",
                    "application/json");
  });
  ASSERT_TRUE(server.start());
  state().current_settings.with([&](Settings& s) {
    s.save_history_locally = false;
    s.api_base_url = server.base_url();
  });
  // The token's origin comes from the loopback server's URL via service_origin.
  state().token.set(platform::Credential{"tok", api::service_origin(server.base_url())});
  run(speech(16000));
  EXPECT_EQ(stats().total_dictations, 1);
  EXPECT_THAT(history(), IsEmpty());
  EXPECT_TRUE(settings_snapshot(state()).save_history_locally);
}

TEST_F(Pipeline, AFailedPasteIsShownAndTheDictationStillCounted) {
  state().current_settings.with([](Settings& s) { s.restore_clipboard = true; });
  // The simulated key press fails, so the paste error is shown and the clipboard keeps the
  // transcript. The dictation still counts, and the hotkey pause is released.
  test.fakes.key_synthesis->failures.fail("press");
  run(speech(16000));
  EXPECT_THAT(pill_errors(), ElementsAre("could not simulate paste: press failed"));
  EXPECT_EQ(test.fakes.clipboard->text, "hello world");  // the old text is not put back
  EXPECT_EQ(stats().total_dictations, 1);
  EXPECT_FALSE(state().hotkey_paused->load());
}

TEST_F(Pipeline, ADatabaseThatCannotOpenIsLoggedAndTriedAgainNextTime) {
  // A file where the application folder should be: the database cannot be created.
  std::filesystem::remove_all(test.app_folder());
  // A file in place of the folder stops the database from being created. The paste still happens;
  // one error is logged, and no history event is sent.
  std::ofstream(test.app_folder()) << "not a folder";
  testing::LogCapture capture;
  run(speech(16000));
  EXPECT_EQ(test.fakes.log.matching("clipboard set_text").size(), 1u);  // pasted
  const auto errors = capture.texts("orvane_lib::controller");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("could not save history: "));
  EXPECT_FALSE(emitted("history://changed"));

  // Once the file is removed, the next run opens the database. The total is 1 because the first
  // dictation was never stored.
  std::filesystem::remove(test.app_folder());
  run(speech(16000));
  EXPECT_TRUE(emitted("history://changed"));
  EXPECT_EQ(stats().total_dictations, 1);
}

}  // namespace
}  // namespace orvane::controller
