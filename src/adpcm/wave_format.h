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

  static constexpr std::size_t kSize = 16;
  std::array<std::uint8_t, kSize> to_bytes() const;
  // Reads the first 16 bytes; missing bytes count as 0.
  static WaveFormat from_bytes(std::span<const std::uint8_t> bytes);
};

}  // namespace sonvix
