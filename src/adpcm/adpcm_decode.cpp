// The ADPCM block decoder, working from the input file's own fmt record.
// Block layout: see adpcm.cpp.
//
// Each block's header and the room it needs are checked once; the codes are
// then decoded by a loop with no bound checks and no calls, the channel
// state in registers. adpcm_step stays the one definition of the arithmetic;
// the step here must give the same samples (see the equality test).
#include <algorithm>
#include <bit>
#include <cstring>

#include "adpcm/adpcm.h"
#include "formats/byte_reader.h"

namespace sonvix {

namespace {

struct Geometry {
  std::uint16_t channels = 0;
  std::uint16_t samples_per_block = 0;
  std::uint16_t pairs = 0;  // pairs both named by wNumCoef and held by the record
};

Geometry geometry(std::span<const std::uint8_t> fmt) {
  ByteReader r(fmt);
  Geometry g;
  r.skip(2);
  g.channels = r.u16le();
  r.seek(ADPCM_SAMPLES_PER_BLOCK_AT);
  g.samples_per_block = r.u16le();
  const std::uint16_t num_coef = r.u16le();
  // Missing fields read as 0, so a record too short for them decodes nothing.
  if (!r.ok()) return Geometry{g.channels, 0, 0};
  g.pairs = static_cast<std::uint16_t>(std::min<std::size_t>(num_coef, r.remaining() / 4));
  return g;
}

std::int16_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// One channel while its codes are decoded. 64-bit throughout: the
// prediction from a file's pairs can leave 32 bits, and on a 64-bit machine
// the wide multiply costs no more than the narrow one.
struct Chain {
  std::int64_t coef1;
  std::int64_t coef2;
  std::int64_t sample1;
  std::int64_t sample2;
  std::int64_t delta;
};

// The code of each 4-bit value times 256, so that code * delta joins the
// unshifted prediction sum: floor(p / 256) + k == floor((p + 256 k) / 256).
constexpr std::array<std::int32_t, 16> code256 = [] {
  std::array<std::int32_t, 16> t{};
  for (int v = 0; v < 16; ++v) t[static_cast<std::size_t>(v)] = (v >= 8 ? v - 16 : v) * 256;
  return t;
}();

constexpr std::array<std::uint64_t, 16> adapt_top = [] {
  std::array<std::uint64_t, 16> t{};
  for (std::size_t v = 0; v < 16; ++v) t[v] = static_cast<std::uint64_t>(adpcm_adapt_table[v]) << 40;
  return t;
}();

inline std::int64_t step(Chain& ch, unsigned v) {
  // The terms known early first: only the newest sample's product and one
  // add lie on the chain from one sample to the next.
  const std::int64_t rest = ch.sample2 * ch.coef2 + code256[v] * ch.delta;
  const std::int64_t sum = ch.sample1 * ch.coef1 + rest;
  // The bounds tested on the sum itself, beside the shift rather than after it.
  std::int64_t s = sum >> 8;
  s = sum >= 32768 * 256 ? 32767 : s;
  s = sum < -32768 * 256 ? -32768 : s;
  // The new delta is bits 8..23 of adapt * delta as a signed 16-bit number,
  // raised to 16 if below. The factor's shift puts those bits at the top of
  // the 64-bit product, so one arithmetic shift both cuts and extends them,
  // and the floor is tested on the product beside that shift.
  const auto top = static_cast<std::int64_t>(adapt_top[v] * static_cast<std::uint64_t>(ch.delta));
  ch.delta = top < std::int64_t{16} << 48 ? 16 : top >> 48;
  ch.sample2 = ch.sample1;
  ch.sample1 = s;
  return s;
}

template <bool EightBit>
inline std::uint8_t* put(std::uint8_t* o, std::int64_t s) {
  if constexpr (EightBit) {
    *o = static_cast<std::uint8_t>((s >> 8) + 128);
    return o + 1;
  } else {
    const auto w = static_cast<std::uint16_t>(s);
    if constexpr (std::endian::native == std::endian::little) {
      // One store a sample: merged with its neighbour's, it would cost shifts.
      std::memcpy(o, &w, 2);
    } else {
      o[0] = static_cast<std::uint8_t>(w);
      o[1] = static_cast<std::uint8_t>(w >> 8);
    }
    return o + 2;
  }
}

// Decodes `frames` frames of codes from `in` to `o`; both must hold them.
template <std::size_t Channels, bool EightBit>
void decode_codes(Chain* ch, const std::uint8_t* in, std::size_t frames, std::uint8_t* o) {
  if constexpr (Channels == 1) {
    Chain a = ch[0];
    for (std::size_t i = 0; i < frames / 2; ++i) {
      const unsigned b = in[i];
      o = put<EightBit>(o, step(a, b >> 4));
      o = put<EightBit>(o, step(a, b & 15u));
    }
    if (frames % 2 != 0) put<EightBit>(o, step(a, in[frames / 2] >> 4));
  } else {
    Chain a = ch[0];
    Chain b = ch[1];
    for (std::size_t i = 0; i < frames; ++i) {
      const unsigned v = in[i];
      o = put<EightBit>(o, step(a, v >> 4));
      o = put<EightBit>(o, step(b, v & 15u));
    }
  }
}

template <std::size_t Channels, bool EightBit>
std::uint32_t decode(const Geometry& g, std::span<const std::uint8_t> fmt,
                     std::span<const std::uint8_t> block, std::span<std::uint8_t> out) {
  constexpr std::size_t frame_bytes = (EightBit ? 1 : 2) * Channels;
  constexpr std::size_t header_bytes = 7 * Channels;
  const std::size_t count = block.size();
  const std::size_t code_frames = g.samples_per_block > 2 ? g.samples_per_block - 2u : 0;

  std::size_t consumed = 0;
  std::size_t written = 0;
  while (count - consumed >= header_bytes) {
    const std::uint8_t* h = block.data() + consumed;
    consumed += header_bytes;
    Chain ch[Channels];
    for (std::size_t c = 0; c < Channels; ++c) {
      const std::uint8_t predictor = h[c];
      // One bad predictor voids the whole call, as a damaged block must not
      // pass for sound.
      if (predictor >= g.pairs) return 0;
      const std::uint8_t* pair = fmt.data() + ADPCM_COEF_AT + 4 * std::size_t{predictor};
      ch[c].coef1 = s16(pair);
      ch[c].coef2 = s16(pair + 2);
      ch[c].delta = s16(h + Channels + 2 * c);
      ch[c].sample1 = s16(h + 3 * Channels + 2 * c);
      ch[c].sample2 = s16(h + 5 * Channels + 2 * c);
    }
    if (out.size() - written < 2 * frame_bytes) return static_cast<std::uint32_t>(written);
    std::uint8_t* o = out.data() + written;
    for (std::size_t c = 0; c < Channels; ++c) o = put<EightBit>(o, ch[c].sample2);
    for (std::size_t c = 0; c < Channels; ++c) o = put<EightBit>(o, ch[c].sample1);
    written += 2 * frame_bytes;

    // Two codes a byte; a stereo frame takes one byte, so the bytes, like the
    // room, can only run out between frames.
    const std::size_t have = (count - consumed) * 2 / Channels;
    const std::size_t room = (out.size() - written) / frame_bytes;
    const std::size_t frames = std::min({code_frames, have, room});
    decode_codes<Channels, EightBit>(ch, block.data() + consumed, frames, out.data() + written);
    consumed += (frames * Channels + 1) / 2;
    written += frames * frame_bytes;
    if (frames < code_frames || consumed >= count) break;
  }
  return static_cast<std::uint32_t>(written);
}

}  // namespace

std::uint32_t adpcm_decode_block(std::span<const std::uint8_t> fmt,
                                 std::span<const std::uint8_t> block, const WaveFormat& pcm,
                                 std::span<std::uint8_t> out) {
  const Geometry g = geometry(fmt);
  const bool eight_bit = pcm.wBitsPerSample == 8;
  if (g.channels == 1) return eight_bit ? decode<1, true>(g, fmt, block, out) : decode<1, false>(g, fmt, block, out);
  if (g.channels == 2) return eight_bit ? decode<2, true>(g, fmt, block, out) : decode<2, false>(g, fmt, block, out);
  return 0;
}

std::uint64_t adpcm_decoded_size(std::uint16_t channels, std::uint16_t samples_per_block,
                                 std::uint16_t bits, std::uint32_t count) {
  if (channels < 1 || channels > ADPCM_MAX_CHANNELS) return 0;
  const std::uint64_t frame_bytes = std::uint64_t{bits == 8 ? 1u : 2u} * channels;
  const std::uint64_t header_bytes = 7u * channels;
  const std::uint64_t codes = samples_per_block > 2 ? std::uint64_t{samples_per_block - 2u} * channels : 0;
  const std::uint64_t code_bytes = (codes + 1) / 2;
  std::uint64_t consumed = 0;
  std::uint64_t frames = 0;
  while (count - consumed >= header_bytes) {
    consumed += header_bytes;
    frames += 2;
    const std::uint64_t left = count - consumed;
    if (left >= code_bytes) {
      consumed += code_bytes;
      frames += codes / channels;
    } else {
      frames += left * 2 / channels;  // two codes a byte
      consumed = count;
    }
    if (consumed >= count) break;
  }
  return frames * frame_bytes;
}

}  // namespace sonvix
