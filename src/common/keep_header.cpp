#include "common/keep_header.h"

#include <algorithm>

#include "common/byte_writer.h"

namespace sonvix {

namespace {

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT after their first two bytes,
// which are the plain format tag.
constexpr std::uint8_t SUBFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void u64le(ByteWriter& w, std::uint64_t v) {
  w.u32le(static_cast<std::uint32_t>(v));
  w.u32le(static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::vector<std::uint8_t> keep_header(const KeepForm& f, std::uint64_t data_bytes,
                                      std::span<const std::uint8_t> chunks) {
  const std::size_t len = f.header_len();
  std::vector<std::uint8_t> out(len);
  ByteWriter w(out);
  const bool rf64 = keep_is_rf64(f, data_bytes);
  const std::uint64_t riff_size = len - 8 + data_bytes;
  w.id(rf64 ? "RF64" : "RIFF");
  w.u32le(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff_size));
  w.id("WAVE");
  if (rf64) {
    w.id("ds64");
    w.u32le(28);
    u64le(w, riff_size);
    u64le(w, data_bytes);
    u64le(w, f.block_align() ? data_bytes / f.block_align() : 0);
    w.u32le(0);  // no table of other chunks' sizes
  } else if (f.form != WaveForm::riff) {
    // The room ds64 takes, should the data outgrow the limit.
    w.id("JUNK");
    w.u32le(28);
    for (int i = 0; i < 28; ++i) w.u8(0);
  }
  const std::uint64_t per_second = std::uint64_t{f.rate} * f.block_align();
  w.id("fmt ");
  w.u32le(static_cast<std::uint32_t>(f.fmt_size()));
  w.u16le(f.tag());
  w.u16le(f.channels);
  w.u32le(f.rate);
  w.u32le(static_cast<std::uint32_t>(std::min<std::uint64_t>(per_second, UINT32_MAX)));
  w.u16le(f.block_align());
  w.u16le(f.bits);
  if (f.extensible()) {
    w.u16le(22);
    w.u16le(f.valid_bits);
    w.u32le(f.channel_mask);
    w.u16le(f.is_float ? WAVE_TAG_FLOAT : WAVE_TAG_PCM);
    w.bytes(SUBFORMAT_TAIL);
  }
  w.bytes(chunks);
  w.id("data");
  w.u32le(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data_bytes));
  return out;
}

}  // namespace sonvix
