// The meter's inner loop in SSE2, which every x86-64 processor has: eight
// 16-bit lanes, pmaddwd for the sums and the squares (a pair of squares is
// at most 2^31, exact as an unsigned 32-bit number), 16-bit counters.
#include "run/measure_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonvix {

#if defined(__SSE2__)
// Folds n samples into s: a vector loop takes whole groups of MEASURE_LANES, then lane_sums_plain
// takes the remainder. Extremes stay per lane and continue from those already in s, while sums and
// counts start at zero here and are added to s at the end. lane_sums picks this path or the plain
// one at compile time.
void lane_sums_sse2(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s) {
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.lo));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.hi));
  const __m128i ones = _mm_set1_epi16(1);
  // The compares are strict, so the limits sit one outside the range: step 1 gives -2 < x < 2,
  // counting -1, 0 and 1 as silent.
  const __m128i below = _mm_set1_epi16(static_cast<std::int16_t>(-step - 1));
  const __m128i above = _mm_set1_epi16(static_cast<std::int16_t>(step + 1));
  const __m128i bottom = _mm_set1_epi16(INT16_MIN);
  const __m128i under_top = _mm_set1_epi16(static_cast<std::int16_t>(top - 1));
  const __m128i zero = _mm_setzero_si128();
  // Each 32-bit lane of sum moves by at most 65536 a group, so it holds for 32768 groups; the
  // 16-bit counters last for 65535.
  __m128i sum = zero, sq_lo = zero, sq_hi = zero, silent = zero, full = zero;
  std::size_t i = 0;
  for (; i + MEASURE_LANES <= n; i += MEASURE_LANES) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    lo = _mm_min_epi16(lo, x);
    hi = _mm_max_epi16(hi, x);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, ones));
    const __m128i sq = _mm_madd_epi16(x, x);
    // Interleaving with zero widens without a sign: two samples of -32768 give 2^31, which sign
    // extension would make negative.
    sq_lo = _mm_add_epi64(sq_lo, _mm_unpacklo_epi32(sq, zero));
    sq_hi = _mm_add_epi64(sq_hi, _mm_unpackhi_epi32(sq, zero));
    // A true compare is -1 in its lane, so subtracting it counts one up.
    silent = _mm_sub_epi16(silent, _mm_and_si128(_mm_cmpgt_epi16(x, below), _mm_cmplt_epi16(x, above)));
    full = _mm_sub_epi16(full, _mm_or_si128(_mm_cmpeq_epi16(x, bottom), _mm_cmpgt_epi16(x, under_top)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.lo), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.hi), hi);
  // _mm_store_si128 needs 16-byte alignment.
  alignas(16) std::int32_t sums[4];
  alignas(16) std::uint64_t squares[4];
  alignas(16) std::uint16_t counts[2][8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
  _mm_store_si128(reinterpret_cast<__m128i*>(squares), sq_lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(squares + 2), sq_hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(counts[0]), silent);
  _mm_store_si128(reinterpret_cast<__m128i*>(counts[1]), full);
  for (std::size_t k = 0; k < 4; ++k) {
    s.sum += sums[k];
    s.squares += squares[k];
  }
  for (std::size_t k = 0; k < 8; ++k) {
    s.silent += counts[0][k];
    s.full += counts[1][k];
  }
  // The last few, in their lanes.
  LaneSums rest;
  // i is a multiple of the lane count, so the remainder starts in lane 0 again; seeding rest keeps
  // the extremes found so far.
  for (std::size_t k = 0; k < MEASURE_LANES; ++k) rest.lo[k] = s.lo[k], rest.hi[k] = s.hi[k];
  lane_sums_plain(v + i, n - i, step, top, rest);
  for (std::size_t k = 0; k < MEASURE_LANES; ++k) s.lo[k] = rest.lo[k], s.hi[k] = rest.hi[k];
  s.sum += rest.sum;
  s.squares += rest.squares;
  s.silent += rest.silent;
  s.full += rest.full;
}

void lane_sums(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s) {
  lane_sums_sse2(v, n, step, top, s);
}
#else
// Without SSE2 the name still exists and gives the plain result.
void lane_sums_sse2(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s) {
  lane_sums_plain(v, n, step, top, s);
}

void lane_sums(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s) {
  lane_sums_plain(v, n, step, top, s);
}
#endif

}  // namespace sonvix
