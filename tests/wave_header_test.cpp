// The header written in front of the samples.
#include <gtest/gtest.h>

#include "adpcm/adpcm.h"
#include "fixtures/bytes.h"
#include "fixtures/harness.h"
#include "run/plan.h"

using namespace sonvix;
using fx::Bytes;
using fx::WIDTH_16_BE;
using fx::WIDTH_16_LE;
using fx::WIDTH_8;

namespace {
// Joins four bytes, lowest first, as RIFF numbers are stored. The top byte is widened to unsigned
// before its shift: as a plain int, a byte of 128 or more shifted by 24 would run into the sign
// bit. Nothing checks the offset, so callers assert the header's size first.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t{b[off + 3]} << 24);
}
// The OR is done in int, so the cast brings the result back to 16 bits.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
}  // namespace

// Compares the whole header byte for byte, so a field out of place fails too. The RIFF size is the
// 36 header bytes after it plus the data: 36 + 1001 = 1037, with the odd length left unrounded.
TEST(WaveHeader, EightBitMonoIsExact) {
  Description d;
  d.rate = 11000;
  fx::ByteWriter want;
  want.text("RIFF").u32le(1037).text("WAVEfmt ").u32le(16);
  want.u16le(1).u16le(1).u32le(11000).u32le(11000).u16le(1).u16le(8);
  want.text("data").u32le(1001);
  EXPECT_EQ(wave_header(1001, plan_output(d, {})), want.bytes());
}

// The expected columns depend on each other: align is channels * bits / 8, and avg is rate *
// align. With 16-bit stereo at 22050 that is 4 and 88200; mono and 8-bit together bring it down to
// 1 and 22050. The 65535 row gives 262140, which a 16-bit product would cut short.
TEST(WaveHeader, FieldsFollowWidthChannelsAndSwitches) {
  struct Case {
    const char* name;
    std::uint16_t rate, width, stereo, force_mono, force_8bit;
    std::uint16_t channels;
    std::uint32_t avg;
    std::uint16_t align, bits;
  } cases[] = {
      {"16-bit stereo", 22050, WIDTH_16_LE, 1, 0, 0, 2, 88200, 4, 16},
      {"16-bit stereo -m -8", 22050, WIDTH_16_BE, 1, 1, 1, 1, 22050, 1, 8},
      {"16-bit stereo -m", 22050, WIDTH_16_LE, 1, 1, 0, 1, 44100, 2, 16},
      {"8-bit stereo", 8000, WIDTH_8, 1, 0, 0, 2, 16000, 2, 8},
      {"rate 65535, 16-bit stereo", 65535, WIDTH_16_LE, 1, 0, 0, 2, 262140, 4, 16},
  };
  for (const auto& c : cases) {
    Description d;
    d.rate = c.rate;
    d.sample = linear_format(c.width == WIDTH_8 ? 1 : 2, c.width == WIDTH_16_BE);
    d.channels = c.stereo ? 2 : 1;
    Switches sw;
    sw.force_mono = c.force_mono != 0;
    sw.force_8bit = c.force_8bit != 0;
    auto h = wave_header(0, plan_output(d, sw));
    // Stops the test here on a wrong size, since the reads below use fixed offsets.
    ASSERT_EQ(h.size(), PCM_HEADER_LEN) << c.name;
    EXPECT_EQ(u32_at(h, 4), 36u) << c.name;
    EXPECT_EQ(u16_at(h, 22), c.channels) << c.name;
    EXPECT_EQ(u32_at(h, 24), c.rate) << c.name;
    EXPECT_EQ(u32_at(h, 28), c.avg) << c.name;
    EXPECT_EQ(u16_at(h, 32), c.align) << c.name;
    EXPECT_EQ(u16_at(h, 34), c.bits) << c.name;
    EXPECT_EQ(u32_at(h, 40), 0u) << c.name;
  }
}

TEST(WaveHeader, AdpcmLayoutWithFactChunk) {
  Description d;  // 16-bit mono 11025: blocks of 256 bytes, 500 frames
  d.rate = 11025;
  d.sample = linear_format(2, false);
  Switches sw;
  sw.adpcm_out = true;
  const OutputPlan plan = plan_output(d, sw);
  AdpcmFormat rec;
  // The expected fmt body is built separately from the plan, then compared as one run of 50 bytes
  // at offset 20.
  adpcm_build_format(WaveFormat::pcm(1, 11025, 16), rec);
  const auto bytes = rec.to_bytes();
  const Bytes fmt(bytes.begin(), bytes.end());
  struct Case {
    std::uint32_t data;
    std::uint32_t fact;
  } cases[] = {
      {0, 0},
      // Four blocks, and a short one: its header's two frames and two a byte.
      {1234, 4 * 500 + 2 + (1234 - 1024 - 7) * 2},
  };
  // For 1234 bytes, four blocks take 1024 and leave 210. Less the 7-byte block header that is 203
  // bytes, or 406 frames, so fact is 2000 + 2 + 406 = 2408.
  for (const auto& [data, fact] : cases) {
    auto h = wave_header(data, plan);
    ASSERT_EQ(h.size(), ADPCM_HEADER_LEN);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
    // The RIFF size leaves out its own first 8 bytes: 90 header bytes less 8 is 82.
    EXPECT_EQ(u32_at(h, 4), data + 82);
    EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 16), (Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}));
    EXPECT_EQ(u32_at(h, 16), 50u);
    EXPECT_EQ(Bytes(h.begin() + 20, h.begin() + 70), fmt);
    EXPECT_EQ(Bytes(h.begin() + 70, h.begin() + 74), (Bytes{'f', 'a', 'c', 't'}));
    EXPECT_EQ(u32_at(h, 74), 4u);
    EXPECT_EQ(u32_at(h, 78), fact);
    EXPECT_EQ(Bytes(h.begin() + 82, h.begin() + 86), (Bytes{'d', 'a', 't', 'a'}));
    EXPECT_EQ(u32_at(h, 86), data);
  }
}

// A short block's header takes 7 bytes a channel and yields two frames. Each byte after it gives
// two mono frames or one stereo frame: 10 mono bytes make 500 + 2 + 20 = 522, 11 stereo bytes make
// 500 + 2 + 11 = 513. A 13-byte stereo piece can't hold the 14-byte header and adds nothing.
TEST(WaveHeader, FactCountsTheFramesOfEveryBlock) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint16_t channels, align, spb;
    std::uint64_t frames;
  } cases[] = {
      {"nothing", 0, 1, 256, 500, 0},
      {"whole mono blocks", 3 * 256, 1, 256, 500, 1500},
      {"short mono block, header only", 256 + 7, 1, 256, 500, 502},
      {"short mono block", 256 + 7 + 10, 1, 256, 500, 522},
      {"short stereo block, header only", 512 + 14, 2, 512, 500, 502},
      {"short stereo block", 512 + 14 + 11, 2, 512, 500, 513},
      {"a piece shorter than a header", 512 + 13, 2, 512, 500, 500},
      // Past 32 bits: counted in 64.
      {"4 GiB of mono blocks", (1ull << 32) / 256 * 256, 1, 256, 500, (1ull << 32) / 256 * 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adpcm_frames(c.bytes, c.channels, c.align, c.spb), c.frames) << c.name;
  }
}

TEST(WaveHeader, AdpcmDataStopsBeforeTheFactValueWouldWrap) {
  // One channel: 8589934 blocks of 500 frames fit 32 bits, one more does not.
  EXPECT_EQ(max_adpcm_data_bytes(256, 500), 8589934u * 256u);
  // Feeds the limit back through the frame count, so the two functions must agree on what fits the
  // 32-bit fact value.
  EXPECT_LE(adpcm_frames(max_adpcm_data_bytes(256, 500), 1, 256, 500), 0xFFFFFFFFu);
  EXPECT_LE(adpcm_frames(max_adpcm_data_bytes(512, 1012), 1, 512, 1012), 0xFFFFFFFFu);
  // Two channels hold under one frame a byte: the 4 GiB limit comes first.
  EXPECT_EQ(max_adpcm_data_bytes(512, 500), 0xFFFFFFFFu);
}

// Rates above 65535 are written whole; with -a the blocks are those the
// standard sizes give 65535, and the header states the true rate.
TEST(WaveHeader, RatesAbove65535AreWrittenWhole) {
  Description d;
  d.rate = 96000;
  d.channels = 2;
  d.sample = linear_format(2, false);
  const auto pcm = wave_header(0, plan_output(d, {}));
  // Cut to 16 bits, 96000 would read 30464 here.
  EXPECT_EQ(u32_at(pcm, 24), 96000u);
  EXPECT_EQ(u32_at(pcm, 28), 384000u);
  Switches sw;
  sw.adpcm_out = true;
  const OutputPlan plan = plan_output(d, sw);
  const auto h = wave_header(0, plan);
  AdpcmFormat at_65535;
  ASSERT_EQ(adpcm_build_format(WaveFormat::pcm(2, 65535, 16), at_65535), 1);
  EXPECT_EQ(u32_at(h, 24), 96000u);
  EXPECT_EQ(u16_at(h, 32), at_65535.wfx.nBlockAlign);
  EXPECT_EQ(u16_at(h, 38), at_65535.wSamplesPerBlock);
  // The same block size and frames at a higher rate use more bytes a second.
  EXPECT_GT(u32_at(h, 28), at_65535.wfx.nAvgBytesPerSec);
  // -r keeps its own range: the low 16 bits of what it is given.
  Switches r;
  // 4464 is what 70000 leaves in 16 bits; it takes the place of the description's 96000.
  r.rate = 4464;
  EXPECT_EQ(u32_at(wave_header(0, plan_output(d, r)), 24), 4464u);
}

// -p's chunks stand before the data chunk; the RIFF size counts them and the
// data stop that much sooner.
TEST(WaveHeader, ChunksBeforeTheDataCount) {
  Description d;
  d.rate = 11000;
  OutputPlan plan = plan_output(d, {});
  // Read before add_chunks, which changes the plan in place.
  const std::uint32_t limit = plan.data_limit;
  // One whole chunk: a 4-byte name, a little-endian size of 2 and two bytes of content, 10 in all.
  // The header grows from 44 to 54 and the data limit drops by the same 10.
  add_chunks(plan, {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'});
  EXPECT_EQ(plan.header_len, 54u);
  EXPECT_EQ(plan.data_limit, limit - 10);
  const auto h = wave_header(1001, plan);
  ASSERT_EQ(h.size(), 54u);
  // 46 is the 54-byte header less the first 8 bytes.
  EXPECT_EQ(u32_at(h, 4), 1001u + 46);
  // The chunk starts at 36, right after fmt, and pushes the data name from 36 to 46 and its size
  // from 40 to 50.
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "LIST");
  EXPECT_EQ(std::string(h.begin() + 46, h.begin() + 50), "data");
  EXPECT_EQ(u32_at(h, 50), 1001u);
}
