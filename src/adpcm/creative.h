// Creative ADPCM, the packs of Creative Voice sound blocks: 4, 2.6 and 2
// bits a sample coded from 8-bit sound. Tables, one channel's state, the
// step, and the decoder of a stream of code bytes. Layout in creative.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sonvix {

// A code of `bits` bits: the top one the sign, the rest the magnitude. The
// difference is the magnitude shifted by the channel's step (0..3) and
// `shift`; the step goes up after a magnitude of `raise` or more, down
// after 0.
struct CreativeCode {
  std::uint8_t bits;
  std::uint8_t shift;
  std::uint8_t raise;
  std::uint8_t at;  // the code's lowest bit in its byte
};

// The codes of one byte, high bits first, by pack (1, 2, 3).
struct CreativePack {
  std::uint8_t count;
  std::array<CreativeCode, 4> codes;
};
inline constexpr std::array<CreativePack, 3> creative_packs = {{
    {2, {{{4, 0, 5, 4}, {4, 0, 5, 0}}}},
    {3, {{{3, 0, 3, 5}, {3, 0, 3, 2}, {2, 0, 1, 0}}}},
    {4, {{{2, 2, 1, 6}, {2, 2, 1, 4}, {2, 2, 1, 2}, {2, 2, 1, 0}}}},
}};

// One channel: the sound so far as a signed 8-bit value, and the step.
// Before the first code both are 0, whatever the reference byte was.
struct CreativeChannel {
  std::int32_t predictor = 0;
  std::int32_t step = 0;
};

// The samples are 16-bit: the 8-bit value times 128.
inline constexpr int CREATIVE_SCALE_SHIFT = 7;

// One code: the difference added or taken away, the sum kept to -128..127,
// the step moved. Returns the new 16-bit sample.
std::int16_t creative_step(CreativeChannel& ch, unsigned code, const CreativeCode& shape);

// Decodes the code bytes of a sound of `pack` (1 to 3) in `channels` (its
// size, 1 or 2) to interleaved 16-bit samples in `out`, carrying the state
// from call to call; returns the samples written. `references` counts the
// sound's leading bytes still to come, one a channel, each a sample as it
// stands (its value less 128, times 128). The codes go to the channels in
// turn, each with its own state; decoding stops before a byte whose samples
// `out` cannot hold. Two channels of pack 2, whose three codes a byte do not
// share out into frames, decode to nothing.
std::size_t creative_decode(unsigned pack, std::span<CreativeChannel> channels, std::size_t& references,
                            std::span<const std::uint8_t> bytes, std::span<std::int16_t> out);

}  // namespace sonvix
