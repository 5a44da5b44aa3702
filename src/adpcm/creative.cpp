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
#include <utility>

namespace sonvix {

std::int16_t creative_step(CreativeChannel& ch, unsigned code, const CreativeCode& shape) {
  const unsigned magnitude_bits = shape.bits - 1u;
  const unsigned magnitude = code & ((1u << magnitude_bits) - 1u);
  const int difference = static_cast<int>(magnitude << (ch.step + shape.shift));
  // Without branches: the codes of a sound are as good as random, and a
  // mispredicted branch a code cost more than the rest of the step.
  const int negative = -static_cast<int>((code >> magnitude_bits) & 1u);
  ch.predictor = std::clamp(ch.predictor + ((difference ^ negative) - negative), -128, 127);
  // A raise and a magnitude of 0 exclude each other, as raise is at least 1.
  const int move = static_cast<int>(magnitude >= shape.raise) - static_cast<int>(magnitude == 0);
  ch.step = std::clamp(ch.step + move, 0, 3);
  return static_cast<std::int16_t>(ch.predictor * (1 << CREATIVE_SCALE_SHIFT));
}

namespace {

// The codes of whole bytes, for one pack and channel count known when
// compiled: the same steps as a loop over any pack, without its division
// and lookups.
template <unsigned Pack, std::size_t Channels>
void decode_bytes(CreativeChannel* channels, const std::uint8_t* bytes, std::size_t count, std::int16_t* out) {
  constexpr CreativePack p = creative_packs[Pack - 1];
  CreativeChannel state[Channels];
  std::copy(channels, channels + Channels, state);
  for (std::size_t at = 0; at < count; ++at) {
    const unsigned b = bytes[at];
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((out[K] = creative_step(state[K % Channels], (b >> p.codes[K].at) & ((1u << p.codes[K].bits) - 1u),
                               p.codes[K])),
       ...);
    }(std::make_index_sequence<p.count>{});
    out += p.count;
  }
  std::copy(state, state + Channels, channels);
}

using DecodeBytes = void (*)(CreativeChannel*, const std::uint8_t*, std::size_t, std::int16_t*);

// By pack and channel count (a byte holds at most four codes); null where
// the codes of a byte do not share out into frames.
constexpr DecodeBytes decoders[3][4] = {
    {decode_bytes<1, 1>, decode_bytes<1, 2>, nullptr, nullptr},
    {decode_bytes<2, 1>, nullptr, decode_bytes<2, 3>, nullptr},
    {decode_bytes<3, 1>, decode_bytes<3, 2>, nullptr, decode_bytes<3, 4>},
};

}  // namespace

std::size_t creative_decode(unsigned pack, std::span<CreativeChannel> channels, std::size_t& references,
                            std::span<const std::uint8_t> bytes, std::span<std::int16_t> out) {
  if (pack < 1 || pack > creative_packs.size() || channels.empty()) return 0;
  const CreativePack& p = creative_packs[pack - 1];
  const std::size_t n = channels.size();
  // Only where every byte starts with the first channel and ends on a frame.
  const DecodeBytes decode = n <= 4 ? decoders[pack - 1][n - 1] : nullptr;
  if (!decode) return 0;
  std::size_t written = 0, at = 0;
  // The references make the first frame: they wait for room for all of them,
  // so that samples come in whole frames as far as the bytes go.
  if (references != 0 && out.size() < references) return 0;
  for (; at < bytes.size() && references != 0; ++at, --references) {
    out[written++] = static_cast<std::int16_t>((bytes[at] - 128) * (1 << CREATIVE_SCALE_SHIFT));
  }
  const std::size_t whole = std::min(bytes.size() - at, (out.size() - written) / p.count);
  decode(channels.data(), bytes.data() + at, whole, out.data() + written);
  return written + whole * p.count;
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
