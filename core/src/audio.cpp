// The arithmetic follows a fixed order in 32-bit floats (sums from -0.0, in sample order) so every
// build gives the same bits; the target keeps floating-point contraction off for it.
#include "orvane/audio.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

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

// The WAV file of `count` samples: its header, and room for the samples after it.
std::vector<std::uint8_t> wav_with_room(std::size_t count) {
  const auto data_size = static_cast<std::uint32_t>(2 * count);
  std::vector<std::uint8_t> wav;
  wav.reserve(WAV_HEADER_SIZE + std::size_t{data_size});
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
  wav.resize(WAV_HEADER_SIZE + std::size_t{data_size});
  return wav;
}

// Interleaved samples wherever they are: blocks of `block_size` values, every one full but the
// last, `count` values in all. One span is one block.
struct Source {
  const float* const* blocks;
  std::size_t block_size;
  std::size_t count;

  float value(std::size_t index) const { return blocks[index / block_size][index % block_size]; }
};

// The mean of one whole frame that lies in one block. A sum from -0.0 starts with its first
// value unchanged (a NaN stays a NaN), so the sums below leave the -0.0 out.
struct OneChannel {
  static constexpr std::size_t channels = 1;
  float operator()(const float* frame) const { return frame[0]; }
};
struct TwoChannels {
  static constexpr std::size_t channels = 2;
  float operator()(const float* frame) const { return (frame[0] + frame[1]) / 2.0f; }
};
struct AnyChannels {
  std::size_t channels;
  float operator()(const float* frame) const {
    float sum = frame[0];
    for (std::size_t i = 1; i < channels; ++i) sum += frame[i];
    return sum / static_cast<float>(channels);
  }
};

// The mean of any frame: one across two blocks, or a short last one over its own length.
float frame_mean(const Source& source, std::size_t channels, std::size_t frame) {
  const std::size_t first = frame * channels;
  const std::size_t end = std::min(first + channels, source.count);
  float sum = source.value(first);
  if (channels == 1) return sum;
  for (std::size_t i = first + 1; i < end; ++i) sum += source.value(i);
  return sum / static_cast<float>(end - first);
}

// Which frames one output sample is made of. `at` gives output i from the mono frames through
// `mono` (frame index to value); `first_output(f)` is the first output made of frame f or later.

// At the target rate: output i is frame i.
struct SameRate {
  static constexpr std::size_t frames_read = 1;
  std::size_t first_output(std::size_t frame) const { return frame; }
  template <class Mono>
  float at(std::size_t i, std::size_t, Mono&& mono) const {
    return mono(i);
  }
};

// Indices stay far below 2^63, where the signed conversions (one instruction each) give the
// same values as the unsigned ones.
double to_double(std::size_t index) {
  return static_cast<double>(static_cast<std::int64_t>(index));
}
std::size_t floor_index(double position) {
  return static_cast<std::size_t>(static_cast<std::int64_t>(position));
}

// Linear interpolation at the position i × ratio.
struct Interpolate {
  static constexpr std::size_t frames_read = 2;
  double ratio;

  std::size_t frame(std::size_t i) const { return floor_index(to_double(i) * ratio); }
  std::size_t first_output(std::size_t frame_index) const {
    auto i = floor_index(std::ceil(to_double(frame_index) / ratio));
    while (i > 0 && frame(i - 1) >= frame_index) --i;
    while (frame(i) < frame_index) ++i;
    return i;
  }
  template <class Mono>
  float at(std::size_t i, std::size_t frames, Mono&& mono) const {
    const double position = to_double(i) * ratio;
    // The index stays below `frames` by the choice of length; the bound only guards the read.
    const std::size_t k = std::min(floor_index(position), frames - 1);
    const float a = mono(k);
    const float b = k + 1 < frames ? mono(k + 1) : a;
    const auto fraction = static_cast<float>(position - to_double(k));
    return a + fraction * (b - a);
  }
};

// Interpolate with a whole ratio (a rate that is a multiple of the target's): every position is
// a frame, and the fraction is 0. The product 0 × (b - a) stays: it is NaN, not 0, when the
// difference is infinite or not a number.
struct WholeRatio {
  static constexpr std::size_t frames_read = 2;
  std::size_t ratio;

  std::size_t first_output(std::size_t frame) const { return (frame + ratio - 1) / ratio; }
  template <class Mono>
  float at(std::size_t i, std::size_t frames, Mono&& mono) const {
    const std::size_t k = i * ratio;
    const float a = mono(k);
    const float b = k + 1 < frames ? mono(k + 1) : a;
    return a + 0.0f * (b - a);
  }
};

struct FloatSink {
  float* out;
  void put(std::size_t i, float value) const { out[i] = value; }
};
struct Pcm16Sink {
  std::uint8_t* out;
  void put(std::size_t i, float value) const {
    const auto pcm = static_cast<std::uint16_t>(to_pcm16(value));
    out[2 * i] = static_cast<std::uint8_t>(pcm);  // low byte first
    out[2 * i + 1] = static_cast<std::uint8_t>(pcm >> 8);
  }
};

// Outputs 0 … count - 1 of the mono frames of `source` into `sink`. Block by block, the outputs
// whose frames lie whole in the block read them straight from it; the few others (at the edges
// of blocks, and the short last frame) go through frame_mean.
template <class Mix, class Step, class Sink>
void render(const Source& source, const Mix& mix, const Step& step, std::size_t count,
            const Sink& sink) {
  const std::size_t channels = mix.channels;
  const std::size_t frames = (source.count + channels - 1) / channels;
  const auto any_frame = [&](std::size_t frame) { return frame_mean(source, channels, frame); };
  std::size_t i = 0;
  for (std::size_t start = 0; start < source.count && i < count; start += source.block_size) {
    const std::size_t length = std::min(source.block_size, source.count - start);
    const std::size_t first_frame = (start + channels - 1) / channels;
    const std::size_t end_frame = (start + length) / channels;  // after the last whole one
    if (end_frame < first_frame + Step::frames_read) continue;
    const float* first =
        source.blocks[start / source.block_size] + (first_frame * channels - start);
    const auto in_block = [&](std::size_t frame) {
      return mix(first + (frame - first_frame) * channels);
    };
    const std::size_t begin = std::min(step.first_output(first_frame), count);
    const std::size_t end = std::min(step.first_output(end_frame - Step::frames_read + 1), count);
    for (; i < begin; ++i) sink.put(i, step.at(i, frames, any_frame));
    for (; i < end; ++i) sink.put(i, step.at(i, frames, in_block));
  }
  for (; i < count; ++i) sink.put(i, step.at(i, frames, any_frame));
}

double rate_ratio(std::uint32_t sample_rate) {
  return static_cast<double>(sample_rate) / static_cast<double>(TARGET_SAMPLE_RATE);
}

template <class Mix, class Sink>
void render_at_rate(const Source& source, const Mix& mix, std::uint32_t sample_rate,
                    std::size_t count, const Sink& sink) {
  if (sample_rate == TARGET_SAMPLE_RATE) return render(source, mix, SameRate{}, count, sink);
  if (sample_rate % TARGET_SAMPLE_RATE == 0) {
    return render(source, mix, WholeRatio{sample_rate / TARGET_SAMPLE_RATE}, count, sink);
  }
  render(source, mix, Interpolate{rate_ratio(sample_rate)}, count, sink);
}

// mix_to_mono, then resample_linear, of `source` into `sink`, which takes `count` outputs (the
// length that output_count gives).
template <class Sink>
void render_mono(const Source& source, std::uint16_t channels, std::uint32_t sample_rate,
                 std::size_t count, const Sink& sink) {
  if (channels == 1) return render_at_rate(source, OneChannel{}, sample_rate, count, sink);
  if (channels == 2) return render_at_rate(source, TwoChannels{}, sample_rate, count, sink);
  render_at_rate(source, AnyChannels{channels}, sample_rate, count, sink);
}

template <class Sink>
void render_span(std::span<const float> samples, std::uint16_t channels, std::uint32_t sample_rate,
                 std::size_t count, const Sink& sink) {
  const float* block = samples.data();
  const Source source{&block, std::max<std::size_t>(samples.size(), 1), samples.size()};
  render_mono(source, channels, sample_rate, count, sink);
}

// The length of mix_to_mono, then resample_linear, of `count` values.
std::size_t output_count(std::size_t count, std::uint16_t channels, std::uint32_t sample_rate) {
  const std::size_t frames = (count + channels - 1) / channels;
  if (frames == 0 || sample_rate == TARGET_SAMPLE_RATE) return frames;
  const double length = std::floor(static_cast<double>(frames) / rate_ratio(sample_rate));
  constexpr double SIZE_LIMIT = static_cast<double>(std::numeric_limits<std::size_t>::max());
  return length >= SIZE_LIMIT ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(length);
}

std::vector<float> mono_at_rate(std::span<const float> samples, std::uint16_t channels,
                                std::uint32_t sample_rate) {
  std::vector<float> out(output_count(samples.size(), channels, sample_rate));
  render_span(samples, channels, sample_rate, out.size(), FloatSink{out.data()});
  return out;
}

// Blocks of this size or more get anonymous pages of their own, so that dropping one gives its
// memory back to the system at once, whatever the allocator would keep (glibc raises its own
// threshold for mapping after each large free, and then keeps such blocks on its heap).
constexpr std::size_t MAPPED_BLOCK_BYTES = std::size_t{256} * 1024;

float* new_block(std::size_t values) {
  if (values * sizeof(float) < MAPPED_BLOCK_BYTES) return new float[values];
  void* memory = ::mmap(nullptr, values * sizeof(float), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return static_cast<float*>(memory);
}

void delete_block(float* block, std::size_t values) {
  if (values * sizeof(float) < MAPPED_BLOCK_BYTES) {
    delete[] block;
  } else {
    ::munmap(block, values * sizeof(float));
  }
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

void LevelSum::add(std::span<const float> samples) {
  float sum = sum_;
  for (const float sample : samples) sum += sample * sample;
  sum_ = sum;
  count_ += samples.size();
}

float LevelSum::level() const {
  if (count_ == 0) return 0.0f;
  const float mean = sum_ / static_cast<float>(count_);
  if (mean == 0.0f) return 0.0f;
  const float rms = std::sqrt(mean);
  const float db = 20.0f * std::log10(rms);
  const float level = (db + 60.0f) / 60.0f;
  // Written so that NaN also gives 0.
  if (!(level > 0.0f)) return 0.0f;
  return std::min(level, 1.0f);
}

float audio_level(std::span<const float> samples) {
  LevelSum sum;
  sum.add(samples);
  return sum.level();
}

SampleBlocks::SampleBlocks(std::size_t block_size, std::uint16_t channels) {
  const std::size_t frame = std::max<std::size_t>(channels, 1);
  block_size_ = std::max<std::size_t>((block_size + frame - 1) / frame, 1) * frame;
}

SampleBlocks::SampleBlocks(const std::vector<float>& samples)
    : SampleBlocks(samples.empty() ? DEFAULT_BLOCK_SIZE : samples.size()) {
  append(samples);
}

SampleBlocks::SampleBlocks(SampleBlocks&& other) noexcept
    : block_size_(other.block_size_),
      size_(std::exchange(other.size_, 0)),
      blocks_(std::move(other.blocks_)),
      level_(std::exchange(other.level_, {})) {
  other.blocks_.clear();
}

SampleBlocks& SampleBlocks::operator=(SampleBlocks&& other) noexcept {
  SampleBlocks(std::move(other)).swap(*this);
  return *this;
}

SampleBlocks::~SampleBlocks() {
  for (float* block : blocks_) delete_block(block, block_size_);
}

void SampleBlocks::swap(SampleBlocks& other) noexcept {
  std::swap(block_size_, other.block_size_);
  std::swap(size_, other.size_);
  blocks_.swap(other.blocks_);
  std::swap(level_, other.level_);
}

void SampleBlocks::reserve(std::size_t count) {
  while (capacity() < count) {
    // Room first, so that a block once mapped always has its place.
    if (blocks_.size() == blocks_.capacity()) {
      blocks_.reserve(std::max<std::size_t>(8, 2 * blocks_.size()));
    }
    blocks_.push_back(new_block(block_size_));
  }
}

void SampleBlocks::append(std::span<const float> samples) {
  level_.add(samples);
  while (!samples.empty()) {
    reserve(size_ + 1);
    const std::size_t offset = size_ % block_size_;
    const std::size_t piece = std::min(block_size_ - offset, samples.size());
    std::memcpy(blocks_[size_ / block_size_] + offset, samples.data(), piece * sizeof(float));
    size_ += piece;
    samples = samples.subspan(piece);
  }
}

void SampleBlocks::clear() {
  size_ = 0;
  level_ = {};
}

std::span<const float> SampleBlocks::block(std::size_t index) const {
  const std::size_t start = index * block_size_;
  return {blocks_[index], std::min(block_size_, size_ - start)};
}

std::expected<std::vector<float>, AudioError> mix_to_mono(std::span<const float> samples,
                                                          std::uint16_t channels) {
  if (channels == 0) return std::unexpected(AudioError::NoChannels);
  return mono_at_rate(samples, channels, TARGET_SAMPLE_RATE);
}

std::expected<std::vector<float>, AudioError> resample_linear(std::span<const float> samples,
                                                              std::uint32_t sample_rate) {
  if (sample_rate == 0) return std::unexpected(AudioError::ZeroSampleRate);
  return mono_at_rate(samples, 1, sample_rate);
}

std::expected<std::vector<std::uint8_t>, AudioError> encode_wav(std::span<const float> samples) {
  if (samples.size() > MAX_WAV_SAMPLES) return std::unexpected(AudioError::TooLongForWav);
  std::vector<std::uint8_t> wav = wav_with_room(samples.size());
  render_span(samples, 1, TARGET_SAMPLE_RATE, samples.size(),
              Pcm16Sink{wav.data() + WAV_HEADER_SIZE});
  return wav;
}

std::expected<std::vector<std::uint8_t>, AudioError> recording_to_wav(const SampleBlocks& samples,
                                                                      std::uint16_t channels,
                                                                      std::uint32_t sample_rate) {
  if (channels == 0) return std::unexpected(AudioError::NoChannels);
  if (sample_rate == 0) return std::unexpected(AudioError::ZeroSampleRate);
  const std::size_t count = output_count(samples.size(), channels, sample_rate);
  if (count > MAX_WAV_SAMPLES) return std::unexpected(AudioError::TooLongForWav);
  std::vector<std::uint8_t> wav = wav_with_room(count);
  const Source source{samples.blocks_.data(), samples.block_size_, samples.size_};
  render_mono(source, channels, sample_rate, count, Pcm16Sink{wav.data() + WAV_HEADER_SIZE});
  return wav;
}

}  // namespace orvane
