// The meter's inner loop: over a run of interleaved 16-bit samples, the
// least and greatest sample of each of 8 lanes (sample i in lane i % 8)
// and the totals the levels take. A plain form, and one in SSE2 that gives
// the same numbers (measure_sse2.cpp; Measure.LanesEqualThePlainForm).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvix {

inline constexpr std::size_t MEASURE_LANES = 8;
// The most samples one call takes: its 16-bit counters and 32-bit sums
// cannot overflow below it.
inline constexpr std::size_t LANE_RUN = 4096;

struct LaneSums {
  std::int16_t lo[MEASURE_LANES];
  std::int16_t hi[MEASURE_LANES];
  std::int64_t sum = 0;
  std::uint64_t squares = 0;
  std::uint32_t silent = 0;  // within `step` of 0
  std::uint32_t full = 0;    // -32768, or `top` and above
};

// Adds up to LANE_RUN samples to `s`, whose lo and hi the caller starts.
void lane_sums_plain(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s);
void lane_sums_sse2(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s);
// The fastest of them this processor runs.
void lane_sums(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s);

}  // namespace sonvix
