// Operations on recorded samples: the live level meter, and the road from a device's recording to
// the 16 kHz mono 16-bit WAV file the transcription service takes. Samples are 32-bit floats,
// full scale -1 to 1, interleaved when there are several channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// The most samples whose sizes fit the WAV header's 32-bit fields (a little over 37 hours).
inline constexpr std::size_t MAX_WAV_SAMPLES = (UINT32_MAX - 36) / 2;

enum class AudioError { NoChannels, ZeroSampleRate, TooLongForWav };

std::string_view audio_error_message(AudioError error);

// -60 dBFS to 0 dBFS of the block's RMS mapped onto 0 to 1; silence, no samples and samples
// that are not numbers give 0.
float audio_level(std::span<const float> samples);

// One value per frame, the mean of its channels; a short last frame is averaged over what it has.
std::expected<std::vector<float>, AudioError> mix_to_mono(std::span<const float> samples,
                                                          std::uint16_t channels);

// Linear interpolation of one channel from `sample_rate` to TARGET_SAMPLE_RATE.
std::expected<std::vector<float>, AudioError> resample_linear(std::span<const float> samples,
                                                              std::uint32_t sample_rate);

// A 44-byte header and one signed 16-bit value per sample (limited to -1..1, times 32767, cut
// toward zero; a value that is not a number gives 0). The samples must be mono at 16 kHz.
std::expected<std::vector<std::uint8_t>, AudioError> encode_wav(std::span<const float> samples);

}  // namespace orvane
