#include "run/block_codec.h"

#include <algorithm>
#include <bit>
#include <new>

#include "common/wave_format.h"
#include "run/plan.h"

namespace sonvix {

namespace {

bool creative(Codec c) { return c == Codec::creative4 || c == Codec::creative26 || c == Codec::creative2; }

// Its pack in a Creative Voice sound block: 1, 2, 3.
unsigned creative_pack(Codec c) { return c == Codec::creative4 ? 1 : c == Codec::creative26 ? 2 : 3; }

// Codes a byte, by codec: its pack's, or two for codec 0x200.
std::size_t creative_codes(Codec c) { return creative(c) ? creative_packs[creative_pack(c) - 1].count : 2; }

// 16-bit samples written in place of the output's bytes; the output is
// little-endian whatever the host.
std::span<std::int16_t> as_samples(std::span<std::uint8_t> out) {
  return {reinterpret_cast<std::int16_t*>(out.data()), out.size() / 2};
}

std::size_t as_bytes(std::span<std::uint8_t> out, std::size_t samples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < samples; ++i) std::swap(out[2 * i], out[2 * i + 1]);
  }
  return 2 * samples;
}

}  // namespace

BlockCodec block_codec(const Description& d, const AdpcmInput& ms) {
  BlockCodec c;
  c.codec = d.sample.codec;
  c.channels = d.channels;
  switch (c.codec) {
    case Codec::none:
      break;
    case Codec::ms_adpcm:
      c.ms = ms;
      c.channels = ms.channels;
      c.block_align = ms.block_align;
      c.unit_bytes = ms.block_align;
      c.unit_frames = ms.channels == 0 ? 0
                                       : static_cast<std::size_t>(adpcm_decoded_size(ms.channels, ms.samples_per_block,
                                                                                     16, ms.block_align) /
                                                                  (2u * ms.channels));
      c.block_frames = static_cast<std::uint32_t>(c.unit_frames);
      break;
    case Codec::ima_wav: {
      c.block_align = WaveFormat::from_bytes(d.codec_record.span()).nBlockAlign;
      c.block_frames = static_cast<std::uint32_t>(ima_wav_frames_per_block(c.block_align, c.channels));
      // Whole blocks that fill a pass, decoded side by side: small blocks one
      // to a pass would make the passes, and the rounds of the crew, tiny.
      const std::size_t block_pcm = std::size_t{c.block_frames} * c.channels * 2u;
      const std::size_t per_unit = block_pcm == 0 ? 1 : std::max<std::size_t>(1, SAMPLE_BUF_SIZE / block_pcm);
      c.unit_bytes = per_unit * c.block_align;
      c.unit_frames = per_unit * c.block_frames;
      break;
    }
    case Codec::ima4:
    case Codec::gsm: {
      const bool ima4 = c.codec == Codec::ima4;
      c.block_align = static_cast<std::uint16_t>(ima4 ? IMA4_PACKET_BYTES * c.channels : GSM_MS_BLOCK_BYTES);
      c.block_frames = static_cast<std::uint32_t>(ima4 ? IMA4_PACKET_FRAMES : GSM_MS_BLOCK_FRAMES);
      // As many as fill a pass: the read and the decoder's call are not per
      // packet, and the pass buffers are what the passes have.
      const std::size_t per_unit = SAMPLE_BUF_SIZE / (std::size_t{c.block_frames} * c.channels * 2u);
      c.unit_bytes = per_unit * c.block_align;
      c.unit_frames = per_unit * c.block_frames;
      break;
    }
    case Codec::creative4:
    case Codec::creative26:
    case Codec::creative2:
    case Codec::creative16: {
      // A byte of codes is the block: the bytes that fill a pass are a unit,
      // the sound's reference bytes, which make fewer samples, among them.
      const std::size_t codes = creative_codes(c.codec);
      c.block_align = 1;
      c.block_frames = static_cast<std::uint32_t>(c.channels ? codes / c.channels : 0);
      c.unit_bytes = SAMPLE_BUF_SIZE / 2 / codes;
      c.unit_frames = c.channels ? c.unit_bytes * codes / c.channels : 0;
      break;
    }
  }
  return c;
}

std::uint64_t block_codec_frames(const BlockCodec& c, std::uint64_t bytes) {
  if (c.block_align == 0) return 0;
  const std::uint64_t whole = bytes / c.block_align * c.block_frames;
  const std::uint64_t rest = bytes % c.block_align;
  switch (c.codec) {
    case Codec::ms_adpcm:
      return adpcm_frames(bytes, c.ms.channels, c.ms.block_align, c.ms.samples_per_block);
    case Codec::ima_wav:
      return whole + ima_wav_frames_per_block(static_cast<std::size_t>(rest), c.channels);
    case Codec::ima4:
    case Codec::gsm:
      return whole;  // a packet or block cut short is not decoded
    case Codec::creative4:
    case Codec::creative26:
    case Codec::creative2:
      // The reference bytes make the first frame, each later byte its codes.
      return c.block_frames == 0 || bytes < c.channels ? 0 : 1 + (bytes - c.channels) * c.block_frames;
    case Codec::creative16:
      return bytes * c.block_frames;
    case Codec::none:
      break;
  }
  return 0;
}

bool BlockState::start(const BlockCodec& c) {
  ima4_ = {};
  gsm_.reset();
  creative_ = {};
  creative16_ = {};
  creative_references_ = creative(c.codec) ? c.channels : 0;
  if (c.codec != Codec::gsm) return true;
  gsm_.reset(new (std::nothrow) GsmDecoder);
  return gsm_ && gsm_->ok();
}

std::size_t decode_unit(const BlockCodec& c, BlockState* state, std::span<const std::uint8_t> unit,
                        std::span<std::uint8_t> out) {
  switch (c.codec) {
    case Codec::ms_adpcm:
      return adpcm_decode_block(c.ms, unit, 16, out);
    case Codec::ima_wav:
      return as_bytes(out, c.channels * ima_wav_decode_blocks(unit, c.block_align, c.channels, as_samples(out)));
    case Codec::ima4:
      if (!state) return 0;
      return as_bytes(out, c.channels * ima4_decode(std::span(state->ima4_).first(c.channels), unit, as_samples(out)));
    case Codec::gsm:
      if (!state || !state->gsm_) return 0;
      return as_bytes(out, state->gsm_->decode(unit, as_samples(out)));
    case Codec::creative4:
    case Codec::creative26:
    case Codec::creative2:
      if (!state || c.channels == 0 || c.channels > 2) return 0;
      return as_bytes(out, creative_decode(creative_pack(c.codec), std::span(state->creative_).first(c.channels),
                                           state->creative_references_, unit, as_samples(out)));
    case Codec::creative16:
      if (!state || c.channels == 0 || c.channels > 2) return 0;
      return as_bytes(out, creative16_decode(std::span(state->creative16_).first(c.channels), unit, as_samples(out)));
    case Codec::none:
      break;
  }
  return 0;
}

}  // namespace sonvix
