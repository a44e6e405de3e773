// The dictation engine's hot paths: the hook callback that every key and mouse event of the
// desktop passes through, the capture callback, and the pipeline's audio steps for a minute of
// the most common device format.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/capture.hpp"
#include "controller/pipeline.hpp"
#include "events/page_events.hpp"
#include "hotkey/detector.hpp"

namespace {

using namespace orvane;
using platform::KeyEvent;

// A four-key shortcut and ten other keys held, as the worst ordinary case.
hotkey::HookContext busy_detector(controller::DictationReceiver& receiver) {
  auto [sender, rx] = make_channel<controller::ControllerMessage>();
  receiver = std::move(rx);
  auto shared = std::make_shared<state::SharedHotkeyState>(
      HotkeyState(*parse_shortcut("Ctrl+Alt+Shift+KeyD"), min_hold_from_millis(300)));
  const auto now = HotkeyClock::now();
  const KeyId held[] = {KeyId::KeyQ, KeyId::KeyW, KeyId::KeyE, KeyId::KeyR, KeyId::KeyT,
                        KeyId::KeyY, KeyId::KeyU, KeyId::KeyI, KeyId::KeyO, KeyId::KeyP};
  for (KeyId key : held) shared->state.held_key_times.insert_or_assign(key, now);
  return {.sender = std::move(sender),
          .hotkey_state = std::move(shared),
          .hotkey_paused = std::make_shared<std::atomic<bool>>(false)};
}

void BM_HookCallbackAutoRepeat(benchmark::State& state) {
  auto [tx, receiver] = make_channel<controller::ControllerMessage>();
  const hotkey::HookContext context = busy_detector(receiver);
  const platform::InputEvent repeat = KeyEvent{KeyEvent::Action::Down, KeyId::KeyP};
  for (auto _ : state) hotkey::hotkey_hook_callback(context, repeat);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HookCallbackAutoRepeat);

void BM_HookCallbackPressAndRelease(benchmark::State& state) {
  auto [tx, receiver] = make_channel<controller::ControllerMessage>();
  const hotkey::HookContext context = busy_detector(receiver);
  const platform::InputEvent down = KeyEvent{KeyEvent::Action::Down, KeyId::KeyZ};
  const platform::InputEvent up = KeyEvent{KeyEvent::Action::Up, KeyId::KeyZ};
  for (auto _ : state) {
    hotkey::hotkey_hook_callback(context, down);
    hotkey::hotkey_hook_callback(context, up);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // per event
}
BENCHMARK(BM_HookCallbackPressAndRelease);

void BM_HookCallbackMouse(benchmark::State& state) {
  auto [tx, receiver] = make_channel<controller::ControllerMessage>();
  const hotkey::HookContext context = busy_detector(receiver);
  const platform::InputEvent mouse = platform::MouseEvent{};
  for (auto _ : state) hotkey::hotkey_hook_callback(context, mouse);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HookCallbackMouse);

// Events that go nowhere: the test double would keep every one.
class SilentPageHost final : public platform::PageHost {
 public:
  void set_page_source(platform::PageSource) override {}
  void set_command_handler(platform::CommandHandler) override {}

 protected:
  std::expected<void, std::string> deliver(std::string_view, std::string_view,
                                           std::string_view) override {
    return {};
  }
};

// Each buffer 10 ms after the one before, so every fifth one sends a level.
std::chrono::steady_clock::time_point buffer_time;
std::chrono::steady_clock::time_point next_buffer_time() {
  return buffer_time += std::chrono::milliseconds(10);
}

// One 10 ms buffer of 48 kHz stereo i16, as a device delivers it, into the recording.
void BM_CaptureCallback(benchmark::State& state) {
  SilentPageHost pages;
  auto samples = std::make_shared<audio::SharedSamples>();
  samples->values.reserve(std::size_t{48000} * 2 * 10);  // reused: first-touch page faults left out
  audio::InputSamples callback([&pages](float level) { events::send_pill_level(pages, level); },
                               samples, &next_buffer_time);
  std::vector<std::int16_t> buffer(960);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) / 7));
  }
  for (auto _ : state) {
    callback(std::span<const std::int16_t>(buffer));
    if (samples->values.size() > samples->values.capacity() - buffer.size()) {
      samples->values.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureCallback);

// What run_dictation does to a finished minute before the upload: mono, 16 kHz, WAV, the gate.
void BM_PipelineAudioSteps(benchmark::State& state) {
  constexpr int SECONDS = 60;
  constexpr int RATE = 48000;
  audio::RecordedAudio recorded{.sample_rate = RATE, .channels = 2};
  recorded.samples.reserve(std::size_t{SECONDS} * RATE * 2);
  for (int i = 0; i < SECONDS * RATE; ++i) {
    const float t = static_cast<float>(i) / RATE;
    recorded.samples.push_back(0.3f * std::sin(2 * 3.14159265f * 220 * t));
    recorded.samples.push_back(0.2f * std::sin(2 * 3.14159265f * 330 * t));
  }
  for (auto _ : state) {
    auto prepared = controller::prepare_audio(recorded);
    benchmark::DoNotOptimize(prepared->wav.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(SECONDS) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineAudioSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
