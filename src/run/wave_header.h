// The RIFF WAVE header written in front of the sample data.
#pragma once

#include <cstdint>
#include <vector>

#include "adpcm/adpcm.h"
#include "formats/sound_info.h"
#include "run/options.h"

namespace sonvix {

inline constexpr std::size_t PCM_HEADER_LEN = 44;
inline constexpr std::size_t ADPCM_HEADER_LEN = 90;

// Channel count and sample width of the samples the conversions produce.
std::uint16_t output_channels(const SoundInfo& info, const Options& opts);
std::uint16_t output_bits(const SoundInfo& info, const Options& opts);

// The 44-byte PCM header, or with the output's ADPCM record the 90-byte
// header with its 50-byte fmt chunk and a fact chunk, for `data_bytes` bytes
// of data. The fact value is the number of sample frames those blocks hold
// (adpcm_frames).
std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const SoundInfo& info,
                                      const Options& opts, const AdpcmFormat* adpcm = nullptr);

// The sample frames that `bytes` of ADPCM data hold, as the decoder gives
// them block by block (adpcm_decoded_size): for a short last block the two
// frames of its header and one frame for each code; a piece too short for a
// header holds none.
std::uint64_t adpcm_frames(std::uint64_t bytes, std::uint16_t channels, std::uint16_t block_align,
                           std::uint16_t samples_per_block);

// The most ADPCM data whose frames the 32-bit fact value can count: whole
// blocks only, and never past 4 GiB. One-channel blocks hold nearly two
// frames a byte, so theirs ends near 2.2 GB.
std::uint32_t max_adpcm_data_bytes(std::uint16_t block_align, std::uint16_t samples_per_block);

}  // namespace sonvix
