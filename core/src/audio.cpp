// The arithmetic follows a fixed order in 32-bit floats (sums from -0.0, in sample order) so every
// build gives the same bits; the target keeps floating-point contraction off for it.
#include "orvane/audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

void append_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

template <typename T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
}

std::int16_t to_pcm16(float sample) {
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  // Converting NaN to an integer is undefined; it is silence here.
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::string_view audio_error_message(AudioError error) {
  switch (error) {
    case AudioError::NoChannels:
      return "the audio has no channels";
    case AudioError::ZeroSampleRate:
      return "the audio has a sample rate of 0";
    case AudioError::TooLongForWav:
      return "the recording is too long for a WAV file";
  }
  return {};
}

float audio_level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = -0.0f;
  for (const float sample : samples) sum += sample * sample;
  const float mean = sum / static_cast<float>(samples.size());
  if (mean == 0.0f) return 0.0f;
  const float rms = std::sqrt(mean);
  const float db = 20.0f * std::log10(rms);
  const float level = (db + 60.0f) / 60.0f;
  // Written so that NaN also gives 0.
  if (!(level > 0.0f)) return 0.0f;
  return std::min(level, 1.0f);
}

std::expected<std::vector<float>, AudioError> mix_to_mono(std::span<const float> samples,
                                                          std::uint16_t channels) {
  if (channels == 0) return std::unexpected(AudioError::NoChannels);
  if (channels == 1) return std::vector<float>(samples.begin(), samples.end());
  std::vector<float> mono;
  mono.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < samples.size(); start += channels) {
    const std::size_t end = std::min<std::size_t>(start + channels, samples.size());
    float sum = -0.0f;
    for (std::size_t i = start; i < end; ++i) sum += samples[i];
    mono.push_back(sum / static_cast<float>(end - start));
  }
  return mono;
}

std::expected<std::vector<float>, AudioError> resample_linear(std::span<const float> samples,
                                                              std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(AudioError::ZeroSampleRate);
  if (samples.empty() || sample_rate == TARGET_SAMPLE_RATE) {
    return std::vector<float>(samples.begin(), samples.end());
  }
  const std::size_t n = samples.size();
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(TARGET_SAMPLE_RATE);
  const double length = std::floor(static_cast<double>(n) / ratio);
  constexpr double SIZE_LIMIT = static_cast<double>(std::numeric_limits<std::size_t>::max());
  const std::size_t count = length >= SIZE_LIMIT ? std::numeric_limits<std::size_t>::max()
                                                 : static_cast<std::size_t>(length);
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) * ratio;
    // The index stays below n by the choice of length; the bound only guards the read.
    const std::size_t k = std::min(static_cast<std::size_t>(position), n - 1);
    const float a = samples[k];
    const float b = k + 1 < n ? samples[k + 1] : a;
    const auto fraction = static_cast<float>(position - static_cast<double>(k));
    out.push_back(a + fraction * (b - a));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, AudioError> encode_wav(std::span<const float> samples) {
  if (samples.size() > MAX_WAV_SAMPLES) return std::unexpected(AudioError::TooLongForWav);
  const auto data_size = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + std::size_t{data_size});
  append_tag(wav, "RIFF");
  append_le<std::uint32_t>(wav, 36 + data_size);
  append_tag(wav, "WAVE");
  append_tag(wav, "fmt ");
  append_le<std::uint32_t>(wav, 16);
  append_le<std::uint16_t>(wav, 1);  // PCM
  append_le<std::uint16_t>(wav, 1);  // channels
  append_le<std::uint32_t>(wav, TARGET_SAMPLE_RATE);
  append_le<std::uint32_t>(wav, TARGET_SAMPLE_RATE * 2);  // bytes per second
  append_le<std::uint16_t>(wav, 2);                       // bytes per frame
  append_le<std::uint16_t>(wav, 16);                      // bits per sample
  append_tag(wav, "data");
  append_le<std::uint32_t>(wav, data_size);
  for (const float sample : samples) append_le(wav, to_pcm16(sample));
  return wav;
}

}  // namespace orvane
