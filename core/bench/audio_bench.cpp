// What the dictation pipeline does to a finished recording, on a minute of the most common device
// format. "x_realtime" is how many seconds of audio one second of work handles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvane/audio.hpp"

namespace {

constexpr int SECONDS = 60;
constexpr int DEVICE_RATE = 48000;

std::vector<float> stereo_recording() {
  std::vector<float> samples;
  samples.reserve(std::size_t{SECONDS} * DEVICE_RATE * 2);
  for (int i = 0; i < SECONDS * DEVICE_RATE; ++i) {
    const float t = static_cast<float>(i) / DEVICE_RATE;
    samples.push_back(0.3f * std::sin(2 * 3.14159265f * 220 * t));
    samples.push_back(0.2f * std::sin(2 * 3.14159265f * 330 * t));
  }
  return samples;
}

void count_recordings(benchmark::State& state, std::size_t values) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(SECONDS) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values * sizeof(float)));
}

void BM_RecordingToWav(benchmark::State& state) {
  const std::vector<float> recording = stereo_recording();
  for (auto _ : state) {
    const auto mono = orvane::mix_to_mono(recording, 2);
    const auto resampled = orvane::resample_linear(*mono, DEVICE_RATE);
    const auto wav = orvane::encode_wav(*resampled);
    benchmark::DoNotOptimize(wav->data());
  }
  count_recordings(state, recording.size());
}
BENCHMARK(BM_RecordingToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same samples in the capture's blocks, in one pass, taken as recorded at the rate given
// (the seconds counted are those at 48 kHz).
void BM_RecordingToWavFromBlocks(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  orvane::SampleBlocks recording(std::size_t{30} * rate, 2);
  recording.append(stereo_recording());
  for (auto _ : state) {
    const auto wav = orvane::recording_to_wav(recording, 2, rate);
    benchmark::DoNotOptimize(wav->data());
  }
  count_recordings(state, recording.size());
}
BENCHMARK(BM_RecordingToWavFromBlocks)
    ->Arg(48000)
    ->Arg(44100)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
