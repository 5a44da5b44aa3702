#include "adpcm/adpcm.h"

#include "formats/byte_reader.h"

namespace sonvix {

namespace {
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
}  // namespace

std::array<std::uint8_t, WaveFormat::kSize> WaveFormat::to_bytes() const {
  std::array<std::uint8_t, kSize> b{};
  put16(&b[0], wFormatTag);
  put16(&b[2], nChannels);
  put32(&b[4], nSamplesPerSec);
  put32(&b[8], nAvgBytesPerSec);
  put16(&b[12], nBlockAlign);
  put16(&b[14], wBitsPerSample);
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

std::array<std::uint8_t, AdpcmFormat::kSize> AdpcmFormat::to_bytes() const {
  std::array<std::uint8_t, kSize> b{};
  auto head = wfx.to_bytes();
  std::copy(head.begin(), head.end(), b.begin());
  put16(&b[16], cbSize);
  put16(&b[18], wSamplesPerBlock);
  put16(&b[20], wNumCoef);
  for (std::size_t k = 0; k < aCoef.size(); ++k) {
    put16(&b[22 + 4 * k], static_cast<std::uint16_t>(aCoef[k].iCoef1));
    put16(&b[24 + 4 * k], static_cast<std::uint16_t>(aCoef[k].iCoef2));
  }
  return b;
}

// Not built yet: the codec follows with the ADPCM work.
int adpcm_build_format(const WaveFormat&, AdpcmFormat&) { return 0; }

std::uint32_t adpcm_encode(AdpcmEncoderState&, const WaveFormat&, const std::uint8_t*,
                           const AdpcmFormat&, std::uint8_t*, std::uint32_t) {
  return 0;
}

std::uint32_t adpcm_decode_block(std::span<const std::uint8_t>, const std::uint8_t*,
                                 const WaveFormat&, std::uint8_t*, std::uint32_t) {
  return 0;
}

}  // namespace sonvix
