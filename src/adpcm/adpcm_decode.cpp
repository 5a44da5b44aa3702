// The ADPCM block decoder, working from the input file's own fmt record as
// adpcm_parse_input left it. Block layout: see adpcm.cpp.
//
// Each block's header and the room it needs are checked once; the codes are
// then decoded by a loop with no bound checks and no calls, the channel
// state in registers. adpcm_step is the reference: the steps here must give
// the same samples (see the decoder's equality test).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "adpcm/adpcm.h"

namespace sonvix {

namespace {

// The one walk over the blocks of a decoder call, shared with the size the
// call writes. For each block that has a whole header, header(at) is asked
// whether it can be decoded (false voids the whole call); when the room
// holds the block's two header frames, codes(at, frames, written) is given
// the offset of its codes, the number of code frames that both the bytes
// and the room hold, and where its output starts. Returns the bytes written.
template <typename Header, typename Codes>
std::uint64_t walk_blocks(std::uint64_t count, std::size_t channels, std::uint16_t samples_per_block,
                          std::size_t frame_bytes, std::uint64_t room, Header&& header, Codes&& codes) {
  const std::size_t header_bytes = 7 * channels;
  const std::size_t code_frames = samples_per_block > 2 ? samples_per_block - 2u : 0;
  std::uint64_t consumed = 0;
  std::uint64_t written = 0;
  while (count - consumed >= header_bytes) {
    if (!header(consumed)) return 0;
    consumed += header_bytes;
    if (room - written < 2 * frame_bytes) return written;
    written += 2 * frame_bytes;
    // Two codes a byte; a stereo frame takes one byte, so the bytes, like the
    // room, can only run out between frames.
    const std::uint64_t have = (count - consumed) * 2 / channels;
    const std::uint64_t fit = (room - written) / frame_bytes;
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>({code_frames, have, fit}));
    codes(consumed, frames, written);
    consumed += (frames * channels + 1) / 2;
    written += frames * frame_bytes;
    if (frames < code_frames) break;  // the bytes or the room ran out
  }
  return written;
}

std::int16_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// One channel while its codes are decoded, for any pair: 64-bit
// throughout, as the prediction from a file's pairs can leave 32 bits.
struct Wide {
  std::int64_t coef1;
  std::int64_t coef2;
  std::int64_t sample1;
  std::int64_t sample2;
  std::int64_t delta;
};

inline std::int64_t step(Wide& ch, unsigned v) {
  const std::int64_t code = v >= 8 ? static_cast<std::int64_t>(v) - 16 : v;
  const std::int64_t s = std::clamp<std::int64_t>(
      ((ch.sample1 * ch.coef1 + ch.sample2 * ch.coef2) >> 8) + code * ch.delta, -32768, 32767);
  // The new delta keeps only its low 16 bits; below 16 it is raised to 16.
  const auto next = static_cast<std::int16_t>((adpcm_adapt_table[v] * ch.delta) >> 8);
  ch.delta = next < 16 ? 16 : next;
  ch.sample2 = ch.sample1;
  ch.sample1 = s;
  return s;
}

// The same channel with two multiplies a sample rather than four, for a
// delta of 0 or more and |coef1| + |coef2| <= PACKED_COEF_SUM: every block
// the program writes and any sensible file.
//
// Each sample is multiplied once by coefs = coef1 * 2^32 + coef2, the top
// half of the product being sample * coef1 and the low half sample * coef2,
// the term it contributes one step later. The delta is multiplied once by a
// factor for the code that yields both code * delta * 256 and adapt * delta.
// The step adds, modulo 2^64,
//
//   newer                             sample1 * coefs
//   (older << 32)                     sample2 * coef2 * 2^32
//   code * delta * 256 * 2^32
//   BIAS
//
// to (s1*c1 + s2*c2 + 256*code*delta) * 2^32 + s1*c2 + BIAS. As s1*c2 lies
// within 2^30 either way, the low part lies in [0, 2^32), with or without
// the adapt * delta (below 2^25) that one layout adds there, and never
// carries into the sum above it: bits 40 and up are the prediction plus
// code * delta. The sum in brackets runs from -32768 * 63488 - 8 * 32767 *
// 256 = -2^31 + 2048 to below 2^31, so the true total stays within 64
// signed bits; one more and it need not.
//
// The new delta is bits 8..23 of adapt * delta as a signed 16-bit number,
// raised to 16 if below: with those bits at the top of a word, one
// arithmetic shift both cuts and extends them, and the floor is tested on
// the word beside that shift.
//
// The factor comes in two layouts. With adapt * delta in bits 40 and up,
// the delta product is that word as it is, which shortens the delta's
// chain from sample to sample: that chain bounds one channel. Below it,
// adapt * delta joins the sum as part of the low half and the code part
// needs no correction, which saves operations: their count bounds two
// channels decoded side by side.
inline constexpr std::int32_t PACKED_COEF_SUM = 63488;
inline constexpr std::uint64_t BIAS = std::uint64_t{1} << 30;

struct Packed {
  std::uint64_t coefs;  // coef1 * 2^32 + coef2
  std::uint64_t newer;  // sample1 * coefs
  std::uint64_t older;  // sample2 * coefs
  std::uint64_t delta;  // 0..32767, then 16..32767
};

template <bool AdaptOnTop>
constexpr std::uint64_t factor(unsigned v) {
  const std::int64_t code = v >= 8 ? static_cast<std::int64_t>(v) - 16 : static_cast<std::int64_t>(v);
  const auto adapt = static_cast<std::uint64_t>(adpcm_adapt_table[v]);
  // On top, the code goes in as code + 8, so its product stays positive
  // and cannot borrow from adapt * delta.
  if constexpr (AdaptOnTop) return (adapt << 40) + static_cast<std::uint64_t>(code + 8) * 256;
  return (static_cast<std::uint64_t>(code) << 40) + adapt;
}

// The factor for each half of every byte, so the loop needs no shift or mask.
struct ByteFactors {
  std::array<std::uint64_t, 256> high;
  std::array<std::uint64_t, 256> low;
};

template <bool AdaptOnTop>
constexpr ByteFactors by_byte = [] {
  ByteFactors t{};
  for (unsigned b = 0; b < 256; ++b) {
    t.high[b] = factor<AdaptOnTop>(b >> 4);
    t.low[b] = factor<AdaptOnTop>(b & 15u);
  }
  return t;
}();

// The value unchanged, but opaque to the compiler, which would otherwise
// regroup a sum and add its late term first.
inline std::uint64_t settled(std::uint64_t v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
  return v;
}

template <bool AdaptOnTop>
inline std::int64_t step(Packed& ch, std::uint64_t f) {
  const std::uint64_t m = ch.delta * f;
  std::uint64_t rest;
  std::uint64_t top;
  if constexpr (AdaptOnTop) {
    // Less the 8 * 256 * delta that code + 8 added.
    rest = ((ch.older + m - (ch.delta << 11)) << 32) + BIAS;
    top = m;
  } else {
    rest = (ch.older << 32) + m + BIAS;
    top = m << 40;
  }
  // The newest product last: one multiply and one add on the chain from
  // one sample to the next.
  std::int64_t s = static_cast<std::int64_t>(ch.newer + settled(rest)) >> 40;
  // Clipping is rare, and as a branch the clamp stays off that chain.
  if (s != static_cast<std::int16_t>(s)) [[unlikely]] s = s < 0 ? -32768 : 32767;
  ch.older = ch.newer;
  ch.newer = static_cast<std::uint64_t>(s) * ch.coefs;
  const auto t = static_cast<std::int64_t>(top);
  ch.delta = t < std::int64_t{16} << 48 ? 16 : static_cast<std::uint64_t>(t >> 48);
  return s;
}

Packed packed(const Wide& w) {
  const std::uint64_t coefs = (static_cast<std::uint64_t>(w.coef1) << 32) + static_cast<std::uint64_t>(w.coef2);
  return {coefs, static_cast<std::uint64_t>(w.sample1) * coefs, static_cast<std::uint64_t>(w.sample2) * coefs,
          static_cast<std::uint64_t>(w.delta)};
}

bool packs(const Wide& w) {
  return w.delta >= 0 && std::abs(w.coef1) + std::abs(w.coef2) <= PACKED_COEF_SUM;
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

// The channel state and how it takes the codes of a byte.
struct WideCodes {
  using State = Wide;
  static State start(const Wide& w) { return w; }
  static std::int64_t high(State& ch, unsigned b) { return step(ch, b >> 4); }
  static std::int64_t low(State& ch, unsigned b) { return step(ch, b & 15u); }
};

template <bool AdaptOnTop>
struct PackedCodes {
  using State = Packed;
  static State start(const Wide& w) { return packed(w); }
  static std::int64_t high(State& ch, unsigned b) { return step<AdaptOnTop>(ch, by_byte<AdaptOnTop>.high[b]); }
  static std::int64_t low(State& ch, unsigned b) { return step<AdaptOnTop>(ch, by_byte<AdaptOnTop>.low[b]); }
};

// Decodes `frames` frames of codes from `in` to `o`; both must hold them.
// Out of line, so that the loop has the registers to itself: once a block.
template <std::size_t Channels, bool EightBit, typename Codes>
__attribute__((noinline)) void decode_codes(const Wide* ch, const std::uint8_t* in, std::size_t frames, std::uint8_t* o) {
  typename Codes::State a = Codes::start(ch[0]);
  if constexpr (Channels == 1) {
    for (std::size_t i = 0; i < frames / 2; ++i) {
      o = put<EightBit>(o, Codes::high(a, in[i]));
      o = put<EightBit>(o, Codes::low(a, in[i]));
    }
    if (frames % 2 != 0) put<EightBit>(o, Codes::high(a, in[frames / 2]));
  } else {
    typename Codes::State b = Codes::start(ch[1]);
    // Two frames a turn, so each channel's two latest values trade places
    // without a move.
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2) {
      o = put<EightBit>(o, Codes::high(a, in[i]));
      o = put<EightBit>(o, Codes::low(b, in[i]));
      o = put<EightBit>(o, Codes::high(a, in[i + 1]));
      o = put<EightBit>(o, Codes::low(b, in[i + 1]));
    }
    if (i < frames) {
      o = put<EightBit>(o, Codes::high(a, in[i]));
      put<EightBit>(o, Codes::low(b, in[i]));
    }
  }
}

template <std::size_t Channels, bool EightBit>
void decode_codes(const Wide* ch, const std::uint8_t* in, std::size_t frames, std::uint8_t* o) {
  if (packs(ch[0]) && packs(ch[Channels - 1])) {
    decode_codes<Channels, EightBit, PackedCodes<Channels == 1>>(ch, in, frames, o);
  } else {
    decode_codes<Channels, EightBit, WideCodes>(ch, in, frames, o);
  }
}

template <std::size_t Channels, bool EightBit>
std::uint32_t decode(const AdpcmInput& rec, std::span<const std::uint8_t> block,
                     std::span<std::uint8_t> out) {
  constexpr std::size_t frame_bytes = (EightBit ? 1 : 2) * Channels;
  Wide ch[Channels];
  const auto header = [&](std::uint64_t at) {
    const std::uint8_t* h = block.data() + at;
    for (std::size_t c = 0; c < Channels; ++c) {
      // One bad predictor voids the whole call, as a damaged block must not
      // pass for sound.
      if (h[c] >= rec.pairs) return false;
      const AdpcmCoef& pair = rec.coef[h[c]];
      ch[c].coef1 = pair.iCoef1;
      ch[c].coef2 = pair.iCoef2;
      ch[c].delta = s16(h + Channels + 2 * c);
      ch[c].sample1 = s16(h + 3 * Channels + 2 * c);
      ch[c].sample2 = s16(h + 5 * Channels + 2 * c);
    }
    return true;
  };
  const auto codes = [&](std::uint64_t at, std::size_t frames, std::uint64_t written) {
    std::uint8_t* o = out.data() + written - 2 * frame_bytes;
    for (std::size_t c = 0; c < Channels; ++c) o = put<EightBit>(o, ch[c].sample2);
    for (std::size_t c = 0; c < Channels; ++c) o = put<EightBit>(o, ch[c].sample1);
    decode_codes<Channels, EightBit>(ch, block.data() + at, frames, o);
  };
  return static_cast<std::uint32_t>(
      walk_blocks(block.size(), Channels, rec.samples_per_block, frame_bytes, out.size(), header, codes));
}

}  // namespace

std::uint32_t adpcm_decode_block(const AdpcmInput& rec, std::span<const std::uint8_t> block,
                                 std::uint16_t bits, std::span<std::uint8_t> out) {
  const bool eight_bit = bits == 8;
  if (rec.channels == 1) return eight_bit ? decode<1, true>(rec, block, out) : decode<1, false>(rec, block, out);
  if (rec.channels == 2) return eight_bit ? decode<2, true>(rec, block, out) : decode<2, false>(rec, block, out);
  return 0;
}

std::uint64_t adpcm_decoded_size(std::uint16_t channels, std::uint16_t samples_per_block,
                                 std::uint16_t bits, std::uint32_t count) {
  if (channels < 1 || channels > ADPCM_MAX_CHANNELS) return 0;
  const std::size_t frame_bytes = std::size_t{bits == 8 ? 1u : 2u} * channels;
  return walk_blocks(
      count, channels, samples_per_block, frame_bytes, UINT64_MAX, [](std::uint64_t) { return true; },
      [](std::uint64_t, std::size_t, std::uint64_t) {});
}

}  // namespace sonvix
