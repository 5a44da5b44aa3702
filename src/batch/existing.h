// What stands at an output name, read as a WAVE file and set beside what
// this run would write there.
#pragma once

#include <cstdint>
#include <string>

#include "sonvix/sonvix.h"

namespace batch {

// The facts of a WAVE file that say whether it is a given output.
struct WaveFacts {
  std::string problem;  // why it is not a complete WAVE file; "" when it is
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples_per_block = 0;  // ADPCM
  bool have_fact = false;
  std::uint32_t fact_frames = 0;
  std::uint64_t data_bytes = 0;
  bool have_bext = false;  // a bext chunk before the data, as -p writes for PCM
};

// Reads the RIFF header, the fmt record, the fact chunk and the data
// chunk's place and length from the open file `fd` of `size` bytes.
WaveFacts read_wave_facts(int fd, std::uint64_t size);

// The frames the fact chunk of an ADPCM output of `frames` input frames
// counts: what the decoder makes of each block, the short last one included.
std::uint64_t adpcm_fact_frames(std::uint64_t frames, std::uint16_t channels,
                                std::uint16_t samples_per_block);

// Why `found` is not the output this run writes for an input described by
// `info` (its `output` record, its frames) with `preserve` (-p) or not; ""
// when it is.
std::string compare_output(const WaveFacts& found, const sonvix_info& info, bool preserve = false);

}  // namespace batch
