// Creative ADPCM. A sound's bytes:
//
//   reference  one byte a channel, unsigned 8-bit: the first frame
//   codes      from the next byte on, each byte's codes high bits first,
//              the channels taking codes in turn:
//     pack 1   4-bit: two codes a byte          sign, 3 bits of magnitude
//     pack 2   2.6-bit: 3 + 3 + 2 bits a byte   sign, 2 bits; sign, 1 bit
//     pack 3   2-bit: four codes a byte         sign, 1 bit (shifted by 2)
//
// A code's difference is its magnitude << (step + shift); the step (0..3)
// rises after a magnitude of 5, 3 or 1 (by the code's width) and falls
// after 0. Nothing else carries from block to block: a later sound block
// goes on with the codes.
//
// Type 9 codec 0x200 has no reference bytes: every byte is two 4-bit codes,
// high half first, the channels in turn; each channel a 16-bit predictor
// from 0 and a step from 511.
#include "adpcm/creative.h"

#include <algorithm>

namespace sonvix {

std::int16_t creative_step(CreativeChannel& ch, unsigned code, const CreativeCode& shape) {
  const unsigned magnitude_bits = shape.bits - 1u;
  const unsigned magnitude = code & ((1u << magnitude_bits) - 1u);
  const int difference = static_cast<int>(magnitude << (ch.step + shape.shift));
  const int sum = (code >> magnitude_bits) & 1u ? ch.predictor - difference : ch.predictor + difference;
  ch.predictor = std::clamp(sum, -128, 127);
  if (magnitude >= shape.raise) {
    ch.step = std::min(ch.step + 1, 3);
  } else if (magnitude == 0) {
    ch.step = std::max(ch.step - 1, 0);
  }
  return static_cast<std::int16_t>(ch.predictor * (1 << CREATIVE_SCALE_SHIFT));
}

std::size_t creative_decode(unsigned pack, std::span<CreativeChannel> channels, std::size_t& references,
                            std::span<const std::uint8_t> bytes, std::span<std::int16_t> out) {
  if (pack < 1 || pack > creative_packs.size() || channels.empty()) return 0;
  const CreativePack& p = creative_packs[pack - 1];
  const std::size_t n = channels.size();
  // Every byte then starts with the first channel and ends on a frame.
  if (p.count % n != 0) return 0;
  std::size_t written = 0, at = 0;
  // The references make the first frame: they wait for room for all of them,
  // so that samples come in whole frames as far as the bytes go.
  if (references != 0 && out.size() < references) return 0;
  for (; at < bytes.size() && references != 0; ++at, --references) {
    out[written++] = static_cast<std::int16_t>((bytes[at] - 128) * (1 << CREATIVE_SCALE_SHIFT));
  }
  for (; at < bytes.size() && out.size() - written >= p.count; ++at) {
    const unsigned b = bytes[at];
    for (std::size_t k = 0; k < p.count; ++k) {
      const CreativeCode& c = p.codes[k];
      out[written++] = creative_step(channels[k % n], (b >> c.at) & ((1u << c.bits) - 1u), c);
    }
  }
  return written;
}

std::int16_t creative16_step(Creative16Channel& ch, unsigned code) {
  const unsigned magnitude = code & 7u;
  const std::int32_t difference = static_cast<std::int32_t>(2 * magnitude + 1) * ch.step >> 3;
  // The decay rounds toward minus infinity, as an arithmetic shift does.
  const std::int32_t decayed = ch.predictor * 254 >> 8;
  ch.predictor = std::clamp(code & 8u ? decayed - difference : decayed + difference, -32768, 32767);
  ch.step = std::clamp(ch.step * creative16_scale[magnitude] >> 8, CREATIVE16_MIN_STEP, CREATIVE16_MAX_STEP);
  return static_cast<std::int16_t>(ch.predictor);
}

std::size_t creative16_decode(std::span<Creative16Channel> channels, std::span<const std::uint8_t> bytes,
                              std::span<std::int16_t> out) {
  const std::size_t n = channels.size();
  if (n == 0 || n > 2) return 0;
  std::size_t written = 0;
  // Two codes a byte: a byte is two frames of one channel or one of two.
  for (std::size_t at = 0; at < bytes.size() && out.size() - written >= 2; ++at) {
    out[written++] = creative16_step(channels[0], bytes[at] >> 4u);
    out[written++] = creative16_step(channels[n - 1], bytes[at] & 15u);
  }
  return written;
}

}  // namespace sonvix
