/*
 * These tests drive handle_controller_message with Start, Stop, GoHandsFree and Cancel against a
 * TestApp's doubles, and check what each message does to the recording slot, the microphone and
 * the pill. The fixture owns the optional recording, so the slot carries over from one send to the
 * next. After each send, calls() reads the doubles' log, keeps only the microphone and pill lines,
 * and clears it. speak feeds samples into the stream opened last. The final test runs the whole
 * thread loop over a channel.
 */
#include "controller/dictation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "support/test_app.hpp"

namespace orvane::controller {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace msg = message;

// The doubles' log writes each pill state as one whole line, and the tests compare whole lines.
constexpr const char* RECORDING = R"(emit pill pill://state {"state":"recording"})";
constexpr const char* HANDS_FREE = R"(emit pill pill://state {"state":"handsFree"})";
constexpr const char* TRANSCRIBING = R"(emit pill pill://state {"state":"transcribing"})";

// The thread's message table against the doubles: what each message does to the slot, the
// microphone and the pill, with and without a recording.
class DictationThread : public ::testing::Test {
 protected:
  void SetUp() override {
    test.start();
    test.fakes.audio_capture->default_input = platform::CaptureDevice{"mic", "Mic"};
    // 16000 Hz, one channel, i16: this gives the "open_stream mic 16000 Hz 1 channels i16" line
    // the tests expect.
    test.fakes.audio_capture->config = {16000, 1, platform::SampleFormat::I16};
    // Cleared last, so the first calls() shows only what the test itself sent.
    test.fakes.log.clear();
  }

  void send(const ControllerMessage& message) {
    handle_controller_message(test.app, current, message);
  }
  // The calls about the microphone and the pill, in order.
  std::vector<std::string> calls() {
    std::vector<std::string> found;
    // Reading clears the log, so each check sees only the calls made since the previous read.
    for (const auto& call : test.fakes.log.calls()) {
      if (call.starts_with("open_stream") || call.starts_with("stream") ||
          call.starts_with("emit pill") || call == "show pill" || call == "hide pill") {
        found.push_back(call);
      }
    }
    test.fakes.log.clear();
    return found;
  }
  void speak(std::int16_t value) {
    // Two equal samples per call, so one speak leaves a recording of exactly two values.
    const std::int16_t samples[] = {value, value};
    // This needs an open stream, so a Start must have been sent first.
    test.fakes.audio_capture->last_stream->deliver(std::span<const std::int16_t>(samples));
  }

  testing::TestApp test;
  std::optional<audio::ActiveRecording> current;
};

TEST_F(DictationThread, StartRecordsAndShowsThePill) {
  send(msg::Start{});
  ASSERT_TRUE(current);
  EXPECT_THAT(calls(), ElementsAre("open_stream mic 16000 Hz 1 channels i16", "stream start",
                                   RECORDING, "show pill"));
}

// The new stream is opened and started before the old one is released, as the order of "stream
// start" then "stream released" shows.
TEST_F(DictationThread, ASecondStartReplacesTheRecordingOnceTheNewOneRuns) {
  send(msg::Start{});
  speak(100);
  auto* first = current->samples.get();
  calls();
  send(msg::Start{});
  ASSERT_TRUE(current);
  EXPECT_NE(current->samples.get(), first);
  EXPECT_TRUE(current->samples->values.empty());  // nothing of the first recording
  EXPECT_THAT(calls(), ElementsAre("open_stream mic 16000 Hz 1 channels i16", "stream start",
                                   "stream released", RECORDING, "show pill"));
}

TEST_F(DictationThread, AFailingStartWhileRecordingKeepsTheRecording) {
  send(msg::Start{});
  speak(100);
  calls();
  // Only the next open_stream fails. The error pill is shown, but the running recording and its
  // two samples stay.
  test.fakes.audio_capture->failures.fail("open_stream");
  send(msg::Start{});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->samples->values.size(), 2u);
  EXPECT_THAT(calls(), ElementsAre("open_stream mic 16000 Hz 1 channels i16",
                                   R"(emit pill pill://state {"state":"error","message":)"
                                   R"("Microphone unavailable: open_stream failed"})",
                                   "show pill"));
  // The recording that kept going is the one a Stop hands on.
  send(msg::Stop{});
  EXPECT_FALSE(current);
  EXPECT_THAT(calls(), ElementsAre(TRANSCRIBING));
}

TEST_F(DictationThread, AFailingStartShowsTheMicrophoneError) {
  // With no default input, Start fails before any stream opens, and the slot stays empty.
  test.fakes.audio_capture->default_input.reset();
  send(msg::Start{});
  EXPECT_FALSE(current);
  EXPECT_THAT(calls(), ElementsAre(R"(emit pill pill://state {"state":"error","message":)"
                                   R"("Microphone unavailable: no microphone found"})",
                                   "show pill"));
}

TEST_F(DictationThread, StopAndGoHandsFreeWithoutARecordingDoNothing) {
  send(msg::Stop{});
  send(msg::GoHandsFree{});
  EXPECT_THAT(calls(), IsEmpty());
  // A pill generation of 0 shows that neither message touched the pill.
  EXPECT_EQ(test.app.pill_generation().load(), 0u);
}

TEST_F(DictationThread, GoHandsFreeOnlyChangesThePage) {
  send(msg::Start{});
  calls();
  send(msg::GoHandsFree{});
  EXPECT_TRUE(current);
  EXPECT_THAT(calls(), ElementsAre(HANDS_FREE));
}

TEST_F(DictationThread, CancelDropsTheRecordingAndAlwaysHides) {
  // Cancel runs twice, first with a recording and then without one. The first round's Cancel has
  // already emptied the slot, so the second round starts clean.
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording);
    if (recording) send(msg::Start{});
    calls();
    // The debug level for the controller lets the cancel line through. The filter is set back to
    // info right after the send.
    log::apply_filter("info,orvane_lib::controller=debug");
    testing::LogCapture capture;
    send(msg::Cancel{CancelReason::SettingsChanged});
    log::apply_filter("info");
    EXPECT_THAT(capture.texts("orvane_lib::controller"),
                ElementsAre("recording cancelled: SettingsChanged"));
    EXPECT_FALSE(current);
    if (recording) {
      EXPECT_THAT(calls(), ElementsAre("stream released", "hide pill"));
    } else {
      EXPECT_THAT(calls(), ElementsAre("hide pill"));
    }
  }
}

TEST_F(DictationThread, StopHandsTheRecordingToTheRuntimeWithTheTranscribingGeneration) {
  send(msg::Start{});
  speak(0);  // silence: the pipeline gives up quietly and hides
  calls();
  const std::uint64_t before = test.app.pill_generation().load();
  send(msg::Stop{});
  EXPECT_FALSE(current);
  EXPECT_THAT(calls(), ElementsAre(TRANSCRIBING));
  // Stop raises the pill generation by one, for the transcribing state.
  EXPECT_EQ(test.app.pill_generation().load(), before + 1);
  // Stop only queues the work. run_ready runs it, and with silence the pipeline finishes the
  // stream, releases it and hides the pill.
  test.fakes.runtime->run_ready();
  EXPECT_THAT(calls(), ElementsAre("stream finish", "stream released", "hide pill"));
}

TEST_F(DictationThread, TheThreadTakesMessagesInOrderAndDropsTheRecordingAtTheEnd) {
  auto [sender, receiver] = make_channel<ControllerMessage>();
  sender.send(msg::Start{});
  sender.send(msg::GoHandsFree{});
  { auto gone = std::move(sender); }
  dictation_thread(std::move(receiver), test.app);
  EXPECT_THAT(calls(), ElementsAre("open_stream mic 16000 Hz 1 channels i16", "stream start",
                                   RECORDING, "show pill", HANDS_FREE, "stream released"));
}

}  // namespace
}  // namespace orvane::controller
