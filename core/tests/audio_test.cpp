/*
 * Tests the steps that turn recorded float samples into a 16-bit mono WAV at 16 kHz: loudness
 * level, channel mixing, linear resampling, WAV encoding, the block store that holds a recording,
 * and the chain of all of them. Fixed cases pin worked numbers and edge inputs, and each step
 * reports zero channels, a zero rate or too many samples as an AudioError in std::expected. The
 * reference namespace spells out each rule as plain loops. The RandomAudio fixture compares the
 * library with it bit for bit, including recordings appended to blocks of every size.
 */
#include "orvane/audio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

// NaN and infinities appear in the cases to pin what each step does with non-finite input.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(AudioLevel, DecibelScale) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  // As in reference::level, the level is (20·log10(rms) + 60) / 60 clipped to [0, 1]. Rms 0.1
  // gives 40/60 = 0.6667, rms 0.01 gives 20/60 = 0.3333, and 0.0005 lies below −60 dB, so it gives
  // 0. A NaN makes it 0, and an infinity clips to 1.
  const Case cases[] = {
      {{}, 0.0f},
      {{0.0f}, 0.0f},
      {std::vector<float>(480, 0.0f), 0.0f},
      {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f},
      {{2.0f, 2.0f}, 1.0f},  // limited
      {{0.1f, -0.1f}, 0.6667f},
      {{0.01f}, 0.3333f},
      {{0.0005f}, 0.0f},
      {{0.5f, NaN}, 0.0f},
      {{0.5f, INF}, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(audio_level(c.samples), c.level, 5e-5) << ::testing::PrintToString(c.samples);
  }
}

TEST(MixToMono, MeanPerFrame) {
  struct Case {
    std::vector<float> samples;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  // Frames of `channels` consecutive values are averaged: {1,2,3,4,5,6,7} in threes gives
  // (1+2+3)/3 = 2, (4+5+6)/3 = 5, and 7 alone.
  const Case cases[] = {
      {{1, 3, 5, 7}, 2, {2, 6}},
      {{1, 3, 5}, 2, {2, 5}},  // a short last frame is averaged over its own length
      {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 5, 7}},
      {{1, 3, 5}, 1, {1, 3, 5}},
      {{}, 2, {}},
      // Summed in order: 1 vanishes into 1e8 before -1e8 takes it back to 0.
      {{1.0f, 1e8f, -1e8f}, 3, {0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mix_to_mono(c.samples, c.channels), c.mono) << ::testing::PrintToString(c.samples);
  }
}

TEST(MixToMono, SumStartsFromNegativeZero) {
  // In float +0 plus -0 is +0, so only a sum started at -0 keeps a frame of negative zeros
  // negative.
  const auto mono = mix_to_mono(std::vector<float>{-0.0f, -0.0f}, 2);
  ASSERT_TRUE(mono);
  EXPECT_TRUE(std::signbit(mono->at(0)));
}

TEST(Resample, ShortInputs) {
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::vector<float> out;
  };
  // At 8000 Hz the step is 8000/16000 = 0.5, so four outputs sit at positions 0, 0.5, 1 and 1.5.
  // At 48000 Hz the step is 3, so two inputs give floor(2/3) = 0 outputs and three give one. At
  // 16000 Hz the input is copied, NaN included.
  const Case cases[] = {
      {{0, 1}, 8000, {0, 0.5f, 1, 1}},  // the last output repeats the last input
      {{0.25f, -1.5f, NaN}, 16000, {0.25f, -1.5f, NaN}},
      {{}, 44100, {}},
      {{0.5f, 0.25f}, 48000, {}},  // shorter than one output period
      {{0.5f, 0.25f, 0.125f}, 48000, {0.5f}},
  };
  for (const Case& c : cases) {
    const auto out = resample_linear(c.samples, c.rate);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), c.out.size()) << c.rate;
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      // NanSensitiveFloatEq lets an expected NaN match a NaN output.
      EXPECT_THAT((*out)[i], ::testing::NanSensitiveFloatEq(c.out[i])) << c.rate << " at " << i;
    }
  }
}

TEST(Resample, At44100InterpolatesBetweenNeighbours) {
  // Squares make each interpolated value differ from both neighbours, so a wrong neighbour or
  // fraction shows.
  std::vector<float> squares;
  for (int i = 0; i < 10; ++i) squares.push_back(static_cast<float>(i * i));
  // Positions 0, 2.75625 and 5.5125: 10 / 2.75625 = 3.63 outputs.
  EXPECT_THAT(resample_linear(squares, 44100).value(),
              ElementsAre(0.0f, FloatEq(4 + 0.75625f * 5), FloatEq(25 + 0.5125f * 11)));
}

// One second of the two usual device formats comes out as exactly one second at 16 kHz.
TEST(Resample, OneSecondOfDeviceAudio) {
  // Left and right channels differ, so a mix that dropped one would fail.
  std::vector<float> stereo;
  for (int i = 0; i < 48000; ++i) {
    stereo.push_back(std::sin(static_cast<float>(i) * 0.01f));
    stereo.push_back(static_cast<float>(i % 7) * 0.1f);
  }
  const std::vector<float> mono = mix_to_mono(stereo, 2).value();
  // 48000/16000 = 3 exactly, so each position 3i is a whole sample with fraction 0, and the output
  // is that mono sample itself.
  const std::vector<float> at_48k = resample_linear(mono, 48000).value();
  ASSERT_EQ(at_48k.size(), 16000u);
  for (std::size_t i = 0; i < at_48k.size(); ++i) {
    // Mono sample 3i is the mean of stereo values 6i and 6i+1.
    ASSERT_EQ(at_48k[i], (stereo[6 * i] + stereo[6 * i + 1]) / 2) << i;  // every third frame
  }

  std::vector<float> ramp;  // the time of each sample, which interpolation keeps
  // 44100 samples at a step of 2.75625 give exactly 16000 outputs. Interpolating a straight line
  // returns the line, so output i lies close to i/16000 seconds.
  for (int i = 0; i < 44100; ++i) ramp.push_back(static_cast<float>(i) / 44100);
  const std::vector<float> at_44k = resample_linear(ramp, 44100).value();
  ASSERT_EQ(at_44k.size(), 16000u);
  for (std::size_t i = 0; i < at_44k.size(); ++i) {
    ASSERT_NEAR(at_44k[i], static_cast<double>(i) / 16000, 1e-6) << i;
  }
}

TEST(AudioFormat, ZeroChannelsOrRateRefused) {
  const std::vector<float> samples{0.1f, 0.2f};
  EXPECT_EQ(mix_to_mono(samples, 0), std::unexpected(AudioError::NoChannels));
  EXPECT_EQ(resample_linear(samples, 0), std::unexpected(AudioError::ZeroSampleRate));
  // Even empty input is refused at rate 0, so the rate check comes before any empty-input
  // shortcut.
  EXPECT_EQ(resample_linear({}, 0), std::unexpected(AudioError::ZeroSampleRate));
  EXPECT_EQ(audio_error_message(AudioError::NoChannels), "the audio has no channels");
  EXPECT_EQ(audio_error_message(AudioError::ZeroSampleRate), "the audio has a sample rate of 0");
}

// Joins pieces into bytes; string_view literals keep the embedded zero bytes at which a plain C
// string would end.
std::vector<std::uint8_t> concat(std::initializer_list<std::string_view> pieces) {
  std::vector<std::uint8_t> out;
  for (std::string_view piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

TEST(EncodeWav, HeaderByteForByte) {
  using namespace std::string_view_literals;
  const auto header = "WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data"sv;
  // As in reference::wav, the RIFF size is 36 plus the data bytes: 36 for no samples and 42 for
  // three. 1.5 clips to 32767 (ff 7f) and -2.0 to -32767 (01 80); 0.25 scales to 8191.75, cut to
  // 8191 (ff 1f). All are little-endian.
  EXPECT_EQ(encode_wav({}).value(), concat({"RIFF", "\x24\0\0\0"sv, header, "\0\0\0\0"sv}));
  EXPECT_EQ(encode_wav(std::vector<float>{1.5f, -2.0f, 0.25f}).value(),
            concat({"RIFF", "\x2a\0\0\0"sv, header, "\x06\0\0\0"sv, "\xff\x7f\x01\x80\xff\x1f"sv}));
}

TEST(EncodeWav, SamplesLimitedScaledAndCutTowardZero) {
  struct Case {
    float sample;
    std::int16_t value;
  };
  // Scaling is by 32767, so -1 gives -32767 and -32768 never appears. 0.5 gives 16383.5 and
  // -0.99999 gives -32766.67, both cut toward zero; NaN gives 0.
  const Case cases[] = {
      {1.0f, 32767}, {-1.0f, -32767},  {0.5f, 16383}, {-0.5f, -16383},
      {0.0f, 0},     {1e-5f, 0},       {-1e-5f, 0},   {-0.99999f, -32766},
      {1.5f, 32767}, {-3e38f, -32767}, {INF, 32767},  {-INF, -32767},
      {NaN, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> wav = encode_wav(std::vector<float>{c.sample}).value();
    // One sample makes the 44-byte header plus one 2-byte value.
    ASSERT_EQ(wav.size(), 46u);
    // Bytes 44 and 45 form the sample little-endian; the int16 cast restores its sign.
    EXPECT_EQ(static_cast<std::int16_t>(wav[44] | (wav[45] << 8)), c.value) << c.sample;
  }
}

// The 32-bit size fields cannot describe more; the check comes before any allocation.
TEST(EncodeWav, RefusesWhatTheSizeFieldsCannotHold) {
  const std::size_t count = MAX_WAV_SAMPLES + 1;
  // An anonymous read-only mapping with MAP_NORESERVE gives a span this long without allocating
  // its samples; the test is skipped when even the address space is missing.
  void* memory = ::mmap(nullptr, count * sizeof(float), PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no address space for " << count << " samples";
  const std::span<const float> samples(static_cast<const float*>(memory), count);
  EXPECT_EQ(encode_wav(samples), std::unexpected(AudioError::TooLongForWav));
  ::munmap(memory, count * sizeof(float));
  // MAX_WAV_SAMPLES is the largest count whose RIFF size, 36 plus two bytes per sample, still fits
  // 32 bits.
  EXPECT_EQ(36 + 2 * MAX_WAV_SAMPLES, UINT32_MAX - 1);
}

// The operations as their rules read, one step after another, for the fast paths to match.
namespace reference {

float level(std::span<const float> samples) {
  // An empty recording has no mean, so its level is 0.
  if (samples.empty()) return 0.0f;
  float sum = -0.0f;
  for (const float sample : samples) sum += sample * sample;
  const float mean = sum / static_cast<float>(samples.size());
  // A zero mean would give log10(0), which is minus infinity, so it returns 0 directly.
  if (mean == 0.0f) return 0.0f;
  const float level = (20.0f * std::log10(std::sqrt(mean)) + 60.0f) / 60.0f;
  // NaN input makes the level NaN, which fails the < 0 test, hence the explicit isnan.
  if (level < 0.0f || std::isnan(level)) return 0.0f;
  return level > 1.0f ? 1.0f : level;
}

std::vector<float> mix(std::span<const float> samples, std::size_t channels) {
  // One channel is a plain copy.
  if (channels == 1) return {samples.begin(), samples.end()};
  std::vector<float> mono;
  for (std::size_t start = 0; start < samples.size(); start += channels) {
    float sum = -0.0f;
    std::size_t count = 0;
    // The i < samples.size() bound cuts the last frame short, and count then divides by the values
    // that frame really had.
    for (std::size_t i = start; i < samples.size() && i < start + channels; ++i, ++count) {
      sum += samples[i];
    }
    mono.push_back(sum / static_cast<float>(count));
  }
  return mono;
}

std::vector<float> resample(std::span<const float> samples, std::uint32_t rate) {
  // Empty input and input already at 16000 Hz are copied unchanged.
  if (samples.empty() || rate == 16000) return {samples.begin(), samples.end()};
  const double ratio = static_cast<double>(rate) / 16000;
  // The output count is floor(size / ratio): 10 samples at 44100 Hz give floor(3.63) = 3.
  const auto length =
      static_cast<std::size_t>(std::floor(static_cast<double>(samples.size()) / ratio));
  std::vector<float> out;
  for (std::size_t i = 0; i < length; ++i) {
    const double position = static_cast<double>(i) * ratio;
    const auto k = static_cast<std::size_t>(std::floor(position));
    const float a = samples[k];
    // Past the last input the missing neighbour is the sample itself, so the final output repeats
    // it.
    const float b = k + 1 < samples.size() ? samples[k + 1] : a;
    const auto fraction = static_cast<float>(position - static_cast<double>(k));
    // Each operation gets its own float, which sets the order and rounding the library must
    // reproduce; the fraction is rounded to float before the multiply.
    const float difference = b - a;
    const float product = fraction * difference;
    out.push_back(a + product);
  }
  return out;
}

std::vector<std::uint8_t> wav(std::span<const float> samples) {
  auto u32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [](std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Two bytes per 16-bit sample; for counts up to MAX_WAV_SAMPLES this fits 32 bits.
  const auto data_size = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after its own field: the 36 header bytes that follow, plus the
  // data.
  u32(out, 36 + data_size);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // fmt chunk: 16 bytes long, PCM format 1, one channel, 16000 samples and 32000 bytes per second,
  // 2 bytes per frame, 16 bits per sample.
  u32(out, 16);
  u16(out, 1);
  u16(out, 1);
  u32(out, 16000);
  u32(out, 32000);
  u16(out, 2);
  u16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(out, data_size);
  for (float sample : samples) {
    // Clipping before scaling keeps the product inside int16; NaN passes both tests unchanged and
    // is mapped to 0 below.
    if (sample < -1.0f) sample = -1.0f;
    if (sample > 1.0f) sample = 1.0f;
    const float scaled = sample * 32767.0f;
    // The int16 cast cuts toward zero, and going on to uint16 writes its two's-complement bytes.
    u16(out,
        static_cast<std::uint16_t>(std::isnan(scaled) ? 0 : static_cast<std::int16_t>(scaled)));
  }
  return out;
}

}  // namespace reference

// Random recordings with what breaks shortcuts: NaN, infinities, values whose difference
// overflows, signed zeros, subnormals, and odd lengths.
class RandomAudio : public ::testing::Test {
 protected:
  // Eight of twenty draws are special values and twelve are ordinary ones up to ±1.25, so clipping
  // is exercised too.
  float value() {
    switch (std::uniform_int_distribution<int>(0, 19)(random)) {
      case 0:
        return NaN;
      case 1:
        return INF;
      case 2:
        return -INF;
      case 3:
        return std::uniform_real_distribution<float>(1e37f, 3.4e38f)(random);
      case 4:
        return -std::uniform_real_distribution<float>(1e37f, 3.4e38f)(random);
      case 5:
        return -0.0f;
      case 6:
        return 0.0f;
      case 7:
        return std::uniform_real_distribution<float>(-1e-38f, 1e-38f)(random);
      default:
        return std::uniform_real_distribution<float>(-1.25f, 1.25f)(random);
    }
  }
  std::vector<float> samples(std::size_t count) {
    std::vector<float> out(count);
    for (float& v : out) v = value();
    return out;
  }
  // Lengths up to 1500 include 0 and counts that leave a short last frame.
  std::size_t length() { return std::uniform_int_distribution<std::size_t>(0, 1500)(random); }

  // The same bits, or both not a number (whose payload no rule fixes).
  static ::testing::AssertionResult same(const std::vector<float>& got,
                                         const std::vector<float>& want) {
    // Bits are compared, so +0 and -0 count as different.
    if (got.size() != want.size()) {
      return ::testing::AssertionFailure() << got.size() << " values, not " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
      if (!both_nan &&
          std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i])) {
        return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << ", not " << want[i];
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Every random recording is tried with each channel count and each rate, 16000 included, where
  // resampling is a copy.
  static constexpr std::uint16_t CHANNELS[] = {1, 2, 3, 4, 6, 8};
  static constexpr std::uint32_t RATES[] = {8000,  11025, 16000, 22050, 24000,
                                            32000, 44100, 48000, 96000};
  // A constant seed makes every run draw the same values, so a failure repeats.
  std::mt19937 random{20240611};
};

TEST_F(RandomAudio, LevelMatchesTheRule) {
  for (int round = 0; round < 300; ++round) {
    std::vector<float> input = samples(length());
    if (round % 2 == 0) {  // mostly ordinary values, so that the level is not always 0 or 1
      for (float& v : input) v = std::uniform_real_distribution<float>(-0.2f, 0.2f)(random);
    }
    // Compared as bits, so even the rounding of the level must agree with the reference.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(audio_level(input)),
              std::bit_cast<std::uint32_t>(reference::level(input)));
  }
}

TEST_F(RandomAudio, MixResampleAndEncodeMatchTheRules) {
  for (int round = 0; round < 200; ++round) {
    for (const std::uint16_t channels : CHANNELS) {
      const std::vector<float> input = samples(length());
      // The reference mix feeds both checks, so a mixing fault does not show up as a resampling
      // one.
      const std::vector<float> mono = reference::mix(input, channels);
      ASSERT_TRUE(same(mix_to_mono(input, channels).value(), mono)) << channels << " channels";
      for (const std::uint32_t rate : RATES) {
        ASSERT_TRUE(same(resample_linear(mono, rate).value(), reference::resample(mono, rate)))
            << rate << " Hz, " << mono.size() << " samples";
      }
    }
    const std::vector<float> at_target = samples(length());
    // encode_wav takes samples already at 16 kHz, so the random values go straight in.
    ASSERT_EQ(encode_wav(at_target).value(), reference::wav(at_target));
  }
}

// Blocks of every shape (a value each, sizes that split frames, whole frames, one block for all)
// filled by pieces of any length give the WAV and the level of the whole recording.
TEST_F(RandomAudio, RecordingToWavMatchesTheStepsOneAfterAnother) {
  for (int round = 0; round < 40; ++round) {
    for (const std::uint16_t channels : CHANNELS) {
      // Twice a random length, up to 3000 values, so blocks of 480 fill several times.
      const std::vector<float> input = samples(length() * 2);
      const std::vector<float> mono = reference::mix(input, channels);
      // input.size() + 1 gives a single block larger than the whole recording.
      const std::size_t block_sizes[] = {1, 7, channels * std::size_t{5}, 480, input.size() + 1};
      for (const std::size_t block_size : block_sizes) {
        SampleBlocks blocks(block_size);
        for (std::size_t at = 0; at < input.size();) {
          // Pieces of 0 to 200 values, empty appends included, cut frames and blocks at arbitrary
          // points.
          const std::size_t piece = std::min(
              input.size() - at, std::uniform_int_distribution<std::size_t>(0, 200)(random));
          blocks.append(std::span(input).subspan(at, piece));
          at += piece;
        }
        // The level over blocks must match one flat pass bit for bit, so the blocks are summed in
        // the same order.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(audio_level(blocks)),
                  std::bit_cast<std::uint32_t>(reference::level(input)));
        for (const std::uint32_t rate : RATES) {
          // recording_to_wav must equal mixing, resampling and encoding done one after another.
          ASSERT_EQ(recording_to_wav(blocks, channels, rate).value(),
                    reference::wav(reference::resample(mono, rate)))
              << channels << " channels, " << rate << " Hz, blocks of " << block_size << ", "
              << input.size() << " values";
        }
      }
    }
  }
}

TEST(RecordingToWav, RefusesWhatTheStepsRefuseInTheirOrder) {
  const SampleBlocks samples(std::vector<float>{0.1f, 0.2f});
  // With both channels and rate at 0 the channel error wins, so channels are checked first.
  EXPECT_EQ(recording_to_wav(samples, 0, 0), std::unexpected(AudioError::NoChannels));
  EXPECT_EQ(recording_to_wav(samples, 1, 0), std::unexpected(AudioError::ZeroSampleRate));
  // At 1 Hz each frame becomes 16,000 samples: this many do not fit the size fields, and
  // nothing is allocated to find that out.
  const SampleBlocks long_at_1hz(std::vector<float>(MAX_WAV_SAMPLES / 16000 + 1));
  // MAX_WAV_SAMPLES / 16000 + 1 frames at 1 Hz yield 16000 outputs each, more than MAX_WAV_SAMPLES
  // in all.
  EXPECT_EQ(recording_to_wav(long_at_1hz, 1, 1), std::unexpected(AudioError::TooLongForWav));
}

// Small blocks come from the heap, large ones are pages of their own: both behave alike.
TEST(SampleBlocks, AppendingNeverMovesWhatIsStored) {
  for (const std::size_t block : {std::size_t{10}, std::size_t{100000}}) {
    SCOPED_TRACE(block);
    // The second argument is the channel count; both block sizes are even, so they stay as given.
    SampleBlocks blocks(block, 2);
    // reserve(1) already takes a whole block.
    blocks.reserve(1);
    EXPECT_EQ(blocks.capacity(), block);
    std::vector<float> all(block * 5 / 2);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<float>(i);
    // 0.7 of a block first, then the remaining 1.8: 2.5 blocks in all, so three blocks with the
    // last half full.
    blocks.append(std::span(all).first(block * 7 / 10));
    const float* first = blocks.block(0).data();
    blocks.append(std::span(all).subspan(block * 7 / 10));
    // Adding blocks leaves the first block's storage where it was.
    EXPECT_EQ(blocks.block(0).data(), first);
    EXPECT_EQ(blocks.size(), all.size());
    EXPECT_EQ(blocks.block_count(), 3u);
    EXPECT_EQ(blocks.capacity(), 3 * block);
    EXPECT_EQ(blocks.block(2).size(), block / 2);
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), all.begin(), all.end()));
    // The level over the blocks equals the level of the same values in one vector.
    EXPECT_EQ(audio_level(blocks), audio_level(all));

    blocks.clear();  // the blocks stay for the next recording
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(blocks.capacity(), 3 * block);
    EXPECT_EQ(audio_level(blocks), 0.0f);
    blocks.append(std::span(all).first(3));
    EXPECT_THAT(blocks, ElementsAre(0.0f, 1.0f, 2.0f));
    // New samples go into the first block's existing storage.
    EXPECT_EQ(blocks.block(0).data(), first);

    SampleBlocks moved = std::move(blocks);
    EXPECT_THAT(moved, ElementsAre(0.0f, 1.0f, 2.0f));
    // A moved-from store is empty and holds no blocks.
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(blocks.capacity(), 0u);
    // Assigning a fresh store replaces the contents.
    moved = SampleBlocks(std::vector<float>{4.0f});
    EXPECT_THAT(moved, ElementsAre(4.0f));
  }
}

TEST(SampleBlocks, BlocksHoldWholeFrames) {
  struct Case {
    std::size_t room;
    std::uint16_t channels;
    std::size_t block_size;
  };
  // Block size is rounded up to whole frames. 30·11025 = 330750 samples over 8 channels is
  // 41343.75 frames, so it becomes 41344 frames, 330752 samples. 10 over 3 becomes 12, and room 0
  // still gets one frame of 2. With 0 channels, 5 stays as given.
  const Case cases[] = {
      {30 * 48000, 2, 30 * 48000},
      {30 * 44100, 1, 30 * 44100},
      {30 * 11025, 8, 330752},
      {10, 3, 12},
      {0, 2, 2},
      {5, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleBlocks(c.room, c.channels).block_size(), c.block_size)
        << c.room << " for " << c.channels;
  }
}

}  // namespace
}  // namespace orvane
