// The ADPCM block decoder, working from the input file's own fmt record.
// Block layout: see adpcm.cpp.
#include <algorithm>

#include "adpcm/adpcm.h"
#include "formats/byte_reader.h"

namespace sonvix {

namespace {

struct Geometry {
  std::uint16_t channels = 0;
  std::uint16_t samples_per_block = 0;
  std::uint16_t pairs = 0;  // pairs both named by wNumCoef and held by the record
};

Geometry geometry(std::span<const std::uint8_t> fmt) {
  ByteReader r(fmt);
  Geometry g;
  r.skip(2);
  g.channels = r.u16le();
  r.seek(ADPCM_SAMPLES_PER_BLOCK_AT);
  g.samples_per_block = r.u16le();
  const std::uint16_t num_coef = r.u16le();
  // Missing fields read as 0, so a record too short for them decodes nothing.
  if (!r.ok()) return Geometry{g.channels, 0, 0};
  g.pairs = static_cast<std::uint16_t>(std::min<std::size_t>(num_coef, r.remaining() / 4));
  return g;
}

std::int16_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// A 4-bit two's complement code.
int nibble(unsigned v) { return v >= 8 ? static_cast<int>(v) - 16 : static_cast<int>(v); }

}  // namespace

std::uint32_t adpcm_decode_block(std::span<const std::uint8_t> fmt,
                                 std::span<const std::uint8_t> block, const WaveFormat& pcm,
                                 std::span<std::uint8_t> out) {
  const Geometry g = geometry(fmt);
  if (g.channels < 1 || g.channels > ADPCM_MAX_CHANNELS) return 0;
  const std::size_t channels = g.channels;
  const bool eight_bit = pcm.wBitsPerSample == 8;
  const std::size_t frame_bytes = (eight_bit ? 1 : 2) * channels;
  const std::size_t header_bytes = 7 * channels;
  const std::size_t count = block.size();

  std::size_t consumed = 0;
  std::size_t written = 0;
  auto put = [&](std::int16_t v) {
    if (eight_bit) {
      out[written++] = static_cast<std::uint8_t>((v >> 8) + 128);
    } else {
      out[written++] = static_cast<std::uint8_t>(v);
      out[written++] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
  };

  while (count - consumed >= header_bytes) {
    const std::uint8_t* h = block.data() + consumed;
    consumed += header_bytes;
    std::array<AdpcmChannel, ADPCM_MAX_CHANNELS> ch;
    for (std::size_t c = 0; c < channels; ++c) {
      ch[c].predictor = h[c];
      // One bad predictor voids the whole call, as a damaged block must not
      // pass for sound.
      if (ch[c].predictor >= g.pairs) return 0;
      const std::uint8_t* pair = fmt.data() + ADPCM_COEF_AT + 4 * std::size_t{ch[c].predictor};
      ch[c].coef1 = s16(pair);
      ch[c].coef2 = s16(pair + 2);
      ch[c].delta = s16(h + channels + 2 * c);
      ch[c].sample1 = s16(h + 3 * channels + 2 * c);
      ch[c].sample2 = s16(h + 5 * channels + 2 * c);
    }
    if (out.size() - written < 2 * frame_bytes) return static_cast<std::uint32_t>(written);
    for (std::size_t c = 0; c < channels; ++c) put(ch[c].sample2);
    for (std::size_t c = 0; c < channels; ++c) put(ch[c].sample1);

    bool need_byte = true;
    unsigned held = 0;
    for (std::uint32_t f = 2; f < g.samples_per_block; ++f) {
      // A new byte is fetched only at channel 0 of a frame, so the bytes
      // and the output area can only run out between frames.
      if (out.size() - written < frame_bytes) return static_cast<std::uint32_t>(written);
      for (std::size_t c = 0; c < channels; ++c) {
        int code;
        if (need_byte) {
          if (consumed == count) return static_cast<std::uint32_t>(written);
          const std::uint8_t b = block[consumed++];
          code = nibble(b >> 4);
          held = b & 15u;
        } else {
          code = nibble(held);
        }
        need_byte = !need_byte;
        put(adpcm_step(ch[c], code));
      }
    }
    if (consumed >= count) break;
  }
  return static_cast<std::uint32_t>(written);
}

std::uint64_t adpcm_decoded_size(std::uint16_t channels, std::uint16_t samples_per_block,
                                 std::uint16_t bits, std::uint32_t count) {
  if (channels < 1 || channels > ADPCM_MAX_CHANNELS) return 0;
  const std::uint64_t frame_bytes = std::uint64_t{bits == 8 ? 1u : 2u} * channels;
  const std::uint64_t header_bytes = 7u * channels;
  const std::uint64_t codes = samples_per_block > 2 ? std::uint64_t{samples_per_block - 2u} * channels : 0;
  const std::uint64_t code_bytes = (codes + 1) / 2;
  std::uint64_t consumed = 0;
  std::uint64_t frames = 0;
  while (count - consumed >= header_bytes) {
    consumed += header_bytes;
    frames += 2;
    const std::uint64_t left = count - consumed;
    if (left >= code_bytes) {
      consumed += code_bytes;
      frames += codes / channels;
    } else {
      frames += left * 2 / channels;  // two codes a byte
      consumed = count;
    }
    if (consumed >= count) break;
  }
  return frames * frame_bytes;
}

}  // namespace sonvix
