// Operations on recorded samples: the live level meter, and the road from a device's recording to
// the 16 kHz mono 16-bit WAV file the transcription service takes. Samples are 32-bit floats,
// full scale -1 to 1, interleaved when there are several channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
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

// The level meter's sum carried along as samples arrive: level() is audio_level of everything
// added so far, in the order added, without keeping the samples.
class LevelSum {
 public:
  void add(std::span<const float> samples);
  float level() const;

 private:
  float sum_ = -0.0f;
  std::size_t count_ = 0;
};

// A recording's interleaved samples in blocks of one fixed size. Appending never moves what is
// stored, and the level of everything appended is carried along. Blocks of 256 KiB or more are
// pages of their own, whose memory goes back to the system as soon as the blocks are dropped.
class SampleBlocks {
 public:
  // 30 s of one channel at 16 kHz.
  static constexpr std::size_t DEFAULT_BLOCK_SIZE = 480000;

  class const_iterator;
  using iterator = const_iterator;
  using value_type = float;
  using size_type = std::size_t;

  // Blocks of `block_size` values rounded up to whole frames of `channels`, so that no frame
  // straddles two blocks. No block is made before the first append or reserve.
  explicit SampleBlocks(std::size_t block_size, std::uint16_t channels = 1);
  SampleBlocks() : SampleBlocks(DEFAULT_BLOCK_SIZE) {}
  // A recording made in one piece: a copy of its values in one block of their own size.
  SampleBlocks(const std::vector<float>& samples);
  SampleBlocks(SampleBlocks&& other) noexcept;
  SampleBlocks& operator=(SampleBlocks&& other) noexcept;
  ~SampleBlocks();

  // Copies the values after the ones stored, making a block whenever the last one is full.
  void append(std::span<const float> samples);
  // Makes blocks until `count` values fit.
  void reserve(std::size_t count);
  // Forgets the values and their level; keeps the blocks for the next ones.
  void clear();
  void swap(SampleBlocks& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return blocks_.size() * block_size_; }
  std::size_t block_size() const { return block_size_; }
  // The blocks that hold values: every one full but the last.
  std::size_t block_count() const { return (size_ + block_size_ - 1) / block_size_; }
  std::span<const float> block(std::size_t index) const;

  const_iterator begin() const;
  const_iterator end() const;

  // audio_level of every value appended, without a pass over them.
  friend float audio_level(const SampleBlocks& samples) { return samples.level_.level(); }
  friend std::expected<std::vector<std::uint8_t>, AudioError> recording_to_wav(
      const SampleBlocks& samples, std::uint16_t channels, std::uint32_t sample_rate);

 private:
  std::size_t block_size_;
  std::size_t size_ = 0;
  std::vector<float*> blocks_;
  LevelSum level_;
};

class SampleBlocks::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = const float&;

  const_iterator() = default;
  const_iterator(const SampleBlocks* blocks, std::size_t index) : blocks_(blocks), index_(index) {}
  reference operator*() const {
    return blocks_->blocks_[index_ / blocks_->block_size_][index_ % blocks_->block_size_];
  }
  const_iterator& operator++() {
    ++index_;
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator before = *this;
    ++index_;
    return before;
  }
  bool operator==(const const_iterator& other) const { return index_ == other.index_; }

 private:
  const SampleBlocks* blocks_ = nullptr;
  std::size_t index_ = 0;
};

inline SampleBlocks::const_iterator SampleBlocks::begin() const {
  return {this, 0};
}
inline SampleBlocks::const_iterator SampleBlocks::end() const {
  return {this, size_};
}

// One value per frame, the mean of its channels; a short last frame is averaged over what it has.
std::expected<std::vector<float>, AudioError> mix_to_mono(std::span<const float> samples,
                                                          std::uint16_t channels);

// Linear interpolation of one channel from `sample_rate` to TARGET_SAMPLE_RATE.
std::expected<std::vector<float>, AudioError> resample_linear(std::span<const float> samples,
                                                              std::uint32_t sample_rate);

// A 44-byte header and one signed 16-bit value per sample (limited to -1..1, times 32767, cut
// toward zero; a value that is not a number gives 0). The samples must be mono at 16 kHz.
std::expected<std::vector<std::uint8_t>, AudioError> encode_wav(std::span<const float> samples);

inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// encode_wav(resample_linear(mix_to_mono(samples, channels), sample_rate)) in one pass over the
// blocks, with the same errors in the same order and the same bytes, and nothing allocated but
// the WAV itself, at its final size.
std::expected<std::vector<std::uint8_t>, AudioError> recording_to_wav(const SampleBlocks& samples,
                                                                      std::uint16_t channels,
                                                                      std::uint32_t sample_rate);

}  // namespace orvane
