// The encoder's trials in GNU vector extensions: eight 32-bit lanes a
// vector, which the compiler builds from the processor's baseline
// instructions (two SSE2 halves on x86-64). The generic form, for processors
// without AVX2; see adpcm_trials.h.
#include <cstring>

#include "adpcm/adpcm_trials.h"

namespace sonvix::trials {

namespace {

typedef std::int32_t Vi __attribute__((vector_size(32)));
typedef std::uint32_t Vu __attribute__((vector_size(32)));
typedef std::int8_t Vb __attribute__((vector_size(8)));

// The vectors never cross a call: everything below is inlined (this file is
// built without the note on how a 32-byte vector would be passed; GCC gives
// that note at the end of the file, where no pragma reaches).
#define SONVIX_INLINE __attribute__((always_inline)) inline

SONVIX_INLINE Vi splat(std::int32_t v) { return Vi{v, v, v, v, v, v, v, v}; }
SONVIX_INLINE Vi lanes(const std::int32_t (&a)[NUM_PAIRS]) {
  return Vi{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[0]};
}
// b where the mask is set, else c.
SONVIX_INLINE Vi select(const Vi& mask, const Vi& b, const Vi& c) {
  return (b & mask) | (c & ~mask);
}

// The trials exactly as adpcm_step and the division by delta would do them.
// The code comes from comparisons: (x - p) / delta truncated toward zero and
// limited to -8..7. delta is 16..32767, so every multiple below fits 32
// bits, and the pairs the encoder takes keep the prediction's sum far below
// 2^31.
template <std::size_t N>
SONVIX_INLINE void steps(const Pair& pair, std::uint32_t frames) {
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

}  // namespace

void run_gnu_vector(const Pair& pair, std::uint32_t frames) {
  if (pair.chains == 2) {
    steps<2>(pair, frames);
  } else {
    steps<1>(pair, frames);
  }
}

}  // namespace sonvix::trials
