#include "run/plan.h"

#include <algorithm>

#include "common/byte_writer.h"
#include "run/convert.h"

namespace sonvix {

OutputPlan plan_output(const Description& d, const Switches& sw, const AdpcmInput& adpcm) {
  OutputPlan p;
  const SampleFormat& f = d.sample;
  p.stored = f;
  p.in_channels = d.channels;
  p.blocks_in = f.codec != Codec::none;
  p.blocks = block_codec(d, adpcm);
  p.blocks_data = d.codec_data;
  p.adpcm_out = sw.adpcm_out;
  if (sw.keep) {
    plan_keep(p, d, sw, adpcm);
    return p;
  }
  // -8 means nothing to the encoder, which takes the samples' own width.
  const bool narrow = sw.force_8bit && !sw.adpcm_out;
  const bool stereo = d.channels == 2;
  const bool mix = sw.force_mono && stereo;

  // Past the decoding, every form but linear 8-bit is 16-bit samples, and
  // only linear ones may be unsigned.
  const bool linear = f.codec == Codec::none && f.companding == Companding::none && !f.is_float &&
                      f.bytes <= 2;
  p.decode_first = f.codec == Codec::none && !linear && f.companding != Companding::ulaw;
  p.ulaw = f.companding == Companding::ulaw;
  const bool wide = !linear || f.bytes == 2;
  const bool big = linear && f.bytes == 2 && f.big_endian;
  const bool is_unsigned = linear && !f.is_signed;
  p.narrow_be = narrow && big;
  p.swap = !narrow && big;
  p.narrow_le = narrow && wide && !big;
  p.to_signed_16 = !narrow && wide && is_unsigned;
  p.to_unsigned_8 = (narrow || !wide) && !is_unsigned;
  p.mix_16 = mix && wide && !narrow;
  p.mix_8 = mix && !(wide && !narrow);

  p.unit = std::size_t{f.bytes} * (mix ? 2 : 1);
  // Companded samples double when decoded; wider ones shrink, and linear
  // 8- and 16-bit ones keep their size.
  if (f.companding != Companding::none) {
    p.pass_size = SAMPLE_BUF_SIZE / 2;
  } else {
    const std::size_t frame = std::size_t{f.bytes} * (stereo ? 2 : 1);
    p.pass_size = SAMPLE_BUF_SIZE - SAMPLE_BUF_SIZE % frame;
  }

  p.channels = stereo && !sw.force_mono ? 2 : 1;
  p.bits = wide && !narrow ? 16 : 8;
  // A rate the file gives is kept whole; -r has its own range.
  p.rate = sw.rate ? sw.rate : d.rate ? d.rate : 11000;
  p.header_len = sw.adpcm_out ? ADPCM_HEADER_LEN : PCM_HEADER_LEN;
  p.data_limit = UINT32_MAX - (p.header_len - 8);
  if (sw.adpcm_out) {
    // The standard block sizes are made for rates up to 65535; a higher
    // rate takes those of 65535 and states its own.
    const std::uint32_t sized = std::min<std::uint32_t>(p.rate, 65535);
    p.out_pcm = WaveFormat::pcm(p.channels, sized, wide ? 16 : 8);
    adpcm_build_format(p.out_pcm, p.out_fmt);
    if (sized != p.rate) {
      const std::uint64_t bytes = std::uint64_t{p.rate} * p.channels / 2;
      const std::uint64_t avg = bytes + 7u * p.channels * (bytes / p.out_fmt.wfx.nBlockAlign + 1);
      p.out_pcm.nSamplesPerSec = p.out_fmt.wfx.nSamplesPerSec = p.rate;
      p.out_fmt.wfx.nAvgBytesPerSec = static_cast<std::uint32_t>(std::min<std::uint64_t>(avg, UINT32_MAX));
    }
    // The data stop where the 32-bit count of frames would no longer hold them.
    p.data_limit = std::min<std::uint64_t>(p.data_limit, max_adpcm_data_bytes(p.out_fmt.wfx.nBlockAlign, p.out_fmt.wSamplesPerBlock));
  }
  return p;
}

void add_chunks(OutputPlan& p, std::vector<std::uint8_t> chunks) {
  if (p.keep) {
    // The chunks count against what RIFF can state, so they may make RF64.
    p.keep_form.chunks_len += chunks.size();
    keep_choose_form(p);
  } else {
    p.header_len += chunks.size();
    p.data_limit = std::min<std::uint64_t>(p.data_limit, UINT32_MAX - (p.header_len - 8));
  }
  p.chunks = std::move(chunks);
}

std::size_t convert_samples(std::span<std::uint8_t> buf, std::size_t count, const OutputPlan& p,
                            std::uint64_t* clipped) {
  count -= count % p.unit;
  if (clipped && p.stored.is_float && !p.keep) *clipped += count_clipped(buf.data(), count, p.stored);
  if (p.decode_first) count = decode_stored(buf, count, p.stored);
  if (p.ulaw) count = ulaw_expand(buf, count);
  if (p.narrow_be) count = narrow_16be(buf, count);
  if (p.swap) count = swap_16(buf, count);
  if (p.narrow_le) count = narrow_16le(buf, count);
  if (p.to_signed_16) count = unsigned_to_signed_16(buf, count);
  if (p.to_unsigned_8) count = signed_to_unsigned_8(buf, count);
  if (p.mix_16) count = mix_16(buf, count);
  if (p.mix_8) count = mix_8(buf, count);
  if (p.reverse) count = reverse_samples(buf, count, p.stored.bytes);
  return count;
}

ExpectedData expected_data(const Description& d, const OutputPlan& plan, const AdpcmInput& adpcm, bool opened) {
  ExpectedData e;
  const bool known = opened && d.frames_known;
  const std::uint64_t after = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  e.bytes = known ? d.data_bytes : d.takes_all ? after : d.data_bytes;
  const std::uint64_t frame = std::uint64_t{d.channels} * stored_form(d).bytes;
  e.frames = known ? d.frames : frame ? e.bytes / frame : 0;
  if (d.sample.codec == Codec::ms_adpcm) {
    e.frames = adpcm_frames(e.bytes, adpcm.channels, adpcm.block_align, adpcm.samples_per_block);
  } else if (d.sample.codec != Codec::none) {
    e.frames = block_codec_frames(plan.blocks, e.bytes);
  }
  return e;
}

std::uint64_t adpcm_frames(std::uint64_t bytes, std::uint16_t channels, std::uint16_t block_align,
                           std::uint16_t samples_per_block) {
  if (channels == 0 || block_align == 0) return 0;
  // What the decoder's walk makes of each whole block and of the short one
  // after them.
  const auto frames_in = [&](std::uint64_t n) {
    return adpcm_decoded_size(channels, samples_per_block, 16, static_cast<std::uint32_t>(n)) /
           (2u * channels);
  };
  return bytes / block_align * frames_in(block_align) + frames_in(bytes % block_align);
}

std::uint32_t max_adpcm_data_bytes(std::uint16_t block_align, std::uint16_t samples_per_block) {
  if (samples_per_block == 0) return UINT32_MAX;
  const std::uint64_t blocks = UINT32_MAX / samples_per_block;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * block_align, UINT32_MAX));
}

std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const OutputPlan& p) {
  std::vector<std::uint8_t> out(p.header_len);
  ByteWriter w(out);
  w.id("RIFF");
  if (p.adpcm_out) {
    const AdpcmFormat& a = p.out_fmt;
    w.u32le(static_cast<std::uint32_t>(data_bytes + (p.header_len - 8)));
    w.id("WAVEfmt ");
    w.u32le(50);
    w.bytes(a.to_bytes());
    w.id("fact");
    w.u32le(4);
    const std::uint64_t frames = adpcm_frames(data_bytes, a.wfx.nChannels, a.wfx.nBlockAlign, a.wSamplesPerBlock);
    // The data stop before the count outgrows the field (max_adpcm_data_bytes);
    // should they not, the field says as many as it can rather than wrap.
    w.u32le(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, UINT32_MAX)));
  } else {
    // Past 4 GiB a second the field says as much as it can.
    const std::uint64_t per_second = std::uint64_t{p.rate} * p.channels * (p.bits / 8);
    const auto avg = static_cast<std::uint32_t>(std::min<std::uint64_t>(per_second, UINT32_MAX));
    w.u32le(static_cast<std::uint32_t>(data_bytes + (p.header_len - 8)));
    w.id("WAVEfmt ");
    w.u32le(16);
    w.u16le(1);
    w.u16le(p.channels);
    w.u32le(p.rate);
    w.u32le(avg);
    w.u16le(static_cast<std::uint16_t>(p.channels * p.bits / 8));
    w.u16le(p.bits);
  }
  w.bytes(p.chunks);
  w.id("data");
  w.u32le(data_bytes);
  return out;
}

}  // namespace sonvix
