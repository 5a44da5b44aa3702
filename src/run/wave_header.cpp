#include "run/wave_header.h"

#include "common/byte_writer.h"

namespace sonvix {

std::uint16_t output_channels(const SoundInfo& info, const Options& opts) {
  return info.stereo && !opts.force_mono ? 2 : 1;
}

std::uint16_t output_bits(const SoundInfo& info, const Options& opts) {
  return info.width != WIDTH_8 && !opts.force_8bit ? 16 : 8;
}

std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const SoundInfo& info,
                                      const Options& opts,
                                      std::span<const std::uint8_t> adpcm_fmt) {
  std::vector<std::uint8_t> out(adpcm_fmt.empty() ? PCM_HEADER_LEN : ADPCM_HEADER_LEN);
  ByteWriter w(out);
  w.id("RIFF");
  if (!adpcm_fmt.empty()) {
    w.u32le(data_bytes + 82);
    w.id("WAVEfmt ");
    w.u32le(50);
    w.bytes(adpcm_fmt);
    w.id("fact");
    w.u32le(4);
    w.u32le(data_bytes * 2);
  } else {
    const std::uint16_t channels = output_channels(info, opts);
    const std::uint16_t bits = output_bits(info, opts);
    std::uint32_t avg = info.rate;
    if (channels == 2) avg *= 2;
    if (bits == 16) avg *= 2;
    w.u32le(data_bytes + 36);
    w.id("WAVEfmt ");
    w.u32le(16);
    w.u16le(1);
    w.u16le(channels);
    w.u32le(info.rate);
    w.u32le(avg);
    w.u16le(static_cast<std::uint16_t>(channels * bits / 8));
    w.u16le(bits);
  }
  w.id("data");
  w.u32le(data_bytes);
  return out;
}

}  // namespace sonvix
