// The streaming ADPCM encoder: PCM frames are gathered into work_buf until a
// block is full; each block is coded with the best of the seven coefficient
// pairs per channel. Block layout: see adpcm.cpp.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONVIX_HAVE_AVX2_PATH 1
#endif

#include "adpcm/adpcm.h"
#include "common/byte_writer.h"

namespace sonvix {

namespace {

constexpr std::size_t NUM_PAIRS = 7;
constexpr std::size_t FIRST_FRAMES = 5;
// The largest block adpcm_build_format makes: 2560 bytes, 2548 frames.
constexpr std::size_t MAX_FRAMES = 2560;
constexpr std::size_t LANES = 8;

// Set by tests, so the portable trials run on processors with AVX2 too.
bool portable_only = false;

std::int16_t sample_at(const AdpcmEncoderState& s, const std::uint8_t* frames, std::uint32_t frame,
                       std::size_t channel) {
  const std::uint8_t* p = frames + std::size_t{frame} * s.frame_bytes;
  if (s.bits == 8) return static_cast<std::int16_t>((p[channel] - 128) * 256);
  p += 2 * channel;
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// One channel's samples of `frames` frames.
void channel_samples(const AdpcmEncoderState& s, const std::uint8_t* in, std::uint32_t frames,
                     std::size_t channel, std::int16_t* x) {
  if (s.bits == 16 && std::endian::native == std::endian::little) {
    if (s.channels == 1) {
      std::memcpy(x, in, std::size_t{frames} * 2);
      return;
    }
    for (std::uint32_t f = 0; f < frames; ++f) std::memcpy(x + f, in + 4 * f + 2 * channel, 2);
    return;
  }
  for (std::uint32_t f = 0; f < frames; ++f) x[f] = sample_at(s, in, f, channel);
}

// The seven trials of one channel. Their chains do not depend on each
// other, so they run side by side, one to a vector lane (the eighth lane
// repeats the first and is ignored); each trial keeps its codes, so the
// winner's are written without coding again.
struct Trials {
  std::int32_t s1[NUM_PAIRS];
  std::int32_t s2[NUM_PAIRS];
  std::int32_t delta[NUM_PAIRS];
  std::int32_t c1[NUM_PAIRS];
  std::int32_t c2[NUM_PAIRS];
  std::uint32_t err[NUM_PAIRS];
  std::int16_t start_delta[NUM_PAIRS];
};

// The codes of two chains (two mono blocks, or the two channels of a
// stereo block), every lane's code in the low four bits of a byte (the rest
// is don't-care), two frames to a 32-byte group from the third frame on. A
// group's first half holds lanes 0-3, its second half lanes 4-7; each half
// is frame, then chain, then lane: the order in which the vector code
// gathers them, one store per group.
struct PairCodes {
  static constexpr std::size_t GROUPS = (MAX_FRAMES - 2 + 1) / 2;
  alignas(32) std::uint8_t bytes[GROUPS * 32];

  // The first frame's code of `lane` in `chain` within group 0; the next
  // frame's is 8 bytes on, the next group's 32.
  static std::size_t base(std::size_t chain, std::size_t lane) {
    return lane / 4 * 16 + chain * 4 + lane % 4;
  }
  static std::size_t offset(std::uint32_t frame, std::size_t chain, std::size_t lane) {
    const std::uint32_t i = frame - 2;
    return std::size_t{i / 2} * 32 + i % 2 * 8 + base(chain, lane);
  }
  std::uint8_t at(std::uint32_t frame, std::size_t chain, std::size_t lane) const {
    return static_cast<std::uint8_t>(bytes[offset(frame, chain, lane)] & 15);
  }
};

// One or two chains for the trials, over the same frames and pairs: their
// states in, their errors out.
struct Pair {
  std::size_t chains;
  Trials* t[2];
  const std::int16_t* x[2];  // each chain's samples, frame by frame
  PairCodes* codes;
};

typedef std::int32_t Vi __attribute__((vector_size(32)));
typedef std::uint32_t Vu __attribute__((vector_size(32)));
typedef std::int8_t Vb __attribute__((vector_size(8)));

// The vectors never cross a call: everything below is inlined.
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define SONVIX_INLINE __attribute__((always_inline)) inline

SONVIX_INLINE Vi splat(std::int32_t v) { return Vi{v, v, v, v, v, v, v, v}; }
SONVIX_INLINE Vi lanes(const std::int32_t (&a)[NUM_PAIRS]) {
  return Vi{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[0]};
}
// b where the mask is set, else c.
SONVIX_INLINE Vi select(const Vi& mask, const Vi& b, const Vi& c) {
  return (b & mask) | (c & ~mask);
}

// The portable trials, in plain vector arithmetic (two SSE2 halves on a
// processor without AVX2): exactly as adpcm_step and the division by delta
// would do it. The code comes from comparisons: (x - p) / delta truncated
// toward zero and limited to -8..7. delta is 1..32767, so every multiple
// below fits 32 bits, and pairs inside ±16384 keep the prediction's sum
// below 2^31 (other pairs take run_trials_wide).
template <std::size_t N>
SONVIX_INLINE void portable_steps(const Pair& pair, std::uint32_t frames) {
  Vi s1[N], s2[N], delta[N];
  Vu err[N];
  for (std::size_t n = 0; n < N; ++n) {
    s1[n] = lanes(pair.t[n]->s1);
    s2[n] = lanes(pair.t[n]->s2);
    delta[n] = lanes(pair.t[n]->delta);
    err[n] = Vu{};
  }
  const Vi c1 = lanes(pair.t[0]->c1), c2 = lanes(pair.t[0]->c2);
  const Vi one = splat(1), two = splat(2), four = splat(4), seven = splat(7), fifteen = splat(15);
  const Vi lo = splat(-32768), hi = splat(32767), floor16 = splat(16);
  for (std::uint32_t f = 2; f < frames; ++f) {
#pragma GCC unroll 2
    for (std::size_t n = 0; n < N; ++n) {
      const Vi xv = splat(pair.x[n][f]);
      const Vi p = (s1[n] * c1 + s2[n] * c2) >> 8;
      const Vi diff = xv - p;
      const Vi neg = diff >> 31;  // all ones for a negative difference
      Vi a = (diff ^ neg) - neg;
      const Vi d = delta[n];
      const Vi d4 = d << 2, d2 = d << 1;
      Vi m = a >= d4;
      Vi q = m & four;
      a -= m & d4;
      m = a >= d2;
      q |= m & two;
      a -= m & d2;
      m = a >= d;
      q |= m & one;
      a -= m & d;
      // q is min(|diff| / delta, 7); only the negative side reaches 8.
      q += neg & (q == seven) & (a >= d) & one;
      const Vi code = (q ^ neg) - neg;
      Vi v = p + code * d;
      v = select(v < lo, lo, v);
      v = select(v > hi, hi, v);
      const Vi e = v - xv;
      const Vi en = e >> 31;
      const Vu ae = (Vu)((e ^ en) - en);
      err[n] += (ae * ae) >> 7;
      // The adaptation factor of the code depends on its magnitude q alone:
      // 230 up to 3, then 307, 409, 512, 614 and 768.
      const Vi factor = splat(230) + ((q >= four) & splat(77)) + ((q >= splat(5)) & splat(102)) +
                        ((q >= splat(6)) & splat(103)) + ((q >= seven) & splat(102)) +
                        ((q >= splat(8)) & splat(154));
      // The new delta keeps its low 16 bits, signed, and is at least 16.
      Vi next = (factor * d) >> 8;
      next = (next << 16) >> 16;
      delta[n] = select(next < floor16, floor16, next);
      s2[n] = s1[n];
      s1[n] = v;
      const Vb nibbles = __builtin_convertvector(code & fifteen, Vb);
      std::uint8_t* g = pair.codes->bytes + PairCodes::offset(f, n, 0);
      std::memcpy(g, &nibbles, 4);
      std::memcpy(g + 16, reinterpret_cast<const std::uint8_t*>(&nibbles) + 4, 4);
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t k = 0; k < NUM_PAIRS; ++k) pair.t[n]->err[k] = err[n][k];
  }
}

void run_trials_portable(const Pair& pair, std::uint32_t frames) {
  if (pair.chains == 2) {
    portable_steps<2>(pair, frames);
  } else {
    portable_steps<1>(pair, frames);
  }
}

#ifdef SONVIX_HAVE_AVX2_PATH

#define SONVIX_AVX2 __attribute__((target("avx2")))
#define SONVIX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The AVX2 trials work on 256 times the samples. Then the prediction's
// floor is a mask, not a shift, and the low byte of |diff| is free to count
// the code while the three compare-and-subtract stages divide by delta:
// each stage takes away 256*k*delta - k, so it adds k to the low byte. What
// is left, 256 * remainder + q, gives the reconstruction without a multiply
// (x minus or plus the remainder), the code (its low byte, signed) and the
// adaptation factor (a table look-up by the low byte).
//
// Two chains run together and share their 16-bit values: the saturating
// pack of both chains' reconstructions is their clamp, one unpack of the
// last two packs is each chain's (sample1, sample2) pairs for the
// prediction's multiply-add, and one pair of 16-bit multiplies squares both
// chains' errors.
//
// On the processors this was tuned on, 256-bit operations run as two
// halves: every operation counts, memory operands too, so the constants
// are few and shuffles (a pipe of their own) do what they can.

// Both 128-bit halves of a pshufb mask or table are the same; Z is a zero byte.
constexpr char Z = static_cast<char>(0x80);
#define SONVIX_DWORDS(b0, b1, b2, b3)                                                    \
  b0, b1, b2, b3, (b0) | 4, (b1) | 4, (b2) | 4, (b3) | 4, (b0) | 8, (b1) | 8, (b2) | 8, \
      (b3) | 8, (b0) | 12, (b1) | 12, (b2) | 12, (b3) | 12
#define SONVIX_HALVES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

// The adaptation factor of q = 0..7: its low bytes, then its high bytes.
#define SONVIX_FACTOR_BYTES                                                                   \
  static_cast<char>(0xE6), static_cast<char>(0xE6), static_cast<char>(0xE6),                  \
      static_cast<char>(0xE6), 0x33, static_cast<char>(0x99), 0x00, 0x66, 0, 0, 0, 0, 1, 1, 2, 2

struct Avx2Consts {
  __m256i coef;      // per lane: c1 in the low 16 bits, c2 in the high
  __m256i floor256;  // clears the low byte: 256 * floor(sum / 256)
  __m256i one;
  __m256i bytes12;   // bytes 1 and 2 of each lane to its high 16 bits
  __m256i q_twice;   // the low byte of each lane to its bytes 2 and 3
  __m256i q_high;    // + 8 on byte 3: the high bytes' half of the table
  __m256i factor;
  __m256i factor8;   // the factor of q = 8, in the high 16 bits
  __m256i delta16;   // 16 in the high 16 bits
  __m256i code_low;  // each lane's low byte to the first lane's place
  __m256i x_words;   // a frame's x from its 256 x: chain 0's four times, then chain 1's
};

// Two chains' trials while the frames go by.
struct Avx2Pair {
  // The last two reconstructions, clamped to 16 bits: per 128-bit half,
  // four words of the first chain, then four of the second.
  __m256i v1, v2;
  // 65536 delta (16..32767): the high 16 bits of a lane, so that
  // delta >> 8 is 256 delta, and the factor in the high 16 bits of a lane
  // multiplies it with one multiply-add.
  __m256i delta[2];
  __m256i err[2];
  __m256i codes;     // the code group being filled
};

// The samples of one frame as the trials read them.
struct alignas(16) FrameX {
  std::int32_t x[2][2];  // per chain: 256 x and 256 x + 128
};

SONVIX_AVX2_INLINE __m256i blend_sign(__m256i a, __m256i b, __m256i sign) {
  // In asm: the compiler would widen the sign bit to a full mask first.
  __m256i r;
  __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(sign));
  return r;
}

// One frame of one chain: returns 256 x - 256 p (its sign is the
// difference's) and sets v to the unclamped reconstruction. The codes go
// into the group `shift` bytes at a time: 4 when both chains take turns, 8
// (the second dword empty) for a lone chain.
template <int shift>
SONVIX_AVX2_INLINE __m256i avx2_chain_step(__m256i s, __m256i& delta, __m256i& codes,
                                           const std::int32_t* xf, const Avx2Consts& k,
                                           __m256i& v) {
  const __m256i x = _mm256_set1_epi32(xf[0]);
  // The stages' steps 256 k delta - k. Opaque, so that the compiler does
  // not rebuild a - t1 as a + (1 - 256 delta), one more operation.
  __m256i t1 = _mm256_sub_epi32(_mm256_srli_epi32(delta, 8), k.one);
  __asm__("" : "+x"(t1));
  const __m256i t2 = _mm256_slli_epi32(t1, 1);
  const __m256i t4 = _mm256_slli_epi32(t1, 2);
  const __m256i p = _mm256_and_si256(_mm256_madd_epi16(s, k.coef), k.floor256);
  const __m256i diff = _mm256_sub_epi32(x, p);
  // Unsigned minimum: a stage that overshoots wraps to a huge value.
  __m256i a = _mm256_sign_epi32(diff, diff);
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t4));
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t2));
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t1));
  // A fourth stage for the negative side alone, which reaches -8; its sign
  // bit marks the lanes that took it.
  const __m256i a8 = _mm256_sub_epi32(a, t1);
  const __m256i eight = _mm256_andnot_si256(a8, diff);
  const __m256i code = _mm256_sign_epi32(blend_sign(a, a8, eight), diff);
  // 256 v + 128 - code's low byte (at most 8 either way): no borrow from v.
  v = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(xf[1]), code), 8);
  const __m256i ctrl = _mm256_or_si256(_mm256_shuffle_epi8(a, k.q_twice), k.q_high);
  const __m256i factor = blend_sign(_mm256_shuffle_epi8(k.factor, ctrl), k.factor8, eight);
  // The new delta: bytes 1 and 2 of factor * delta, signed, at least 16.
  const __m256i prod = _mm256_madd_epi16(factor, delta);
  delta = _mm256_max_epi16(_mm256_shuffle_epi8(prod, k.bytes12), k.delta16);
  codes = _mm256_alignr_epi8(_mm256_shuffle_epi8(code, k.code_low), codes, shift);
  return diff;
}

// One frame of both chains, or of a lone one (N = 1: the second chain's
// words repeat the first's).
template <std::size_t N>
SONVIX_AVX2_INLINE void avx2_pair_step(Avx2Pair& s, const FrameX& fx, const Avx2Consts& k) {
  __m256i v0, v1;
  const __m256i d0 = avx2_chain_step<N == 2 ? 4 : 8>(_mm256_unpacklo_epi16(s.v1, s.v2),
                                                    s.delta[0], s.codes, fx.x[0], k, v0);
  __m256i d1 = d0;
  if (N == 2) {
    d1 = avx2_chain_step<4>(_mm256_unpackhi_epi16(s.v1, s.v2), s.delta[1], s.codes, fx.x[1], k,
                            v1);
  } else {
    v1 = v0;
  }
  s.v2 = s.v1;
  s.v1 = _mm256_packs_epi32(v0, v1);
  // |v - x| in 16 bits unsigned: v - x has the sign opposite to the
  // difference's, or is 0.
  const __m256i x16 = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(fx.x))),
      k.x_words);
  const __m256i u = _mm256_sign_epi16(_mm256_sub_epi16(x16, s.v1), _mm256_packs_epi32(d0, d1));
  const __m256i lo = _mm256_mullo_epi16(u, u), hi = _mm256_mulhi_epu16(u, u);
  s.err[0] = _mm256_add_epi32(s.err[0], _mm256_srli_epi32(_mm256_unpacklo_epi16(lo, hi), 7));
  if (N == 2) {
    s.err[1] = _mm256_add_epi32(s.err[1], _mm256_srli_epi32(_mm256_unpackhi_epi16(lo, hi), 7));
  }
}

SONVIX_AVX2_INLINE __m256i avx2_lanes(const std::int32_t (&a)[NUM_PAIRS]) {
  return _mm256_setr_epi32(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[0]);
}

SONVIX_AVX2_INLINE __m256i avx2_words(const std::int32_t (&lo)[NUM_PAIRS],
                                      const std::int32_t (&hi)[NUM_PAIRS]) {
  std::int32_t w[NUM_PAIRS];
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    w[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(lo[k]) & 0xFFFF) |
                                     (static_cast<std::uint32_t>(hi[k]) << 16));
  }
  return avx2_lanes(w);
}

// Both chains' samples, frame by frame, as the trials read them.
SONVIX_AVX2_INLINE void avx2_frames(const std::int16_t* x0, const std::int16_t* x1,
                                    std::uint32_t frames, FrameX* out) {
  std::uint32_t f = 0;
  const __m256i mid = _mm256_set1_epi32(128);
  for (; f + 8 <= frames; f += 8) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + f));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + f));
    const __m256i a = _mm256_slli_epi32(_mm256_cvtepi16_epi32(w0), 8);
    const __m256i b = _mm256_slli_epi32(_mm256_cvtepi16_epi32(w1), 8);
    const __m256i am = _mm256_add_epi32(a, mid), bm = _mm256_add_epi32(b, mid);
    const __m256i lo_a = _mm256_unpacklo_epi32(a, am), lo_b = _mm256_unpacklo_epi32(b, bm);
    const __m256i hi_a = _mm256_unpackhi_epi32(a, am), hi_b = _mm256_unpackhi_epi32(b, bm);
    // Frames 0 and 4, 1 and 5, 2 and 6, 3 and 7 in the two halves.
    const __m256i r0 = _mm256_unpacklo_epi64(lo_a, lo_b), r1 = _mm256_unpackhi_epi64(lo_a, lo_b);
    const __m256i r2 = _mm256_unpacklo_epi64(hi_a, hi_b), r3 = _mm256_unpackhi_epi64(hi_a, hi_b);
    const __m128i r[8] = {_mm256_castsi256_si128(r0),      _mm256_castsi256_si128(r1),
                          _mm256_castsi256_si128(r2),      _mm256_castsi256_si128(r3),
                          _mm256_extracti128_si256(r0, 1), _mm256_extracti128_si256(r1, 1),
                          _mm256_extracti128_si256(r2, 1), _mm256_extracti128_si256(r3, 1)};
#pragma GCC unroll 8
    for (std::uint32_t j = 0; j < 8; ++j) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out[f + j].x), r[j]);
    }
  }
  for (; f < frames; ++f) {
    for (std::size_t n = 0; n < 2; ++n) {
      const std::int16_t v = (n == 0 ? x0 : x1)[f];
      out[f].x[n][0] = v * 256;
      out[f].x[n][1] = v * 256 + 128;
    }
  }
}

template <std::size_t N>
SONVIX_AVX2_INLINE void avx2_trials(const Pair& pair, std::uint32_t frames) {
  Trials* const* t = pair.t;
  Avx2Consts k;
  k.coef = avx2_words(t[0]->c1, t[0]->c2);
  k.floor256 = _mm256_set1_epi32(~0xFF);
  k.one = _mm256_set1_epi32(1);
  k.bytes12 = SONVIX_HALVES(SONVIX_DWORDS(Z, Z, 1, 2));
  k.q_twice = SONVIX_HALVES(SONVIX_DWORDS(Z, Z, 0, 0));
  k.q_high = _mm256_set1_epi32(static_cast<int>(0x08008080u));
  k.factor = SONVIX_HALVES(SONVIX_FACTOR_BYTES);
  k.factor8 = _mm256_set1_epi32(768 << 16);
  k.delta16 = _mm256_set1_epi32(16 << 16);
  k.code_low = SONVIX_HALVES(0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
  k.x_words = SONVIX_HALVES(1, 2, 1, 2, 1, 2, 1, 2, 9, 10, 9, 10, 9, 10, 9, 10);

  static_assert(sizeof(FrameX) == 16);
  alignas(32) FrameX fx[MAX_FRAMES];
  avx2_frames(pair.x[0], pair.x[N - 1], frames, fx);

  Avx2Pair s;
  s.v1 = _mm256_packs_epi32(avx2_lanes(t[0]->s1), avx2_lanes(t[N - 1]->s1));
  s.v2 = _mm256_packs_epi32(avx2_lanes(t[0]->s2), avx2_lanes(t[N - 1]->s2));
  for (std::size_t n = 0; n < 2; ++n) {
    s.delta[n] = _mm256_slli_epi32(avx2_lanes(t[n < N ? n : 0]->delta), 16);
    s.err[n] = _mm256_setzero_si256();
  }
  s.codes = _mm256_setzero_si256();

  std::uint8_t* group = pair.codes->bytes;
  std::uint32_t f = 2;
  for (; f + 2 <= frames; f += 2, group += 32) {
    avx2_pair_step<N>(s, fx[f], k);
    avx2_pair_step<N>(s, fx[f + 1], k);
    _mm256_store_si256(reinterpret_cast<__m256i*>(group), s.codes);
  }
  if (f < frames) {
    avx2_pair_step<N>(s, fx[f], k);
    // The frame's two code dwords to the group's front.
    _mm256_store_si256(reinterpret_cast<__m256i*>(group),
                       _mm256_alignr_epi8(_mm256_setzero_si256(), s.codes, 8));
  }
  for (std::size_t n = 0; n < N; ++n) {
    alignas(32) std::uint32_t err[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(err), s.err[n]);
    for (std::size_t p = 0; p < NUM_PAIRS; ++p) t[n]->err[p] = err[p];
  }
}

SONVIX_AVX2 void run_trials_avx2(const Pair& pair, std::uint32_t frames) {
  if (pair.chains == 2) {
    avx2_trials<2>(pair, frames);
  } else {
    avx2_trials<1>(pair, frames);
  }
}

#endif  // SONVIX_HAVE_AVX2_PATH

// The same results either way.
void run_trials(const Pair& pair, std::uint32_t frames) {
#ifdef SONVIX_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !portable_only) {
    run_trials_avx2(pair, frames);
    return;
  }
#endif
  run_trials_portable(pair, frames);
}

bool small_pairs(const AdpcmFormat& fmt) {
  for (const AdpcmCoef& c : fmt.aCoef) {
    if (c.iCoef1 < -16384 || c.iCoef1 > 16384 || c.iCoef2 < -16384 || c.iCoef2 > 16384) {
      return false;
    }
  }
  return true;
}

// The vector trials divide by comparisons, which needs a positive delta; a
// starting delta past 32767 wraps (possible only with large pairs).
bool positive_deltas(const Trials& t) {
  return std::all_of(std::begin(t.start_delta), std::end(t.start_delta),
                     [](std::int16_t d) { return d > 0; });
}

// The prediction in 64 bits, for coefficient pairs whose sums can leave 32.
std::int32_t predict_wide(std::int32_t s1, std::int32_t s2, std::int32_t c1, std::int32_t c2) {
  return static_cast<std::int32_t>((std::int64_t{s1} * c1 + std::int64_t{s2} * c2) >> 8);
}

void run_trials_wide(const Pair& pair, std::size_t n, std::uint32_t frames) {
  Trials& t = *pair.t[n];
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    for (std::uint32_t f = 2; f < frames; ++f) {
      const std::int32_t x = pair.x[n][f];
      const std::int32_t p = predict_wide(t.s1[k], t.s2[k], t.c1[k], t.c2[k]);
      const std::int32_t code = std::clamp((x - p) / t.delta[k], std::int32_t{-8}, std::int32_t{7});
      const std::int32_t v = std::clamp(p + code * t.delta[k], std::int32_t{-32768}, std::int32_t{32767});
      const auto diff = static_cast<std::uint32_t>(std::abs(v - x));
      t.err[k] += (diff * diff) >> 7;
      const auto next = static_cast<std::int16_t>(
          (std::int32_t{adpcm_adapt_table[static_cast<std::size_t>(code & 15)]} * t.delta[k]) >> 8);
      t.delta[k] = next < 16 ? 16 : next;
      t.s2[k] = t.s1[k];
      t.s1[k] = v;
      pair.codes->bytes[PairCodes::offset(f, n, k)] = static_cast<std::uint8_t>(code & 15);
    }
  }
}

// One block being coded: its first five frames and, per channel, the
// trials, the samples and the codes.
struct BlockJob {
  const std::uint8_t* in;
  std::uint8_t* out;
  std::int16_t first[ADPCM_MAX_CHANNELS][FIRST_FRAMES];
  Trials trials[ADPCM_MAX_CHANNELS];
};

void start_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt, std::uint32_t frames,
                 BlockJob& job) {
  // A final block of fewer than five frames (or of one frame, which still
  // writes a sample1) takes silence for the frames it lacks, so it never
  // depends on what earlier blocks left in work_buf.
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::uint32_t i = 0; i < FIRST_FRAMES; ++i) {
      job.first[c][i] = i < frames ? sample_at(s, job.in, i, c) : std::int16_t{0};
    }
    Trials& t = job.trials[c];
    for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
      t.c1[k] = fmt.aCoef[k].iCoef1;
      t.c2[k] = fmt.aCoef[k].iCoef2;
      t.start_delta[k] = adpcm_first_delta(fmt.aCoef[k].iCoef1, fmt.aCoef[k].iCoef2, job.first[c]);
      t.delta[k] = t.start_delta[k];
      t.s2[k] = job.first[c][0];
      t.s1[k] = job.first[c][1];
      t.err[k] = 0;
    }
  }
}

// Writes a block whose trials have run and returns its size. Its channels
// are the pair's chains from `chain` on.
std::uint32_t finish_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                           std::uint32_t frames, const BlockJob& job, const PairCodes& codes,
                           std::size_t chain) {
  std::uint8_t best[ADPCM_MAX_CHANNELS] = {};
  std::int16_t best_delta[ADPCM_MAX_CHANNELS] = {};
  for (std::size_t c = 0; c < s.channels; ++c) {
    // A tie goes to the lowest pair.
    const Trials& t = job.trials[c];
    std::size_t b = 0;
    for (std::size_t k = 1; k < NUM_PAIRS; ++k) {
      if (t.err[k] < t.err[b]) b = k;
    }
    best[c] = static_cast<std::uint8_t>(b);
    best_delta[c] = t.start_delta[b];
  }

  ByteWriter head({job.out, std::size_t{s.header_bytes}});
  for (std::size_t c = 0; c < s.channels; ++c) head.u8(best[c]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(best_delta[c]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(job.first[c][1]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(job.first[c][0]);
  std::uint8_t* p = job.out + head.pos();

  // The winners' codes, channel 0 first within a frame, two to a byte; a
  // last code without a partner is not written. A code group holds two
  // frames.
  std::uint32_t code_bytes = 0;
  if (frames > 2) {
    const std::uint8_t* g0 = codes.bytes + PairCodes::base(chain, best[0]);
    if (s.channels == 1) {
      code_bytes = (frames - 2) / 2;
      for (std::uint32_t i = 0; i < code_bytes; ++i, g0 += 32) {
        p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g0[8] & 15));
      }
    } else {
      const std::uint8_t* g1 = codes.bytes + PairCodes::base(chain + 1, best[1]);
      code_bytes = frames - 2;
      std::uint32_t i = 0;
      for (; i + 2 <= code_bytes; i += 2, g0 += 32, g1 += 32) {
        p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g1[0] & 15));
        p[i + 1] = static_cast<std::uint8_t>((g0[8] << 4) | (g1[8] & 15));
      }
      if (i < code_bytes) p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g1[0] & 15));
    }
  }

  if (s.reconstructed) {
    // Replays the written codes as the decoder will.
    AdpcmChannel ch[ADPCM_MAX_CHANNELS];
    for (std::size_t c = 0; c < s.channels; ++c) {
      ch[c].coef1 = fmt.aCoef[best[c]].iCoef1;
      ch[c].coef2 = fmt.aCoef[best[c]].iCoef2;
      ch[c].delta = best_delta[c];
      ch[c].sample2 = job.first[c][0];
      ch[c].sample1 = job.first[c][1];
      s.reconstructed->push_back(job.first[c][0]);
    }
    for (std::size_t c = 0; c < s.channels; ++c) s.reconstructed->push_back(job.first[c][1]);
    const std::uint32_t written_codes = code_bytes * 2;
    for (std::uint32_t i = 0; i < written_codes; ++i) {
      const std::size_t c = i % s.channels;
      const std::uint8_t nibble = codes.at(2 + i / s.channels, chain + c, best[c]);
      s.reconstructed->push_back(adpcm_step(ch[c], nibble >= 8 ? nibble - 16 : nibble));
    }
  }
  return s.header_bytes + code_bytes;
}

// Codes `blocks` blocks (one or two) of `frames` frames each into `out`, one
// after another, and returns the bytes written. Two mono blocks, or the two
// channels of one stereo block, run their trials together.
std::uint32_t code_blocks(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                          const std::uint8_t* const* in, std::size_t blocks, std::uint32_t frames,
                          std::uint8_t* out) {
  BlockJob job[2];
  alignas(32) std::int16_t x[2][MAX_FRAMES];
  PairCodes codes;
  Pair pair = {0, {}, {x[0], x[1]}, &codes};
  bool narrow = small_pairs(fmt);
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].in = in[b];
    start_block(s, fmt, frames, job[b]);
    for (std::size_t c = 0; c < s.channels; ++c, ++pair.chains) {
      channel_samples(s, job[b].in, frames, c, x[pair.chains]);
      pair.t[pair.chains] = &job[b].trials[c];
      narrow = narrow && positive_deltas(job[b].trials[c]);
    }
  }
  if (narrow) {
    run_trials(pair, frames);
  } else {
    for (std::size_t n = 0; n < pair.chains; ++n) run_trials_wide(pair, n, frames);
  }
  std::uint32_t written = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].out = out + written;
    written += finish_block(s, fmt, frames, job[b], codes, b * s.channels);
  }
  return written;
}

}  // namespace

void adpcm_encoder_force_portable(bool on) { portable_only = on; }

std::uint32_t adpcm_encode(AdpcmEncoderState& state, const WaveFormat& pcm,
                           const std::uint8_t* in, const AdpcmFormat& fmt,
                           std::uint8_t* out, std::uint32_t count) {
  if (!state.work_buf.allocated()) {
    // Frames of other shapes cannot be coded: the block header and the
    // channel state hold two channels, and samples are 8 or 16 bits.
    if (pcm.nChannels < 1 || pcm.nChannels > 2 ||
        (pcm.wBitsPerSample != 8 && pcm.wBitsPerSample != 16)) {
      return 0;
    }
    state.channels = static_cast<std::uint8_t>(pcm.nChannels);
    state.bits = static_cast<std::uint8_t>(pcm.wBitsPerSample);
    // Blocks beyond what adpcm_build_format makes do not fit the scratch
    // of code_blocks.
    if (fmt.wSamplesPerBlock == 0 || fmt.wSamplesPerBlock > MAX_FRAMES) return 0;
    state.samples_per_block = fmt.wSamplesPerBlock;
    state.frame_bytes = static_cast<std::uint16_t>((state.bits >> 3) << (state.channels >> 1));
    state.header_bytes = static_cast<std::uint16_t>(7 * state.channels);
    state.carry = 0;
    if (!state.work_buf.allocate(std::size_t{state.samples_per_block} * state.frame_bytes)) return 0;
  }

  const std::uint32_t spb = state.samples_per_block;
  const std::uint32_t block_bytes = spb * state.frame_bytes;
  std::uint32_t pos = 0;
  std::uint32_t written = 0;
  while (pos < count || (count == 0 && state.carry != 0)) {
    const std::uint8_t* ready[2] = {};
    std::size_t blocks = 0;
    std::uint32_t frames = spb;
    if (state.carry == 0 && count - pos >= block_bytes) {
      // Whole blocks in the input are coded where they lie.
      ready[blocks++] = in + pos;
      pos += block_bytes;
    } else {
      std::uint32_t take = std::min(block_bytes - state.carry, count - pos);
      take -= take % state.frame_bytes;
      if (take != 0) std::memcpy(state.work_buf.data() + state.carry, in + pos, take);
      frames = (state.carry + take) / state.frame_bytes;
      pos += take;
      state.carry = 0;
      if (frames == 0) break;
      if (frames < spb && count != 0) {
        state.carry = frames * state.frame_bytes;
        return written;
      }
      ready[blocks++] = state.work_buf.data();
    }
    // A mono block has a partner when the input holds another whole one:
    // two chains in flight instead of one.
    if (state.channels == 1 && frames == spb && count - pos >= block_bytes) {
      ready[blocks++] = in + pos;
      pos += block_bytes;
    }
    written += code_blocks(state, fmt, ready, blocks, frames, out + written);
  }
  if (count == 0) {
    std::vector<std::int16_t>* reconstructed = state.reconstructed;
    state = AdpcmEncoderState{};
    state.reconstructed = reconstructed;
  }
  return written;
}

}  // namespace sonvix
