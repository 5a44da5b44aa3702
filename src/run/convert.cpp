#include "run/convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/cpu.h"
#include "common/g711.h"
#include "run/convert_avx2.h"
#include "run/convert_stored.h"

namespace sonvix {

// G.711 mu-law expansion at 16-bit scale, the reference of the expansion:
// for a byte u, v = ~u, t = ((v & 0x0F) * 8 + 132) << ((v & 0x70) >> 4),
// value = 132 - t when bit 7 of v is set, else t - 132. The fast path
// (convert_avx2.cpp) computes that formula 16 bytes at a time.
const std::int16_t ulaw_table[256] = {
    -32124, -31100, -30076, -29052, -28028, -27004, -25980, -24956,
    -23932, -22908, -21884, -20860, -19836, -18812, -17788, -16764,
    -15996, -15484, -14972, -14460, -13948, -13436, -12924, -12412,
    -11900, -11388, -10876, -10364, -9852, -9340, -8828, -8316,
    -7932, -7676, -7420, -7164, -6908, -6652, -6396, -6140,
    -5884, -5628, -5372, -5116, -4860, -4604, -4348, -4092,
    -3900, -3772, -3644, -3516, -3388, -3260, -3132, -3004,
    -2876, -2748, -2620, -2492, -2364, -2236, -2108, -1980,
    -1884, -1820, -1756, -1692, -1628, -1564, -1500, -1436,
    -1372, -1308, -1244, -1180, -1116, -1052, -988, -924,
    -876, -844, -812, -780, -748, -716, -684, -652,
    -620, -588, -556, -524, -492, -460, -428, -396,
    -372, -356, -340, -324, -308, -292, -276, -260,
    -244, -228, -212, -196, -180, -164, -148, -132,
    -120, -112, -104, -96, -88, -80, -72, -64,
    -56, -48, -40, -32, -24, -16, -8, 0,
    32124, 31100, 30076, 29052, 28028, 27004, 25980, 24956,
    23932, 22908, 21884, 20860, 19836, 18812, 17788, 16764,
    15996, 15484, 14972, 14460, 13948, 13436, 12924, 12412,
    11900, 11388, 10876, 10364, 9852, 9340, 8828, 8316,
    7932, 7676, 7420, 7164, 6908, 6652, 6396, 6140,
    5884, 5628, 5372, 5116, 4860, 4604, 4348, 4092,
    3900, 3772, 3644, 3516, 3388, 3260, 3132, 3004,
    2876, 2748, 2620, 2492, 2364, 2236, 2108, 1980,
    1884, 1820, 1756, 1692, 1628, 1564, 1500, 1436,
    1372, 1308, 1244, 1180, 1116, 1052, 988, 924,
    876, 844, 812, 780, 748, 716, 684, 652,
    620, 588, 556, 524, 492, 460, 428, 396,
    372, 356, 340, 324, 308, 292, 276, 260,
    244, 228, 212, 196, 180, 164, 148, 132,
    120, 112, 104, 96, 88, 80, 72, 64,
    56, 48, 40, 32, 24, 16, 8, 0,
};

namespace {

constexpr std::array<std::int16_t, 256> make_alaw_table() {
  std::array<std::int16_t, 256> t{};
  for (unsigned u = 0; u < 256; ++u) t[u] = alaw_value(u);
  return t;
}

}  // namespace

const std::array<std::int16_t, 256> alaw_table = make_alaw_table();

namespace {

// A table look-up per byte, from the end backwards, so no byte is
// overwritten before it is read.
void expand_table(const std::int16_t* table, std::uint8_t* p, std::size_t from, std::size_t count) {
  for (std::size_t i = count; i-- > from;) {
    auto v = static_cast<std::uint16_t>(table[p[i]]);
    p[2 * i] = static_cast<std::uint8_t>(v);
    p[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

}  // namespace

std::size_t ulaw_expand(std::span<std::uint8_t> buf, std::size_t count) {
  std::uint8_t* p = buf.data();
  std::size_t from = 0;
#if SONVIX_AVX2_PATHS
  if (cpu_has_avx2()) from = count - count % 16;
#endif
  // The bytes after the last whole block of 16 first, then the blocks, all
  // from the end backwards.
  expand_table(ulaw_table, p, from, count);
#if SONVIX_AVX2_PATHS
  if (from != 0) ulaw_expand_avx2(p, from / 16);
#endif
  return 2 * count;
}

std::size_t alaw_expand_reference(std::span<std::uint8_t> buf, std::size_t count) {
  expand_table(alaw_table.data(), buf.data(), 0, count);
  return 2 * count;
}

std::size_t narrow_to_16_reference(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                                   bool big_endian) {
  // Each result lands at or before the sample it comes from, and both of
  // its bytes are read before either is stored.
  std::uint8_t* p = buf.data();
  const std::size_t high = big_endian ? 0 : bytes - 1;
  const std::size_t low = big_endian ? 1 : bytes - 2;
  const std::size_t n = count / bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t hi = p[i * bytes + high];
    const std::uint8_t lo = p[i * bytes + low];
    p[2 * i] = lo;
    p[2 * i + 1] = hi;
  }
  return 2 * n;
}

std::int16_t float_sample(double value) {
  const double scaled = value * 32768.0;
  if (scaled != scaled) return 0;  // not a number
  if (scaled <= -32768.0) return -32768;
  if (scaled >= 32767.0) return 32767;
  return static_cast<std::int16_t>(std::round(scaled));
}

std::size_t float_to_16_reference(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                                  bool big_endian) {
  std::uint8_t* p = buf.data();
  const std::size_t n = count / bytes;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < bytes; ++b) {
      const std::size_t at = big_endian ? b : bytes - 1 - b;
      bits = (bits << 8) | p[i * bytes + at];
    }
    const double value = bytes == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                                     : std::bit_cast<double>(bits);
    const auto v = static_cast<std::uint16_t>(float_sample(value));
    p[2 * i] = static_cast<std::uint8_t>(v);
    p[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return 2 * n;
}

std::size_t decode_stored_reference(std::span<std::uint8_t> buf, std::size_t count, const SampleFormat& f) {
  if (f.companding == Companding::alaw) return alaw_expand_reference(buf, count);
  if (f.companding == Companding::ulaw) return ulaw_expand(buf, count);
  if (f.is_float) return float_to_16_reference(buf, count, f.bytes, f.big_endian);
  if (f.bytes > 2) return narrow_to_16_reference(buf, count, f.bytes, f.big_endian);
  return count;
}

// The fixed-width steps, chosen once a call by the form; a width no reader
// gives goes the plain way.
std::size_t decode_stored(std::span<std::uint8_t> buf, std::size_t count, const SampleFormat& f) {
  if (const StoredStep step = stored_step(f)) return step(buf.data(), count);
  return decode_stored_reference(buf, count, f);
}

std::size_t alaw_expand(std::span<std::uint8_t> buf, std::size_t count) {
  return decode_stored(buf, count, alaw_format());
}

std::size_t narrow_to_16(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                         bool big_endian) {
  return decode_stored(buf, count, linear_format(static_cast<std::uint8_t>(bytes), big_endian));
}

std::size_t float_to_16(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                        bool big_endian) {
  return decode_stored(buf, count, float_format(static_cast<std::uint8_t>(bytes), big_endian));
}

namespace {

// The steps that shrink the data write each result at or before the bytes
// it came from. Working through a local chunk of whole words makes that
// plain to the compiler, which then uses vector instructions; the tail is
// done one unit at a time.
constexpr std::size_t CHUNK = 64;

// A 16-bit little-endian word as loaded from memory.
std::uint16_t le16(std::uint16_t w) {
  if constexpr (std::endian::native == std::endian::little) return w;
  return static_cast<std::uint16_t>((w << 8) | (w >> 8));
}

// Each unit of `per` input words of type In becomes one Out.
template <typename In, typename Out, std::size_t per, typename Op>
std::size_t shrink(std::span<std::uint8_t> buf, std::size_t count, Op op) {
  constexpr std::size_t unit = per * sizeof(In);
  constexpr std::size_t per_chunk = CHUNK / unit;
  const std::size_t units = count / unit;
  std::uint8_t* p = buf.data();
  std::size_t u = 0;
  for (; u + per_chunk <= units; u += per_chunk) {
    In in[CHUNK / sizeof(In)];
    Out out[per_chunk];
    std::memcpy(in, p + u * unit, CHUNK);
    for (std::size_t j = 0; j < per_chunk; ++j) out[j] = op(in + j * per);
    std::memcpy(p + u * sizeof(Out), out, sizeof out);
  }
  for (; u < units; ++u) {
    In in[per];
    std::memcpy(in, p + u * unit, unit);
    const Out out = op(in);
    std::memcpy(p + u * sizeof(Out), &out, sizeof out);
  }
  return units * sizeof(Out);
}

}  // namespace

std::size_t narrow_16be(std::span<std::uint8_t> buf, std::size_t count) {
  // The first byte in memory of each sample.
  return shrink<std::uint16_t, std::uint8_t, 1>(
      buf, count, [](const std::uint16_t* w) { return static_cast<std::uint8_t>(le16(w[0])); });
}

std::size_t swap_16(std::span<std::uint8_t> buf, std::size_t count) {
  std::uint8_t* p = buf.data();
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    std::uint16_t v;
    std::memcpy(&v, p + i, 2);
    v = static_cast<std::uint16_t>((v << 8) | (v >> 8));
    std::memcpy(p + i, &v, 2);
  }
  return count;
}

std::size_t narrow_16le(std::span<std::uint8_t> buf, std::size_t count) {
  // The second byte in memory of each sample.
  return shrink<std::uint16_t, std::uint8_t, 1>(
      buf, count, [](const std::uint16_t* w) { return static_cast<std::uint8_t>(le16(w[0]) >> 8); });
}

std::size_t unsigned_to_signed_16(std::span<std::uint8_t> buf, std::size_t count) {
  // Whole words: the same bits as flipping bit 7 of every odd byte, in a
  // form the vectoriser takes.
  constexpr auto high_bit =
      static_cast<std::uint16_t>(std::endian::native == std::endian::little ? 0x8000 : 0x0080);
  std::uint8_t* p = buf.data();
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    std::uint16_t v;
    std::memcpy(&v, p + i, 2);
    v ^= high_bit;
    std::memcpy(p + i, &v, 2);
  }
  return count;
}

std::size_t signed_to_unsigned_8(std::span<std::uint8_t> buf, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) buf[i] ^= 0x80;
  return count;
}

std::size_t mix_16(std::span<std::uint8_t> buf, std::size_t count) {
  return shrink<std::uint16_t, std::uint16_t, 2>(buf, count, [](const std::uint16_t* w) {
    const auto a = static_cast<std::int16_t>(le16(w[0]));
    const auto b = static_cast<std::int16_t>(le16(w[1]));
    // Arithmetic shift: the floor of half the sum, which always fits 16 bits.
    return le16(static_cast<std::uint16_t>((std::int32_t{a} + b) >> 1));
  });
}

std::size_t mix_8(std::span<std::uint8_t> buf, std::size_t count) {
  return shrink<std::uint8_t, std::uint8_t, 2>(buf, count, [](const std::uint8_t* in) {
    return static_cast<std::uint8_t>((in[0] + in[1]) >> 1);
  });
}

namespace {

// Beyond full scale by more than the rounding: x * 32768 at least 32768.5
// away from 0, that is |x| at least 1 + 2^-16 (+1.0 itself, which becomes
// 32767 as every writer's full scale does, is not counted). Told by the
// bits, in a loop the compiler makes vector code of: with the sign bit
// cleared, a float's bits order as its size does, and the range from the
// threshold to infinity leaves NaN out, as a comparison of NaN would.
template <typename Real, typename Word>
std::uint64_t clipped_of(const std::uint8_t* p, std::size_t n, bool swap) {
  constexpr Word magnitude = ~Word{0} >> 1;
  constexpr Word threshold = std::bit_cast<Word>(Real(1) + Real(1) / Real(65536));
  constexpr Word infinity = std::bit_cast<Word>(std::numeric_limits<Real>::infinity());
  Word clipped = 0;  // in the samples' width, for full vectors: n is a pass's
  for (std::size_t i = 0; i < n; ++i) {
    Word w;
    std::memcpy(&w, p + i * sizeof(Word), sizeof w);
    if (swap) {
      if constexpr (sizeof(Word) == 4) w = __builtin_bswap32(w);
      if constexpr (sizeof(Word) == 8) w = __builtin_bswap64(w);
    }
    clipped += static_cast<Word>((w & magnitude) - threshold <= infinity - threshold);
  }
  return clipped;
}

}  // namespace

std::uint64_t count_clipped(const std::uint8_t* p, std::size_t count, const SampleFormat& f) {
  if (!f.is_float) return 0;
  const bool swap = f.big_endian != (std::endian::native == std::endian::big);
  if (f.bytes == 4) return clipped_of<float, std::uint32_t>(p, count / 4, swap);
  if (f.bytes == 8) return clipped_of<double, std::uint64_t>(p, count / 8, swap);
  return 0;
}

}  // namespace sonvix
