/*
 * Builds the bytes that stand before the samples in a WAVE file, appended field by field in file
 * order: a PCM form worked out from the sound and switches, or one around a ready fmt record.
 */
#include "driver/wave_header.h"

namespace sonvix {

namespace {
class HeaderWriter {
 public:
  explicit HeaderWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void id(const char* s) {
    for (; *s; ++s) out_.push_back(static_cast<std::uint8_t>(*s));
  }
  // Low byte first on any host; u32 sends its low half first for the same reason, so 0x00010002
  // becomes 02 00 01 00.
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<std::uint8_t>& out_;
};
}  // namespace

std::uint16_t output_channels(const SoundInfo& info, const Options& opts) {
  return info.stereo && !opts.force_mono ? 2 : 1;
}

std::uint16_t output_bits(const SoundInfo& info, const Options& opts) {
  return info.width != WIDTH_8 && !opts.force_8bit ? 16 : 8;
}

std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const SoundInfo& info,
                                      const Options& opts,
                                      std::span<const std::uint8_t> adpcm_fmt) {
  std::vector<std::uint8_t> out;
  HeaderWriter w(out);
  w.id("RIFF");
  if (!adpcm_fmt.empty()) {
    // 4 for "WAVE", 58 for fmt, 12 for fact and 8 for the data chunk's header; the record must
    // therefore be exactly 50 bytes.
    w.u32(data_bytes + 82);
    w.id("WAVEfmt ");
    w.u32(50);
    w.bytes(adpcm_fmt);
    w.id("fact");
    w.u32(4);
    w.u32(data_bytes * 2);
  } else {
    const std::uint16_t channels = output_channels(info, opts);
    const std::uint16_t bits = output_bits(info, opts);
    // Bytes per second: 44100 Hz in 16-bit stereo doubles twice to 176400.
    std::uint32_t avg = info.rate;
    if (channels == 2) avg *= 2;
    if (bits == 16) avg *= 2;
    w.u32(data_bytes + 36);
    w.id("WAVEfmt ");
    w.u32(16);
    w.u16(1);
    w.u16(channels);
    w.u32(info.rate);
    w.u32(avg);
    w.u16(static_cast<std::uint16_t>(channels * bits / 8));
    w.u16(bits);
  }
  w.id("data");
  w.u32(data_bytes);
  return out;
}

}  // namespace sonvix
