// The fast path of the mu-law expansion, in a source of its own that alone
// is built for AVX2. The reference is the table in convert.cpp; the
// conversion tests check the two against each other on every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvix {

#if SONVIX_AVX2_PATHS
// Expands the first 16 * blocks mu-law bytes of p to 16-bit little-endian
// samples in place, from the end backwards; p must hold 32 * blocks bytes.
// Only where cpu_has_avx2().
void ulaw_expand_avx2(std::uint8_t* p, std::size_t blocks);
#endif

}  // namespace sonvix
