// In-place sample conversions that bring one pass of input samples to the
// sample form of a PCM WAVE file. Each step takes the buffer and the number of
// valid bytes at its start and returns the new number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "run/options.h"
#include "formats/sound_info.h"

namespace sonvix {

extern const std::int16_t ulaw_table[256];

// Mu-law bytes to 16-bit little-endian samples; the buffer must hold 2 * count.
std::size_t ulaw_expand(std::span<std::uint8_t> buf, std::size_t count);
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

// The bytes of whole input units in a pass: a trailing part of a 16-bit
// sample, or of a two-channel frame when channels are mixed, is left out,
// since no output sample may be made from bytes this pass did not read.
std::size_t whole_units(const SoundInfo& info, const Options& opts, std::size_t count);

// The whole chain, each step under its condition.
std::size_t convert_samples(std::span<std::uint8_t> buf, std::size_t count, const SoundInfo& info,
                            const Options& opts);

}  // namespace sonvix
