// The RIFF WAVE header written in front of the sample data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "run/options.h"
#include "formats/sound_info.h"

namespace sonvix {

inline constexpr std::size_t PCM_HEADER_LEN = 44;
inline constexpr std::size_t ADPCM_HEADER_LEN = 90;

// Channel count and sample width of the samples the conversions produce.
std::uint16_t output_channels(const SoundInfo& info, const Options& opts);
std::uint16_t output_bits(const SoundInfo& info, const Options& opts);

// The 44-byte PCM header, or with a 50-byte ADPCM fmt record the 90-byte
// header with fmt and fact chunks, for `data_bytes` bytes of data.
std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const SoundInfo& info,
                                      const Options& opts,
                                      std::span<const std::uint8_t> adpcm_fmt = {});

}  // namespace sonvix
