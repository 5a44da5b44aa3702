// -k: the output keeps the stored form. Linear samples keep their container
// and only change byte order and sign to WAVE's (8-bit unsigned, wider
// signed, little-endian); A-law, mu-law and the block codecs give the 16
// bits they decode to; channels and rate stay as the header gives them.
#include <algorithm>

#include "run/convert.h"
#include "run/plan.h"

namespace sonvix {

namespace {

// The standard order where every format defines it: one channel is front
// centre, two are front left and right. A mask the file states wins; other
// counts have no order we can vouch for.
std::uint32_t channel_mask_for(const Description& d) {
  if (d.channel_mask != 0) return d.channel_mask;
  if (d.channels == 1) return 0x4;
  if (d.channels == 2) return 0x3;
  return 0;
}

// Reverses each sample of `N` bytes, as plain exchanges the vectoriser
// can take whole groups of.
template <std::size_t N>
void reverse_each(std::uint8_t* p, std::size_t count) {
  const std::size_t n = count / N;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* s = p + N * i;
    for (std::size_t k = 0; k < N / 2; ++k) {
      const std::uint8_t t = s[k];
      s[k] = s[N - 1 - k];
      s[N - 1 - k] = t;
    }
  }
}

}  // namespace

std::size_t reverse_samples(std::span<std::uint8_t> buf, std::size_t count, std::size_t bytes) {
  count -= count % bytes;
  switch (bytes) {
    case 3: reverse_each<3>(buf.data(), count); break;
    case 4: reverse_each<4>(buf.data(), count); break;
    case 8: reverse_each<8>(buf.data(), count); break;
    default: std::reverse(buf.data(), buf.data()); break;
  }
  return count;
}

void plan_keep(OutputPlan& p, const Description& d, const Switches& sw, const AdpcmInput& adpcm) {
  const SampleFormat& f = d.sample;
  p.keep = true;
  const bool coded = f.codec != Codec::none;
  const bool companded = f.companding != Companding::none;
  const bool linear = !coded && !companded && !f.is_float;
  if (!coded) {
    p.decode_first = f.companding == Companding::alaw;
    p.ulaw = f.companding == Companding::ulaw;
    p.to_unsigned_8 = linear && f.bytes == 1 && f.is_signed;
    p.swap = linear && f.bytes == 2 && f.big_endian;
    p.to_signed_16 = linear && f.bytes == 2 && !f.is_signed;
    p.reverse = !companded && f.bytes > 2 && f.big_endian;
  }
  // Whole frames a pass, so every pass but the last ends on a frame.
  const std::size_t frame = std::size_t{f.bytes} * d.channels;
  p.unit = std::max<std::size_t>(frame, 1);
  const std::size_t base = companded ? SAMPLE_BUF_SIZE / 2 : SAMPLE_BUF_SIZE;
  p.pass_size = frame != 0 && frame <= base ? base - base % frame : base;
  // Passes of whole pages where a frame's size allows it (3 and 6 bytes:
  // 12288), so that the reads keep to page boundaries of the input.
  for (std::size_t size = base; frame != 0 && size >= base / 2; size -= 4096) {
    if (size % frame == 0) {
      p.pass_size = size;
      break;
    }
  }

  KeepForm& k = p.keep_form;
  k.channels = d.channels;
  k.bits = static_cast<std::uint16_t>(coded || companded ? 16 : 8 * f.bytes);
  k.valid_bits = d.valid_bits != 0 && d.valid_bits < k.bits ? d.valid_bits : k.bits;
  k.is_float = f.is_float;
  k.channel_mask = channel_mask_for(d);
  p.channels = d.channels;
  p.bits = k.bits;
  p.rate = sw.rate ? sw.rate : d.rate ? d.rate : 11000;
  k.rate = p.rate;

  // The data the input makes, where its size is known before the first
  // byte: RIFF while it fits, RF64 beyond. A size not known (a device, a
  // codec whose frames are not counted) reserves the room of ds64.
  std::uint64_t frames = 0;
  bool known = d.file_bytes != 0;
  if (d.frames_known) {
    frames = d.frames;
  } else if (f.codec == Codec::ms_adpcm) {
    frames = adpcm_frames(d.data_bytes, adpcm.channels, adpcm.block_align, adpcm.samples_per_block);
  } else if (coded) {
    frames = block_codec_frames(p.blocks, d.data_bytes);
  } else {
    frames = frame ? d.data_bytes / frame : 0;
  }
  p.keep_bytes = frames * k.block_align();
  p.keep_known = known;
  p.keep_cap = sw.riff_limit;
  keep_choose_form(p);
}

void keep_choose_form(OutputPlan& p) {
  KeepForm& k = p.keep_form;
  const std::uint64_t head = k.riff_header_len() - 8;
  k.riff_limit = p.keep_cap > head ? p.keep_cap - head : 0;
  k.form = !p.keep_known                 ? WaveForm::riff_junk
           : p.keep_bytes > k.riff_limit ? WaveForm::rf64
                                         : WaveForm::riff;
  p.header_len = k.header_len();
  // RIFF stops where its sizes do, as without -k; the other two forms go on.
  p.data_limit = k.form == WaveForm::riff ? k.riff_limit : UINT64_MAX;
}

}  // namespace sonvix
