// Microsoft ADPCM (WAVE format tag 2): fmt records, tables, the reconstruction
// step shared by both directions, the streaming encoder and the block decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "adpcm/wave_format.h"
#include "formats/buffer.h"

namespace sonvix {

struct AdpcmCoef {
  std::int16_t iCoef1 = 0;
  std::int16_t iCoef2 = 0;
};

// The ADPCM fmt record as the program builds it for its own output: the
// WaveFormat fields, then cbSize, wSamplesPerBlock, wNumCoef and 7 pairs.
struct AdpcmFormat {
  WaveFormat wfx;
  std::uint16_t cbSize = 0;
  std::uint16_t wSamplesPerBlock = 0;
  std::uint16_t wNumCoef = 0;
  std::array<AdpcmCoef, 7> aCoef{};

  static constexpr std::size_t kSize = 50;
  std::array<std::uint8_t, kSize> to_bytes() const;
};

// Fills `dst` from a PCM record; 0 (dst untouched) unless src is PCM.
int adpcm_build_format(const WaveFormat& src, AdpcmFormat& dst);

struct AdpcmEncoderState {
  Buffer work_buf;
  std::uint16_t carry = 0;
  std::uint8_t channels = 0;
  std::uint8_t bits = 0;
  std::uint16_t samples_per_block = 0;
  std::uint16_t frame_bytes = 0;
  std::uint16_t header_bytes = 0;
};

// Streams PCM bytes into ADPCM blocks; a count of 0 flushes the final block.
// Returns the number of bytes placed in `out`.
std::uint32_t adpcm_encode(AdpcmEncoderState& state, const WaveFormat& pcm,
                           const std::uint8_t* in, const AdpcmFormat& fmt,
                           std::uint8_t* out, std::uint32_t count);

// Decodes `count` bytes of blocks described by the input's stored fmt chunk
// body `fmt`; returns the number of PCM bytes written to `out`.
std::uint32_t adpcm_decode_block(std::span<const std::uint8_t> fmt,
                                 const std::uint8_t* block, const WaveFormat& pcm,
                                 std::uint8_t* out, std::uint32_t count);

}  // namespace sonvix
