// The 16-byte WAVE fmt record, kept as plain fields and turned into bytes
// explicitly, so host byte order and struct padding never matter.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sonvix {

struct WaveFormat {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;

  // A PCM record with what the ADPCM format builder and the encoder read:
  // tag 1, channels, rate and sample size; the other fields stay 0.
  static WaveFormat pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    WaveFormat f;
    f.wFormatTag = 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    return f;
  }

  static constexpr std::size_t kSize = 16;
  std::array<std::uint8_t, kSize> to_bytes() const;
  // Reads the first 16 bytes; missing bytes count as 0.
  static WaveFormat from_bytes(std::span<const std::uint8_t> bytes);
};

}  // namespace sonvix
