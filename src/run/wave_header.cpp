/*
 * Builds the header bytes for PCM or ADPCM output from the size of the data, and does the frame
 * arithmetic the ADPCM form needs. Its fact value comes from adpcm_frames, and
 * max_adpcm_data_bytes gives the data size up to which that value fits in 32 bits.
 */
#include "run/wave_header.h"

#include <algorithm>

#include "common/byte_writer.h"

namespace sonvix {

std::uint16_t output_channels(const SoundInfo& info, const Options& opts) {
  return info.stereo && !opts.force_mono ? 2 : 1;
}

std::uint16_t output_bits(const SoundInfo& info, const Options& opts) {
  return info.width != WIDTH_8 && !opts.force_8bit ? 16 : 8;
}

// With blocks of 256 bytes, 600 bytes are two whole blocks and a piece of 88, each sized by the
// decoder's rule. Zero channels or a zero block size give 0, which also avoids dividing by zero.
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

// For 256-byte blocks of 500 frames, 8589934 blocks fit the count, which makes 2199023104 bytes.
std::uint32_t max_adpcm_data_bytes(std::uint16_t block_align, std::uint16_t samples_per_block) {
  if (samples_per_block == 0) return UINT32_MAX;
  const std::uint64_t blocks = UINT32_MAX / samples_per_block;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * block_align, UINT32_MAX));
}

std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const SoundInfo& info,
                                      const Options& opts, const AdpcmFormat* adpcm) {
  std::vector<std::uint8_t> out(adpcm ? ADPCM_HEADER_LEN : PCM_HEADER_LEN);
  ByteWriter w(out);
  w.id("RIFF");
  if (adpcm) {
    // The RIFF size leaves out its own first 8 bytes: 90 - 8 = 82, and 44 - 8 = 36 for PCM.
    w.u32le(data_bytes + 82);
    w.id("WAVEfmt ");
    w.u32le(50);
    w.bytes(adpcm->to_bytes());
    w.id("fact");
    w.u32le(4);
    const std::uint64_t frames = adpcm_frames(data_bytes, adpcm->wfx.nChannels,
                                              adpcm->wfx.nBlockAlign, adpcm->wSamplesPerBlock);
    // The data stop before the count outgrows the field (max_adpcm_data_bytes);
    // should they not, the field says as many as it can rather than wrap.
    w.u32le(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, UINT32_MAX)));
  } else {
    const std::uint16_t channels = output_channels(info, opts);
    const std::uint16_t bits = output_bits(info, opts);
    // Bytes per second: 22050 Hz in 16-bit stereo doubles twice, to 88200.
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
