#include "orvane/audio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(AudioLevel, DecibelScale) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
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
      EXPECT_THAT((*out)[i], ::testing::NanSensitiveFloatEq(c.out[i])) << c.rate << " at " << i;
    }
  }
}

TEST(Resample, At44100InterpolatesBetweenNeighbours) {
  std::vector<float> squares;
  for (int i = 0; i < 10; ++i) squares.push_back(static_cast<float>(i * i));
  // Positions 0, 2.75625 and 5.5125: 10 / 2.75625 = 3.63 outputs.
  EXPECT_THAT(resample_linear(squares, 44100).value(),
              ElementsAre(0.0f, FloatEq(4 + 0.75625f * 5), FloatEq(25 + 0.5125f * 11)));
}

// One second of the two usual device formats comes out as exactly one second at 16 kHz.
TEST(Resample, OneSecondOfDeviceAudio) {
  std::vector<float> stereo;
  for (int i = 0; i < 48000; ++i) {
    stereo.push_back(std::sin(static_cast<float>(i) * 0.01f));
    stereo.push_back(static_cast<float>(i % 7) * 0.1f);
  }
  const std::vector<float> mono = mix_to_mono(stereo, 2).value();
  const std::vector<float> at_48k = resample_linear(mono, 48000).value();
  ASSERT_EQ(at_48k.size(), 16000u);
  for (std::size_t i = 0; i < at_48k.size(); ++i) {
    ASSERT_EQ(at_48k[i], (stereo[6 * i] + stereo[6 * i + 1]) / 2) << i;  // every third frame
  }

  std::vector<float> ramp;  // the time of each sample, which interpolation keeps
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
  EXPECT_EQ(resample_linear({}, 0), std::unexpected(AudioError::ZeroSampleRate));
  EXPECT_EQ(audio_error_message(AudioError::NoChannels), "the audio has no channels");
  EXPECT_EQ(audio_error_message(AudioError::ZeroSampleRate), "the audio has a sample rate of 0");
}

std::vector<std::uint8_t> concat(std::initializer_list<std::string_view> pieces) {
  std::vector<std::uint8_t> out;
  for (std::string_view piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

TEST(EncodeWav, HeaderByteForByte) {
  using namespace std::string_view_literals;
  const auto header = "WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data"sv;
  EXPECT_EQ(encode_wav({}).value(), concat({"RIFF", "\x24\0\0\0"sv, header, "\0\0\0\0"sv}));
  EXPECT_EQ(encode_wav(std::vector<float>{1.5f, -2.0f, 0.25f}).value(),
            concat({"RIFF", "\x2a\0\0\0"sv, header, "\x06\0\0\0"sv, "\xff\x7f\x01\x80\xff\x1f"sv}));
}

TEST(EncodeWav, SamplesLimitedScaledAndCutTowardZero) {
  struct Case {
    float sample;
    std::int16_t value;
  };
  const Case cases[] = {
      {1.0f, 32767}, {-1.0f, -32767},  {0.5f, 16383}, {-0.5f, -16383},
      {0.0f, 0},     {1e-5f, 0},       {-1e-5f, 0},   {-0.99999f, -32766},
      {1.5f, 32767}, {-3e38f, -32767}, {INF, 32767},  {-INF, -32767},
      {NaN, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> wav = encode_wav(std::vector<float>{c.sample}).value();
    ASSERT_EQ(wav.size(), 46u);
    EXPECT_EQ(static_cast<std::int16_t>(wav[44] | (wav[45] << 8)), c.value) << c.sample;
  }
}

// The 32-bit size fields cannot describe more; the check comes before any allocation.
TEST(EncodeWav, RefusesWhatTheSizeFieldsCannotHold) {
  const std::size_t count = MAX_WAV_SAMPLES + 1;
  void* memory = ::mmap(nullptr, count * sizeof(float), PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no address space for " << count << " samples";
  const std::span<const float> samples(static_cast<const float*>(memory), count);
  EXPECT_EQ(encode_wav(samples), std::unexpected(AudioError::TooLongForWav));
  ::munmap(memory, count * sizeof(float));
  EXPECT_EQ(36 + 2 * MAX_WAV_SAMPLES, UINT32_MAX - 1);
}

}  // namespace
}  // namespace orvane
