// The mu-law expansion in AVX2 instructions (see convert_avx2.h). This file
// alone is built for AVX2, and nothing in it but ulaw_expand_avx2 has
// external linkage.
#if SONVIX_AVX2_PATHS

#ifndef __AVX2__
#error "convert_avx2.cpp is built with AVX2 enabled"
#endif

#include "run/convert_avx2.h"

#include <immintrin.h>

namespace sonvix {

// The table's formula on 16 bytes at a time: the shift by the exponent is a
// multiplication by a power of two looked up with a byte shuffle. Blocks go
// from the end backwards too; each is loaded before anything is stored over
// it, and its results land at or after its own end.
void ulaw_expand_avx2(std::uint8_t* p, std::size_t blocks) {
  const __m256i powers = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                                          4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i low4 = _mm256_set1_epi16(0x0F), seven = _mm256_set1_epi16(7);
  // An index byte with bit 7 set gives 0: each power stays in its word's low byte.
  const __m256i high_zero = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i bias = _mm256_set1_epi16(132);
  for (std::size_t b = 16 * blocks; b > 0;) {
    b -= 16;
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
    const __m256i v = _mm256_xor_si256(_mm256_cvtepu8_epi16(u), _mm256_set1_epi16(0xFF));
    const __m256i base = _mm256_add_epi16(_mm256_slli_epi16(_mm256_and_si256(v, low4), 3), bias);
    const __m256i exponent =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 4), seven), high_zero);
    const __m256i power = _mm256_shuffle_epi8(powers, exponent);
    const __m256i t = _mm256_sub_epi16(_mm256_mullo_epi16(base, power), bias);
    // Bit 7 of v set: 132 - t, that is the negation of t - 132.
    const __m256i negative = _mm256_srai_epi16(_mm256_slli_epi16(v, 8), 15);
    const __m256i value = _mm256_sub_epi16(_mm256_xor_si256(t, negative), negative);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 2 * b), value);
  }
}

}  // namespace sonvix

#endif  // SONVIX_AVX2_PATHS
