/*
 * Tests microphone capture: choosing the device by its exact name with the default input as
 * fallback, the error text of each failure, the buffer reserved for a recording, the conversion of
 * samples to floats, and the level events the data callback sends to the pill window. Microphone
 * runs open_microphone against a fake capture layer and reads its call log. LevelEvents drives the
 * callback directly with a scripted clock.
 */
#include "audio/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "controller/dictation.hpp"
#include "events/page_events.hpp"
#include "orvane/audio.hpp"
#include "support/test_app.hpp"

namespace orvane::audio {
namespace {

using namespace std::chrono_literals;
using platform::CaptureDevice;
using platform::SampleFormat;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    test.start();
    // Three devices, one of them without a name, and a stereo 48 kHz float default; the log is
    // cleared so only the test's own calls show.
    capture().devices = {{"usb", "USB Mic"}, {"broken", std::nullopt}, {"desk", "Desk Mic"}};
    capture().default_input = CaptureDevice{"builtin", "Built-in"};
    capture().config = {48000, 2, SampleFormat::F32};
    test.fakes.log.clear();
  }
  testing::FakeAudioCapture& capture() { return *test.fakes.audio_capture; }
  // Sets the microphone setting that open_microphone reads.
  void choose(std::optional<std::string> microphone) {
    test.app.state().current_settings.with(
        [&](Settings& s) { s.microphone = std::move(microphone); });
  }
  std::vector<std::string> opened() { return test.fakes.log.matching("open_stream"); }

  testing::TestApp test;
};

TEST_F(Microphone, TheNamedDeviceElseTheDefault) {
  // Only an exact name match picks a device; any other choice, or none, opens the default input's
  // id.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Desk Mic", "desk"},     {"desk mic", "builtin"},  // letter case counts
      {"Desk Mic ", "builtin"},                           // nothing is trimmed
      {"Unplugged", "builtin"}, {std::nullopt, "builtin"},
  };
  for (const auto& [microphone, id] : cases) {
    SCOPED_TRACE(microphone.value_or("(none)"));
    test.fakes.log.clear();
    choose(microphone);
    auto recording = controller::open_microphone(test.app);
    ASSERT_TRUE(recording) << recording.error();
    // The log line names the device id, rate, channels and format, for example "desk" at 48000 Hz,
    // 2 channels, f32.
    EXPECT_THAT(opened(), ElementsAre(fmt::format("open_stream {} 48000 Hz 2 channels f32", id)));
  }
}

TEST_F(Microphone, AListThatCannotBeMadeFallsBackToTheDefault) {
  choose("Desk Mic");
  // A failing device list is not an error: the chosen name cannot be found, so the default opens.
  capture().failures.fail("list_devices");
  ASSERT_TRUE(controller::open_microphone(test.app));
  EXPECT_THAT(opened(), ElementsAre("open_stream builtin 48000 Hz 2 channels f32"));
}

TEST_F(Microphone, FailuresGiveTheirTexts) {
  struct Case {
    std::function<void(testing::FakeAudioCapture&)> arrange;
    std::string error;
  };
  // No default device, a failed lookup of it, an unhandled sample format, or a failing config or
  // stream each make the open fail with its own text.
  const Case cases[] = {
      {[](auto& c) { c.default_input.reset(); }, "no microphone found"},
      {[](auto& c) { c.failures.fail("default_device"); }, "no microphone found"},
      {[](auto& c) { c.config.format = SampleFormat::U8; },
       "unsupported microphone sample format u8"},
      {[](auto& c) { c.config.format = SampleFormat::F64; },
       "unsupported microphone sample format f64"},
      {[](auto& c) { c.failures.fail("default_config"); }, "default_config failed"},
      {[](auto& c) { c.failures.fail("open_stream"); }, "open_stream failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case gets a fresh app, so earlier arrangements do not carry over.
    testing::TestApp fresh;
    fresh.start();
    fresh.fakes.audio_capture->default_input = CaptureDevice{"builtin", "Built-in"};
    c.arrange(*fresh.fakes.audio_capture);
    auto recording = controller::open_microphone(fresh.app);
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error(), c.error);
  }
}

TEST_F(Microphone, RecordsTheDevicesOwnFramesWithRoomFor30SecondsOfOneChannel) {
  auto recording = controller::open_microphone(test.app);
  ASSERT_TRUE(recording);
  // Capacity is 30 s at the device rate for a single channel: 30 × 48000 = 1,440,000 values, even
  // though this stream has two channels.
  EXPECT_EQ(recording->samples->values.capacity(), 30u * 48000);
  EXPECT_TRUE(capture().last_stream->started);

  const float left_right[] = {0.25f, -0.25f, 0.5f, -0.5f};
  capture().last_stream->deliver(std::span<const float>(left_right));
  const RecordedAudio audio = stop_recording(std::move(*recording));
  // Samples are kept interleaved as delivered, not mixed down to one channel.
  EXPECT_THAT(audio.samples, ElementsAre(0.25f, -0.25f, 0.5f, -0.5f));
  EXPECT_EQ(audio.sample_rate, 48000u);
  EXPECT_EQ(audio.channels, 2u);
  // Stopping the recording releases the stream.
  EXPECT_THAT(test.fakes.log.calls(), ::testing::Contains("stream released"));
}

TEST(SampleConversion, FullScaleMapsOntoMinusOneToJustUnderOne) {
  EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
  EXPECT_EQ(sample_to_float(std::int16_t{32767}), 0.9999695f);
  EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 0.9999695f);
  EXPECT_EQ(sample_to_float(std::int32_t{1073741824}), 0.5f);
  EXPECT_EQ(sample_to_float(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(sample_to_float(0.75f), 0.75f);
}

// The clock the callback reads, kept at namespace scope so the captureless clock lambda can return
// it.
std::chrono::steady_clock::time_point scripted_now;

// The data callback on its own, at scripted times.
class LevelEvents : public ::testing::Test {
 protected:
  // The comma expression resets scripted_now before the callback is built, so each test starts at
  // the clock's epoch; levels go out through send_pill_level.
  LevelEvents()
      : samples((scripted_now = {}, std::make_shared<SharedSamples>())),
        callback(
            [this](float level) { events::send_pill_level(*test.app.platform().page_host, level); },
            samples, [] { return scripted_now; }) {}

  // Moves the scripted clock to `at` past its epoch, then hands over the buffer the way the stream
  // would.
  void deliver_at(std::chrono::milliseconds at, const platform::SampleBuffer& buffer) {
    scripted_now = std::chrono::steady_clock::time_point{} + at;
    callback(buffer);
  }
  std::vector<float> levels() {
    std::vector<float> found;
    for (const auto& e : test.fakes.page_host->emitted()) {
      EXPECT_EQ(e.window, "pill");
      if (e.event == "pill://level") found.push_back(nlohmann::json::parse(e.payload).get<float>());
    }
    return found;
  }

  testing::TestApp test;
  std::shared_ptr<SharedSamples> samples;
  InputSamples callback;
};

TEST_F(LevelEvents, ABufferUnder50MsAfterTheLastEventWaitsForTheNext) {
  const std::int16_t loud[] = {16384, -16384};
  const std::int16_t quiet[] = {0, 0};
  deliver_at(10ms, std::span<const std::int16_t>(loud));
  deliver_at(49ms, std::span<const std::int16_t>(loud));
  // At 10 ms and 49 ms less than 50 ms has passed since the epoch, so no event is sent yet.
  EXPECT_THAT(levels(), IsEmpty());
  // At 59 ms, at least 50 ms have passed, so one level covers all three buffers.
  deliver_at(59ms, std::span<const std::int16_t>(quiet));
  // One level over all three buffers: six values, four of them at half scale.
  const float window[] = {0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.0f};
  EXPECT_THAT(levels(), ElementsAre(orvane::audio_level(window)));

  // 100 − 59 = 41 ms is under 50, so no event is sent; at 109 ms exactly 50 ms have passed, and
  // the level covers only the two buffers since the last event.
  deliver_at(100ms, std::span<const std::int16_t>(loud));  // 41 ms after the event
  EXPECT_EQ(levels().size(), 1u);
  deliver_at(109ms, std::span<const std::int16_t>(quiet));  // only the buffers since the event
  const float second[] = {0.5f, -0.5f, 0.0f, 0.0f};
  EXPECT_THAT(levels(), ElementsAre(orvane::audio_level(window), orvane::audio_level(second)));
  // The recording keeps every buffer, five of two values, while the level window starts over after
  // each event.
  EXPECT_EQ(samples->values.size(), 10u);
}

TEST_F(LevelEvents, SilenceIsLevelZeroInEveryFormat) {
  const float f32[] = {0.0f, 0.0f};
  const std::int32_t i32[] = {0, 0};
  const std::uint16_t u16[] = {32768, 32768};
  // The silence of each format (0.0, 0, and the unsigned midpoint 32768) converts to 0.0; each
  // delivery is 50 ms after the one before, so each sends one level.
  deliver_at(50ms, std::span<const float>(f32));
  deliver_at(100ms, std::span<const std::int32_t>(i32));
  deliver_at(150ms, std::span<const std::uint16_t>(u16));
  EXPECT_THAT(levels(), ElementsAre(0.0f, 0.0f, 0.0f));
  EXPECT_THAT(samples->values, ::testing::Each(0.0f));
}

// A stream error ends nothing; its only effect is one log line under the audio target.
TEST(StreamErrors, AreOnlyLogged) {
  testing::LogCapture capture;
  on_stream_error("the device went away");
  EXPECT_THAT(capture.texts("orvane_lib::audio"),
              ElementsAre("microphone stream error: the device went away"));
}

}  // namespace
}  // namespace orvane::audio
