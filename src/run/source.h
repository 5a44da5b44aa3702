// The input's stored samples, pass by pass, as the file lays them out: to
// the end of the file, the block bodies and silences of a Creative Voice
// File, or the two halves (and Fibonacci-delta codes) of an 8SVX BODY.
// What comes out is what the conversion steps take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/sound_info.h"
#include "run/io.h"

namespace sonvix {

class SampleSource {
 public:
  // `in` reads from the first sample byte, where the probe left the input.
  SampleSource(const SoundInfo& info, PassReader& in);

  // As PassReader::read_passes: full passes, then the first short one.
  std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                          std::size_t* counts);
  bool at_end() const;
  bool failed() const;

 private:
  static constexpr std::size_t HALF_PASS = SAMPLE_BUF_SIZE / 2;

  // One pass of at most `size` bytes; fewer only at the end of the sound.
  std::size_t fill_voc(std::uint8_t* p, std::size_t size);
  std::size_t fill_body(std::uint8_t* p, std::size_t size);
  // Up to n bytes of channel c's half from `taken_` on.
  std::size_t read_half(int c, std::uint8_t* p, std::size_t n);

  const SoundInfo& info_;
  PassReader& in_;
  bool end_ = false;
  bool error_ = false;

  // Creative Voice File.
  VocWalk walk_;
  VocSegment segment_;
  std::uint64_t left_ = 0;  // of the segment's bytes
  std::uint8_t silence_byte_ = 0;

  // 8SVX BODY.
  std::uint64_t start_ = 0;
  std::uint64_t half_ = 0;   // bytes of each channel's part
  std::uint64_t taken_ = 0;  // of each channel's part
  int channels_ = 1;
  std::size_t sample_bytes_ = 1;
  std::uint8_t last_[2] = {};  // each channel's last Fibonacci-delta sample
  std::uint8_t scratch_[2][HALF_PASS];
};

}  // namespace sonvix
