// In-place sample conversions that bring one pass of input samples to the
// sample form of a PCM WAVE file. Each step takes the buffer and the number of
// valid bytes at its start and returns the new number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/sample_format.h"

namespace sonvix {

extern const std::int16_t ulaw_table[256];
extern const std::array<std::int16_t, 256> alaw_table;

// Mu-law bytes to 16-bit little-endian samples; the buffer must hold 2 * count.
std::size_t ulaw_expand(std::span<std::uint8_t> buf, std::size_t count);
// A-law bytes to 16-bit little-endian samples (G.711); the buffer must hold 2 * count.
std::size_t alaw_expand(std::span<std::uint8_t> buf, std::size_t count);
// Signed samples of 3 or 4 bytes to 16-bit little-endian, keeping the top
// 16 bits of each.
std::size_t narrow_to_16(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                         bool big_endian);
// IEEE floats of 4 or 8 bytes, full scale 1.0, to 16-bit little-endian:
// times 32768, rounded to nearest (halves away from zero), clipped to the
// 16-bit range; not-a-number gives 0.
std::size_t float_to_16(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                        bool big_endian);
std::int16_t float_sample(double value);
// The decoding that brings samples stored in `f` to 16-bit signed
// little-endian, the form the steps below take.
std::size_t decode_stored(std::span<std::uint8_t> buf, std::size_t count, const SampleFormat& f);

// The same four, one byte and one sample at a time over a width given at
// run time: the plain statement of each step, which the fixed-width ones
// above (convert_stored.h) are tested against.
std::size_t alaw_expand_reference(std::span<std::uint8_t> buf, std::size_t count);
std::size_t narrow_to_16_reference(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                                   bool big_endian);
std::size_t float_to_16_reference(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes,
                                  bool big_endian);
std::size_t decode_stored_reference(std::span<std::uint8_t> buf, std::size_t count, const SampleFormat& f);

// The float or double samples among the first `count` bytes that lie beyond
// full scale (-1.0 to +1.0) by more than the rounding to 16 bits, so that
// clipping changes them.
std::uint64_t count_clipped(const std::uint8_t* p, std::size_t count, const SampleFormat& f);

// Keep the most significant byte of each big-endian sample.
std::size_t narrow_16be(std::span<std::uint8_t> buf, std::size_t count);
// Exchange the two bytes of each sample.
std::size_t swap_16(std::span<std::uint8_t> buf, std::size_t count);
// Keep the most significant byte of each little-endian sample.
std::size_t narrow_16le(std::span<std::uint8_t> buf, std::size_t count);
// Unsigned to signed 16-bit little-endian samples.
std::size_t unsigned_to_signed_16(std::span<std::uint8_t> buf, std::size_t count);
// Signed to unsigned 8-bit samples.
std::size_t signed_to_unsigned_8(std::span<std::uint8_t> buf, std::size_t count);
// Two interleaved channels to one: the floor of the mean of each pair.
std::size_t mix_16(std::span<std::uint8_t> buf, std::size_t count);
std::size_t mix_8(std::span<std::uint8_t> buf, std::size_t count);
// Reverses the bytes of each sample of `bytes` (3, 4 or 8): big-endian to
// little-endian for -k, which keeps the width (keep_plan.cpp).
std::size_t reverse_samples(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes);

}  // namespace sonvix
