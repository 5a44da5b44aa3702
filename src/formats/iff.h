// The 80-bit extended float of the AIFF "COMM" chunk.
#pragma once

#include <cstdint>
#include <span>

namespace sonvix {

// The value of 10 bytes of an 80-bit extended float, most significant byte
// first. Infinity and not-a-number (exponent 0x7FFF) give the largest finite
// double, with the stored sign.
double extended_to_double(std::span<const std::uint8_t, 10> bytes);

// The 16-bit rate for a COMM sample rate: the value truncated toward zero,
// its low 16 bits in two's complement; 0 (rate unknown) when the truncated
// value does not fit a signed 64-bit integer.
std::uint16_t comm_rate(double value);

}  // namespace sonvix
