// The dictation engine's hot paths: the hook callback that every key and mouse event of the
// desktop passes through, the capture callback, and the pipeline's audio steps for a minute of
// the most common device format.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "controller/pipeline.hpp"
#include "events/page_events.hpp"
#include "hotkey/detector.hpp"
#include "support/fake_platform.hpp"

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
  // In the capture's blocks, appended a 10 ms buffer at a time.
  audio::RecordedAudio recorded{
      .samples = SampleBlocks(std::size_t{30} * RATE, 2), .sample_rate = RATE, .channels = 2};
  std::vector<float> buffer;
  for (int i = 0; i < SECONDS * RATE; ++i) {
    const float t = static_cast<float>(i) / RATE;
    buffer.push_back(0.3f * std::sin(2 * 3.14159265f * 220 * t));
    buffer.push_back(0.2f * std::sin(2 * 3.14159265f * 330 * t));
    if (buffer.size() == 960) {
      recorded.samples.append(buffer);
      buffer.clear();
    }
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

// The floor for the audio steps: one copy of the same minute of samples.
void BM_CopyRecording(benchmark::State& state) {
  const std::vector<float> recording(std::size_t{60} * 48000 * 2, 0.25f);
  std::vector<float> copy(recording.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), recording.data(), recording.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The most resident memory since the last reset_peak (the kernel's high-water mark).
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;
  }
  return 0;
}

// Five minutes hands-free on a 48 kHz stereo i16 microphone, into the recording that
// start_recording makes, through the capture callback on a capture thread and the pipeline's
// audio steps on a worker, as a dictation runs them. The counters are resident megabytes:
// before, when the capture ends, at the peak, and after the dictation has released everything.
// Run it alone (--benchmark_filter) for clean figures.
void BM_LongDictationMemory(benchmark::State& state) {
  constexpr int SECONDS = 300;
  constexpr std::size_t BUFFER_VALUES = 960;  // 10 ms
  SilentPageHost pages;
  const auto send_level = [&pages](float level) { events::send_pill_level(pages, level); };
  testing::CallLog log;
  testing::FakeAudioCapture capture(log);
  capture.default_input = platform::CaptureDevice{"builtin", "Built-in"};
  capture.config = {48000, 2, platform::SampleFormat::I16};
  std::vector<std::int16_t> buffer(BUFFER_VALUES);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) / 7));
  }
  for (auto _ : state) {
    const double before = resident_mb();
    reset_peak();
    auto recording = audio::start_recording(&capture, std::nullopt, send_level);
    if (!recording) {
      state.SkipWithError(recording.error().c_str());
      return;
    }
    // The stream's own callback would see the buffers come faster than real time and keep them
    // all for one level; this one sees them 10 ms apart, as from a microphone.
    audio::InputSamples callback(send_level, recording->samples, &next_buffer_time);
    std::thread([&] {
      for (int i = 0; i < SECONDS * 100; ++i) callback(std::span<const std::int16_t>(buffer));
    }).join();
    const double recorded = resident_mb();
    std::uint64_t duration_ms = 0;
    std::thread([&] {
      auto prepared = controller::prepare_audio(audio::stop_recording(std::move(*recording)));
      duration_ms = prepared->duration_ms;
    }).join();
    state.counters["before_MB"] = before;
    state.counters["recorded_MB"] = recorded;
    state.counters["peak_MB"] = peak_mb();
    state.counters["after_MB"] = resident_mb();
    state.counters["audio_s"] = static_cast<double>(duration_ms) / 1000;
  }
}
BENCHMARK(BM_LongDictationMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
