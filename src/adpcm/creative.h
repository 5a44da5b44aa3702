// Creative ADPCM, the codings of Creative Voice sound blocks: the packs of
// 4, 2.6 and 2 bits a sample coded from 8-bit sound, and type 9's codec
// 0x200, 16-bit sound in 4 bits. For each, tables, one channel's state, the
// step, and the decoder of a stream of code bytes. Layouts in creative.cpp.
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
// `out` cannot hold, and the references wait for room for all of them, so
// the samples are whole frames unless the bytes end inside the references
// (the next call then gives the rest). Two channels of pack 2, whose three
// codes a byte do not share out into frames, decode to nothing.
std::size_t creative_decode(unsigned pack, std::span<CreativeChannel> channels, std::size_t& references,
                            std::span<const std::uint8_t> bytes, std::span<std::int16_t> out);

// Codec 0x200: a 4-bit code (sign, 3 bits of magnitude) a sample, the
// difference (2 * magnitude + 1) * step / 8, the predictor decaying by
// 254/256 before it is added, the step then scaled by
// creative16_scale[magnitude] / 256 and kept to 511..32767.
inline constexpr std::array<std::int16_t, 8> creative16_scale = {230, 230, 230, 230, 307, 409, 512, 614};
inline constexpr std::int32_t CREATIVE16_MIN_STEP = 511;
inline constexpr std::int32_t CREATIVE16_MAX_STEP = 32767;

struct Creative16Channel {
  std::int32_t predictor = 0;
  std::int32_t step = CREATIVE16_MIN_STEP;
};

// One code (0..15); returns the new sample, kept to 16 bits.
std::int16_t creative16_step(Creative16Channel& ch, unsigned code);

// Decodes the code bytes of a codec 0x200 sound in `channels` (its size, 1
// or 2) to interleaved samples in `out`, two codes a byte, high half first,
// the channels in turn, carrying the state from call to call; returns the
// samples written, stopping before a byte whose samples `out` cannot hold.
std::size_t creative16_decode(std::span<Creative16Channel> channels, std::span<const std::uint8_t> bytes,
                              std::span<std::int16_t> out);

}  // namespace sonvix
