// The encoder's trials in AVX2 instructions, the fast form of the trials
// (see adpcm_trials.h). This file alone is built for AVX2; the encoder calls
// it only where cpu_has_avx2(). Nothing here but run_avx2 has external
// linkage, so no code built for AVX2 can stand in for the rest of the
// program's.
#if SONVIX_AVX2_PATHS

#ifndef __AVX2__
#error "adpcm_encode_avx2.cpp is built with AVX2 enabled"
#endif

#include <immintrin.h>

#include <cstdint>

#include "adpcm/adpcm_trials.h"

namespace sonvix::trials {

namespace {

#define SONVIX_AVX2_INLINE __attribute__((always_inline)) inline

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
// It was first tuned on a processor that runs 256-bit operations as two
// halves: every operation counts, memory operands too, so the constants
// are few and shuffles (a pipe of their own) do what they can. On one whose
// units take 256 bits at once, a chain's latency bounds a pair's step, so
// the chains of two pairs run side by side (avx2_trials).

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

SONVIX_AVX2_INLINE Avx2Consts avx2_consts(const Trials& t) {
  Avx2Consts k;
  k.coef = avx2_words(t.c1, t.c2);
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
  return k;
}

// A pair's chains as the trials start them (N = 1: the second repeats the first).
template <std::size_t N>
SONVIX_AVX2_INLINE Avx2Pair avx2_start(const Pair& pair) {
  Trials* const* t = pair.t;
  Avx2Pair s;
  s.v1 = _mm256_packs_epi32(avx2_lanes(t[0]->s1), avx2_lanes(t[N - 1]->s1));
  s.v2 = _mm256_packs_epi32(avx2_lanes(t[0]->s2), avx2_lanes(t[N - 1]->s2));
  for (std::size_t n = 0; n < 2; ++n) {
    s.delta[n] = _mm256_slli_epi32(avx2_lanes(t[n < N ? n : 0]->delta), 16);
    s.err[n] = _mm256_setzero_si256();
  }
  s.codes = _mm256_setzero_si256();
  return s;
}

template <std::size_t N>
SONVIX_AVX2_INLINE void avx2_finish(const Avx2Pair& s, const Pair& pair) {
  for (std::size_t n = 0; n < N; ++n) {
    alignas(32) std::uint32_t err[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(err), s.err[n]);
    for (std::size_t p = 0; p < NUM_PAIRS; ++p) pair.t[n]->err[p] = err[p];
  }
}

// The trials of K pairs of N chains each, side by side: one chain's step
// waits on its previous step for some 20 cycles, so on processors whose
// vector units take 256 bits at once, chains of two pairs keep them busier
// than those of one.
template <std::size_t K, std::size_t N>
SONVIX_AVX2_INLINE void avx2_trials(const Pair* pairs, std::uint32_t frames) {
  const Avx2Consts k = avx2_consts(*pairs[0].t[0]);
  static_assert(sizeof(FrameX) == 16);
  alignas(32) FrameX fx[K][MAX_FRAMES];
  Avx2Pair s[K];
  std::uint8_t* group[K];
  for (std::size_t i = 0; i < K; ++i) {
    avx2_frames(pairs[i].x[0], pairs[i].x[N - 1], frames, fx[i]);
    s[i] = avx2_start<N>(pairs[i]);
    group[i] = pairs[i].codes->bytes;
  }
  std::uint32_t f = 2;
  for (; f + 2 <= frames; f += 2) {
    for (std::size_t i = 0; i < K; ++i) avx2_pair_step<N>(s[i], fx[i][f], k);
    for (std::size_t i = 0; i < K; ++i) avx2_pair_step<N>(s[i], fx[i][f + 1], k);
    for (std::size_t i = 0; i < K; ++i) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(group[i]), s[i].codes);
      group[i] += 32;
    }
  }
  if (f < frames) {
    for (std::size_t i = 0; i < K; ++i) {
      avx2_pair_step<N>(s[i], fx[i][f], k);
      // The frame's two code dwords to the group's front.
      _mm256_store_si256(reinterpret_cast<__m256i*>(group[i]),
                         _mm256_alignr_epi8(_mm256_setzero_si256(), s[i].codes, 8));
    }
  }
  for (std::size_t i = 0; i < K; ++i) avx2_finish<N>(s[i], pairs[i]);
}

}  // namespace

void run_avx2(const Pair* pairs, std::size_t n, std::uint32_t frames) {
  if (n == 2 && pairs[0].chains == 2 && pairs[1].chains == 2) {
    avx2_trials<2, 2>(pairs, frames);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (pairs[i].chains == 2) {
      avx2_trials<1, 2>(pairs + i, frames);
    } else {
      avx2_trials<1, 1>(pairs + i, frames);
    }
  }
}

}  // namespace sonvix::trials

#endif  // SONVIX_AVX2_PATHS
