#include "common/wave_format.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace sonvix {

std::array<std::uint8_t, WaveFormat::kSize> WaveFormat::to_bytes() const {
  std::array<std::uint8_t, kSize> b{};
  ByteWriter w(b);
  w.u16le(wFormatTag);
  w.u16le(nChannels);
  w.u32le(nSamplesPerSec);
  w.u32le(nAvgBytesPerSec);
  w.u16le(nBlockAlign);
  w.u16le(wBitsPerSample);
  return b;
}

WaveFormat WaveFormat::from_bytes(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  WaveFormat f;
  f.wFormatTag = r.u16le();
  f.nChannels = r.u16le();
  f.nSamplesPerSec = r.u32le();
  f.nAvgBytesPerSec = r.u32le();
  f.nBlockAlign = r.u16le();
  f.wBitsPerSample = r.u16le();
  return f;
}

}  // namespace sonvix
