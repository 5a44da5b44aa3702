// Microsoft ADPCM: the fmt records, the tables and the reconstruction step
// that the encoder (adpcm_encode.cpp) and the decoder (adpcm_decode.cpp)
// share, and the builder of the output's fmt record.
//
// A block, all numbers little-endian, C = nChannels (1 or 2):
//
//   offset   size     content
//   0        C        predictor (index of the coefficient pair) per channel
//   C        2C       delta (step size, signed) per channel
//   3C       2C       sample1 (the block's second frame) per channel
//   5C       2C       sample2 (the block's first frame) per channel
//   7C       ...      4-bit codes of frames 3 and on, channel 0 first within
//                     a frame, the first code of a byte in its high half
//
// A full block holds wSamplesPerBlock frames; a block with an odd number of
// codes leaves the low half of its last byte unused, and the next block
// starts on a fresh byte.
#include "adpcm/adpcm.h"

#include <algorithm>
#include <cstdlib>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace sonvix {

namespace {
std::int32_t predict(std::int32_t s1, std::int32_t s2, std::int32_t c1, std::int32_t c2) {
  // In 64 bits: with coefficients taken from a file the sum can leave 32 bits.
  const std::int64_t sum = std::int64_t{s1} * c1 + std::int64_t{s2} * c2;
  return static_cast<std::int32_t>(sum >> 8);
}
}  // namespace

std::array<std::uint8_t, AdpcmFormat::kSize> AdpcmFormat::to_bytes() const {
  std::array<std::uint8_t, kSize> b{};
  ByteWriter w(b);
  w.bytes(wfx.to_bytes());
  w.u16le(cbSize);
  w.u16le(wSamplesPerBlock);
  w.u16le(wNumCoef);
  for (const AdpcmCoef& pair : aCoef) {
    w.s16le(pair.iCoef1);
    w.s16le(pair.iCoef2);
  }
  return b;
}

std::int32_t adpcm_predict(const AdpcmChannel& ch) {
  return predict(ch.sample1, ch.sample2, ch.coef1, ch.coef2);
}

std::int16_t adpcm_step(AdpcmChannel& ch, int code) {
  const std::int32_t v = std::clamp(adpcm_predict(ch) + code * std::int32_t{ch.delta},
                                    std::int32_t{-32768}, std::int32_t{32767});
  // The new delta keeps only its low 16 bits, so a delta that grows past
  // 32767 wraps, and a negative result falls back to the floor of 16.
  const auto next = static_cast<std::int16_t>(
      (std::int32_t{adpcm_adapt_table[static_cast<std::size_t>(code & 15)]} * ch.delta) >> 8);
  ch.delta = next < 16 ? std::int16_t{16} : next;
  ch.sample2 = ch.sample1;
  ch.sample1 = static_cast<std::int16_t>(v);
  return ch.sample1;
}

int adpcm_build_format(const WaveFormat& src, AdpcmFormat& dst) {
  // The block geometry below holds only for one or two channels and rates
  // that fit the header's 16-bit rate.
  if (src.wFormatTag != 1 || src.nChannels < 1 || src.nChannels > 2 ||
      src.nSamplesPerSec > 65535) {
    return 0;
  }
  const std::uint32_t c = src.nChannels;
  const std::uint32_t r = src.nSamplesPerSec;
  const std::uint32_t block_align = r <= 11025 ? 256 * c : 256 * c * (r / 11000);
  const std::uint32_t bytes_per_sec = r * c * 4 / 8;

  AdpcmFormat f;
  f.wfx.wFormatTag = 2;
  f.wfx.nChannels = src.nChannels;
  f.wfx.nSamplesPerSec = r;
  f.wfx.nBlockAlign = static_cast<std::uint16_t>(block_align);
  f.wfx.wBitsPerSample = 4;
  f.wSamplesPerBlock = static_cast<std::uint16_t>((block_align - 7 * c) * 8 / (4 * c) + 2);
  f.wfx.nAvgBytesPerSec = bytes_per_sec + 7 * c * (bytes_per_sec / block_align + 1);
  f.cbSize = 32;
  f.wNumCoef = 7;
  for (std::size_t k = 0; k < f.aCoef.size(); ++k) f.aCoef[k] = {adpcm_coef1[k], adpcm_coef2[k]};
  dst = f;
  return 1;
}

std::int16_t adpcm_first_delta(std::int16_t c1, std::int16_t c2, const std::int16_t x[5]) {
  std::int32_t sum = 0;
  for (int i = 2; i < 5; ++i) sum += std::abs(x[i] - predict(x[i - 1], x[i - 2], c1, c2));
  const std::int32_t d = sum / 12;
  return static_cast<std::int16_t>(d < 16 ? 16 : d);
}

}  // namespace sonvix
