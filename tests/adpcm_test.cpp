// The ADPCM codec in-process: the format record, the reconstruction step,
// the decoder's and the encoder's worked blocks, and their agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "fixtures/bytes.h"
#include "fixtures/wav.h"
#include "common/byte_reader.h"

using namespace sonvix;
using fx::Bytes;

namespace {

WaveFormat pcm_format(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits = 16) {
  return WaveFormat::pcm(channels, rate, bits);
}

// A refused format is reported but still returned, as the default record, because a function with
// a result cannot use ASSERT.
AdpcmFormat built(std::uint16_t channels, std::uint32_t rate) {
  AdpcmFormat f;
  EXPECT_EQ(adpcm_build_format(pcm_format(channels, rate), f), 1);
  return f;
}

Bytes record(const AdpcmFormat& f) {
  auto b = f.to_bytes();
  return Bytes(b.begin(), b.end());
}

// A stored fmt record: mono or stereo, `spb` frames a block, the standard pairs.
Bytes stored_fmt(std::uint16_t channels, std::uint16_t spb) {
  // The rate only settles the block align, 256 bytes mono or 512 stereo. wSamplesPerBlock is then
  // overwritten on its own, so the two need not agree; tests use this to get blocks of a few
  // frames.
  AdpcmFormat f = built(channels, 11025);
  f.wSamplesPerBlock = spb;
  return record(f);
}

// result is the byte count the decoder reports and bytes is the output cut to that count, so a
// test can check both the claim and the content.
struct Decoded {
  std::uint32_t result;
  Bytes bytes;
};

// Decodes with the stored record `fmt`, which must be one the parser takes.
Decoded decode(const Bytes& fmt, const Bytes& block, std::uint16_t bits = 16,
               std::size_t room = 16384) {
  // The largest possible limit switches off the check on decoded block size, leaving the other
  // refusals in force.
  const AdpcmParsed rec = adpcm_parse_input(fmt, UINT64_MAX);
  EXPECT_TRUE(rec.ok) << rec.refusal;
  // The fill value makes bytes that were counted but not written show up as wrong samples.
  Bytes out(room, 0xEE);
  std::uint32_t n = adpcm_decode_block(rec.input, block, bits, out);
  // The min keeps resize from growing the buffer, and so adding zero bytes, should the reported
  // count exceed the room.
  out.resize(std::min<std::size_t>(n, out.size()));
  return {n, out};
}

// Encodes `pcm` in passes of `pass` bytes and flushes.
Bytes encode(const WaveFormat& pcm_fmt, const AdpcmFormat& fmt, const Bytes& pcm,
             std::size_t pass = 16384) {
  AdpcmEncoderState state;
  // A pass can yield more than its own size: 4 bytes of PCM may complete a waiting block and
  // release all 1024 bytes of it. The extra blocks in the size cover that.
  Bytes all, out(pass + 2 * fmt.wfx.nBlockAlign + 16384);
  for (std::size_t at = 0; at < pcm.size(); at += pass) {
    auto n = static_cast<std::uint32_t>(std::min(pass, pcm.size() - at));
    // state carries the incomplete block from one pass to the next, so one state must serve the
    // whole stream, passes in order.
    std::uint32_t got = adpcm_encode(state, pcm_fmt, pcm.data() + at, fmt, out.data(), n);
    all.insert(all.end(), out.begin(), out.begin() + got);
  }
  // A null pointer with length 0 is the end call. It codes the frames still waiting in state;
  // without it the final short block would be missing.
  std::uint32_t got = adpcm_encode(state, pcm_fmt, nullptr, fmt, out.data(), 0);
  all.insert(all.end(), out.begin(), out.begin() + got);
  return all;
}

// Decodes a stream block by block, as the conversion loop does.
std::vector<std::int16_t> decode_stream(const Bytes& fmt, const Bytes& blocks, std::size_t align) {
  std::vector<std::int16_t> samples;
  // The last piece may be shorter than align. Decoding each piece in a call of its own works
  // because a block's header holds all the state its codes need. align must not be 0.
  for (std::size_t at = 0; at < blocks.size(); at += align) {
    Bytes block(blocks.begin() + static_cast<long>(at),
                blocks.begin() + static_cast<long>(std::min(at + align, blocks.size())));
    auto s = fx::samples16(decode(fmt, block).bytes);
    samples.insert(samples.end(), s.begin(), s.end());
  }
  return samples;
}

}  // namespace

// Two frames sit in the header and each code takes half a byte, so 256 mono bytes hold 2 + (256 -
// 7) * 2 = 500 frames. The average rates equal code bytes plus 7 header bytes per channel for the
// rounded number of blocks a second: 11025 mono has 5512 + 22 * 7 = 5666, and 65535 stereo has
// 65535 + 26 * 14 = 65899.
TEST(BuildFormat, BlockGeometryAndRate) {
  struct Case {
    std::uint16_t c;
    std::uint32_t r;
    std::uint16_t align, spb;
    std::uint32_t avg;
  } cases[] = {
      {1, 8000, 256, 500, 4112},     {1, 11000, 256, 500, 5654},    {1, 11025, 256, 500, 5666},
      {2, 11025, 512, 500, 11333},   {1, 22050, 512, 1012, 11179},  {2, 22050, 1024, 1012, 22358},
      {1, 44100, 1024, 2036, 22204}, {2, 44100, 2048, 2036, 44408}, {2, 65535, 2560, 2548, 65899},
  };
  for (const auto& c : cases) {
    AdpcmFormat f = built(c.c, c.r);
    EXPECT_EQ(f.wfx.nBlockAlign, c.align) << c.c << " " << c.r;
    EXPECT_EQ(f.wSamplesPerBlock, c.spb) << c.c << " " << c.r;
    EXPECT_EQ(f.wfx.nAvgBytesPerSec, c.avg) << c.c << " " << c.r;
  }
  // These pin the edges. The block size per channel steps up at 22000, not at the customary 22050,
  // and 21999 still gets the small block.
  EXPECT_EQ(built(1, 11026).wfx.nBlockAlign, 256);
  EXPECT_EQ(built(2, 11026).wfx.nBlockAlign, 512);
  EXPECT_EQ(built(1, 21999).wfx.nBlockAlign, 256);
  EXPECT_EQ(built(1, 22000).wfx.nBlockAlign, 512);
  EXPECT_EQ(built(2, 22000).wfx.nBlockAlign, 1024);
}

TEST(BuildFormat, RecordFor11025Mono) {
  Bytes b = record(built(1, 11025));
  ASSERT_EQ(b.size(), 50u);
  ByteReader r(b);
  EXPECT_EQ(r.u16le(), 2);
  EXPECT_EQ(r.u16le(), 1);
  EXPECT_EQ(r.u32le(), 11025u);
  EXPECT_EQ(r.u32le(), 5666u);
  EXPECT_EQ(r.u16le(), 256);
  EXPECT_EQ(r.u16le(), 4);
  // The extra size counts what follows it: 2 bytes of frames per block, 2 of pair count and 7
  // pairs of 4 bytes, 32 in all. With the 18 bytes before them the record is 50 bytes long.
  EXPECT_EQ(r.u16le(), 32);
  EXPECT_EQ(r.u16le(), 500);
  EXPECT_EQ(r.u16le(), 7);
  const int pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (const auto& p : pairs) {
    // The reader returns unsigned values, so -256 arrives as 65280 and needs the cast before
    // comparison.
    EXPECT_EQ(static_cast<std::int16_t>(r.u16le()), p[0]);
    EXPECT_EQ(static_cast<std::int16_t>(r.u16le()), p[1]);
  }
  EXPECT_TRUE(r.ok());
  // Nothing may trail the last pair, or the size fields above would misstate the record.
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(BuildFormat, ReadsOnlyTagChannelsAndRate) {
  WaveFormat src = pcm_format(2, 22050);
  // These three values contradict the rest of the format. If any of them leaked into the result,
  // the records compared below would differ.
  src.nAvgBytesPerSec = 12345;
  src.nBlockAlign = 77;
  src.wBitsPerSample = 3;
  AdpcmFormat f;
  ASSERT_EQ(adpcm_build_format(src, f), 1);
  EXPECT_EQ(record(f), record(built(2, 22050)));
}

TEST(BuildFormat, RefusesWhatItCannotDescribe) {
  // Other tags, and the channel counts and rates no caller makes.
  auto with_tag = [](std::uint16_t tag) {
    WaveFormat f = pcm_format(1, 8000);
    f.wFormatTag = tag;
    return f;
  };
  const WaveFormat sources[] = {with_tag(0), with_tag(2), with_tag(3), pcm_format(0, 8000),
                                pcm_format(3, 8000), pcm_format(1, 65536)};
  // A refusal has to leave the destination untouched. The marker 1234 and the default tag 0 would
  // both show a partly filled record. 65536 is one past the largest rate that the geometry test
  // accepts.
  for (const WaveFormat& src : sources) {
    AdpcmFormat dst;
    dst.wSamplesPerBlock = 1234;
    EXPECT_EQ(adpcm_build_format(src, dst), 0) << src.wFormatTag << " " << src.nChannels;
    EXPECT_EQ(dst.wSamplesPerBlock, 1234);
    EXPECT_EQ(dst.wfx.wFormatTag, 0);
  }
}

// First row: (1000 * 512 - 900 * 256) / 256 = 1100, code 1 adds 1 * 100, and the next delta is 230
// * 100 >> 8 = 89. Third row: the prediction 65534 is kept unclamped, and only the sum with -8 *
// 16 is clamped to 32767; the delta grows to 768 * 16 / 256 = 48. Last row: 69029 - 65536 = 3493.
TEST(Step, WorkedValues) {
  struct Case {
    std::int16_t s1, s2, c1, c2, delta;
    int code;
    std::int32_t predicted;
    std::int16_t sample, next_delta;
  } cases[] = {
      {1000, 900, 512, -256, 100, 1, 1100, 1200, 89},
      {1000, 900, 512, -256, 100, 2, 1100, 1300, 89},
      {32767, 0, 512, -256, 16, -8, 65534, 32767, 48},
      {-1, 0, 240, 0, 16, 0, -1, -1, 16},
      {-240, 0, 256, 0, 16, 0, -240, -240, 16},
      {0, 0, 256, 0, 16, 0, 0, 0, 16},           // 230 x 16 >> 8 = 14, raised to 16
      {0, 0, 256, 0, 11000, -8, 0, -32768, 16},  // 33000 cut to 16 bits is negative
      {0, 0, 256, 0, 28781, 7, 0, 32767, 3493},  // 69029 cut to 16 bits
  };
  for (const auto& c : cases) {
    AdpcmChannel ch;
    ch.sample1 = c.s1;
    ch.sample2 = c.s2;
    ch.coef1 = c.c1;
    ch.coef2 = c.c2;
    ch.delta = c.delta;
    // The prediction has to be read first, because adpcm_step replaces the two samples and the
    // delta it depends on.
    EXPECT_EQ(adpcm_predict(ch), c.predicted) << c.s1 << " " << c.code;
    EXPECT_EQ(adpcm_step(ch, c.code), c.sample) << c.s1 << " " << c.code;
    EXPECT_EQ(ch.sample1, c.sample);
    // The history shifts by one: the old sample1 becomes sample2 and the new sample takes its
    // place, after clamping.
    EXPECT_EQ(ch.sample2, c.s1);
    EXPECT_EQ(ch.delta, c.next_delta) << c.s1 << " " << c.code;
  }
  // The sum -240 / 256 is floored, not truncated.
  AdpcmChannel ch;
  ch.sample1 = -1;
  ch.coef1 = 240;
  EXPECT_EQ(adpcm_predict(ch), -1);
}

TEST(Step, PredictionFromFileCoefficientsDoesNotOverflow) {
  // -32768 x -32768 twice is 2^31: the sum leaves 32 bits, so it is formed in
  // 64; the prediction 2^23 is then clamped.
  Bytes fmt = stored_fmt(1, 3);
  // Both coefficients of pair 0 become 0x8000, low byte first, which is -32768.
  fmt[ADPCM_COEF_AT] = 0x00;
  fmt[ADPCM_COEF_AT + 1] = 0x80;
  fmt[ADPCM_COEF_AT + 2] = 0x00;
  fmt[ADPCM_COEF_AT + 3] = 0x80;
  Decoded d = decode(fmt, fx::adpcm_block({0}, {16}, {-32768}, {-32768}, {0x00}));
  EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{-32768, -32768, 32767}));
}

// Pair 1 is (512, -256), so it continues a straight line. From 0 and 10 it predicts 20, and code
// +1 with delta 16 gives 36. The delta would fall to 14 and is held at 16. The next prediction is
// 2 * 36 - 10 = 62, and code -1 gives 46.
TEST(Decoder, WorkedBlock) {
  const Bytes fmt = stored_fmt(1, 4);
  const Bytes block = fx::adpcm_block({1}, {16}, {10}, {0}, {0x1F});
  ASSERT_EQ(block.size(), 8u);
  Decoded d = decode(fmt, block);
  EXPECT_EQ(d.result, 8u);
  EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{0, 10, 36, 46}));

  // One call takes several blocks. The second repeats the first exactly because nothing carries
  // over from it.
  Bytes two = block;
  two.insert(two.end(), block.begin(), block.end());
  d = decode(fmt, two);
  EXPECT_EQ(d.result, 16u);
  EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{0, 10, 36, 46, 0, 10, 36, 46}));

  // Seven bytes are a bare mono header and still give its two frames. With six the header is
  // incomplete and nothing is decoded.
  d = decode(fmt, Bytes(block.begin(), block.begin() + 7));
  EXPECT_EQ(d.result, 4u);
  EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{0, 10}));
  EXPECT_EQ(decode(fmt, Bytes(block.begin(), block.begin() + 6)).result, 0u);
  EXPECT_EQ(decode(fmt, Bytes{}).result, 0u);

  // 8-bit output keeps the high byte of each sample and adds 128, so samples from 0 to 255 all
  // become 128.
  d = decode(fmt, block, 8);
  EXPECT_EQ(d.result, 4u);
  EXPECT_EQ(d.bytes, (Bytes{128, 128, 128, 128}));
}

TEST(Decoder, EightBitForm) {
  // Header frames only: sample2 then sample1 of each block.
  const Bytes fmt = stored_fmt(1, 2);
  // The high byte is taken by flooring, so -1 becomes 127 and not 128, while 255 becomes 128. The
  // extremes -32768 and 32767 map to 0 and 255.
  Bytes blocks = fx::adpcm_block({0}, {16}, {-1}, {-32768}, {});
  Bytes more = fx::adpcm_block({0}, {16}, {32767}, {255}, {});
  blocks.insert(blocks.end(), more.begin(), more.end());
  Decoded d = decode(fmt, blocks, 8);
  EXPECT_EQ(d.result, 4u);
  EXPECT_EQ(d.bytes, (Bytes{0, 127, 128, 255}));
}

TEST(Decoder, ShortBlocksFollowRightAfterTheirHeader) {
  // A header yields its two frames even when the record claims fewer, and no code bytes follow it.
  // The next header then starts 7 bytes on, and the single byte left at the end is ignored.
  for (std::uint16_t spb : {0, 1, 2}) {
    Bytes blocks = fx::adpcm_block({0}, {16}, {1}, {2}, {});
    Bytes more = fx::adpcm_block({1}, {16}, {3}, {4}, {});
    blocks.insert(blocks.end(), more.begin(), more.end());
    blocks.push_back(0x77);  // not a header
    Decoded d = decode(stored_fmt(1, spb), blocks);
    EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{2, 1, 4, 3})) << spb;
  }
}

// Seven pairs make 0 to 6 the valid predictors. A bad one in the second block brings the result to
// 0 although the first block is good, so a caller cannot count on the blocks before it.
TEST(Decoder, BadPredictorVoidsTheCall) {
  const Bytes fmt = stored_fmt(1, 4);
  Bytes blocks = fx::adpcm_block({1}, {16}, {10}, {0}, {0x1F});
  Bytes bad = fx::adpcm_block({7}, {16}, {10}, {0}, {0x1F});
  blocks.insert(blocks.end(), bad.begin(), bad.end());
  EXPECT_EQ(decode(fmt, blocks).result, 0u);
  EXPECT_EQ(decode(fmt, bad).result, 0u);
  // A record that names one pair: only predictor 0 is valid.
  Bytes one = fmt;
  // Only the count changes; the other pairs' bytes remain in the record but may no longer be
  // named.
  one[ADPCM_NUM_COEF_AT] = 1;
  EXPECT_EQ(decode(one, fx::adpcm_block({1}, {16}, {10}, {0}, {0x1F})).result, 0u);
  EXPECT_EQ(decode(one, fx::adpcm_block({0}, {16}, {10}, {0}, {0x1F})).result, 8u);
}

TEST(ParseInput, TakesTheRecordOnceWithItsPairs) {
  Bytes fmt = stored_fmt(2, 500);
  // The record grows to hold 300 pairs, the added ones zero. The count is stored low byte first:
  // 44 + 1 * 256 = 300.
  fmt.resize(ADPCM_COEF_AT + 4 * 300, 0);
  fmt[ADPCM_NUM_COEF_AT] = 44;  // 300 pairs
  fmt[ADPCM_NUM_COEF_AT + 1] = 1;
  // Pair 255 is the last one a predictor byte can reach, so its value shows that the kept table
  // runs right to its end.
  fmt[ADPCM_COEF_AT + 4 * 255] = 0x34;
  fmt[ADPCM_COEF_AT + 4 * 255 + 1] = 0x12;
  const AdpcmParsed p = adpcm_parse_input(fmt, 16384);
  ASSERT_TRUE(p.ok) << p.refusal;
  EXPECT_EQ(p.input.channels, 2);
  EXPECT_EQ(p.input.block_align, 512);
  EXPECT_EQ(p.input.samples_per_block, 500);
  // A predictor byte names pairs 0 to 255 only.
  EXPECT_EQ(p.input.pairs, 256);
  EXPECT_EQ(p.input.coef[1].iCoef1, 512);
  EXPECT_EQ(p.input.coef[1].iCoef2, -256);
  EXPECT_EQ(p.input.coef[255].iCoef1, 0x1234);
}

TEST(ParseInput, RefusalsSayWhatWasFoundAndExpected) {
  // The run prints these after "sonvix: INPUT: "; the WAVE tests check them
  // in the program's output.
  const Bytes good = stored_fmt(1, 500);
  // Overwrites one 16-bit little-endian field of a good record: offset 2 is the channel count and
  // offset 12 the block align.
  auto with = [&](std::size_t at, std::uint16_t v) {
    Bytes f = good;
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return f;
  };
  struct Case {
    Bytes fmt;
    std::uint64_t limit;
    std::string refusal;
  } cases[] = {
      {Bytes(good.begin(), good.begin() + 21), 16384, "ADPCM fmt chunk of 21 bytes; expected at least 22"},
      {with(2, 0), 16384, "ADPCM input with 0 channels; expected 1 or 2"},
      {with(2, 3), 16384, "ADPCM input with 3 channels; expected 1 or 2"},
      {with(12, 0), 16384, "block align 0 in ADPCM fmt chunk; expected at least 1"},
      {Bytes(good.begin(), good.begin() + 49), 16384,
       "ADPCM fmt chunk of 49 bytes cannot hold its 7 coefficient pairs; expected 50 bytes"},
      {good, 999, "ADPCM blocks of 256 bytes decode to 1000 bytes; expected at most 999"},
  };
  for (const auto& c : cases) {
    const AdpcmParsed p = adpcm_parse_input(c.fmt, c.limit);
    EXPECT_FALSE(p.ok) << c.refusal;
    EXPECT_EQ(p.refusal, c.refusal);
  }
  // The limit is inclusive: a block of 500 mono frames decodes to exactly 1000 bytes, which 1000
  // allows and 999 does not.
  EXPECT_TRUE(adpcm_parse_input(good, 1000).ok);
}

TEST(Decoder, StereoCodesShareAByte) {
  // Pair 0 (256, 0), delta 16: channel 0 gets code +1 (high half), channel 1
  // code -1 (low half).
  const Bytes fmt = stored_fmt(2, 3);
  // The header gives the frames (0, 0) and (100, -100). Code +1 then takes 100 to 116 and code -1
  // takes -100 to -116. Three frames of two 16-bit samples make 12 bytes.
  Decoded d = decode(fmt, fx::adpcm_block({0, 0}, {16, 16}, {100, -100}, {0, 0}, {0x1F}));
  EXPECT_EQ(d.result, 12u);
  EXPECT_EQ(fx::samples16(d.bytes), (std::vector<std::int16_t>{0, 0, 100, -100, 116, -116}));
}

TEST(Decoder, OtherChannelCountsDecodeNothing) {
  for (std::uint16_t channels : {0, 3, 65535}) {
    Bytes fmt = stored_fmt(1, 4);
    fmt[2] = static_cast<std::uint8_t>(channels);
    fmt[3] = static_cast<std::uint8_t>(channels >> 8);
    EXPECT_FALSE(adpcm_parse_input(fmt, UINT64_MAX).ok) << channels;
    // The parser already refuses these counts, so the record is parsed as mono and changed
    // afterwards. That reaches the decoder's own check, and the size function has to agree with
    // it.
    AdpcmInput rec = adpcm_parse_input(stored_fmt(1, 4), UINT64_MAX).input;
    rec.channels = channels;
    Bytes out(1000);
    EXPECT_EQ(adpcm_decode_block(rec, fx::noise(100), 16, out), 0u) << channels;
    EXPECT_EQ(adpcm_decoded_size(channels, 4, 16, 100), 0u);
  }
}

TEST(Decoder, NeverWritesPastTheOutputArea) {
  const Bytes fmt = stored_fmt(1, 500);
  Bytes block = fx::adpcm_block({0}, {16}, {0}, {0}, fx::noise(249, 3));
  // The two header frames are written together; then frame by frame.
  struct Case {
    std::size_t room, result;
  } cases[] = {{0, 0}, {3, 0}, {4, 4}, {5, 4}, {100, 100}, {999, 998}, {1000, 1000}, {5000, 1000}};
  for (const auto& c : cases) EXPECT_EQ(decode(fmt, block, 16, c.room).result, c.result) << c.room;
}

TEST(Decoder, DecodedSizeMatchesEveryCount) {
  struct Geometry {
    std::uint16_t channels, spb, bits;
  } geometries[] = {{1, 4, 16}, {1, 11, 16}, {1, 500, 8}, {2, 3, 16}, {2, 500, 16}, {1, 2, 16}, {2, 0, 8}};
  for (const auto& g : geometries) {
    const Bytes fmt = stored_fmt(g.channels, g.spb);
    Bytes blocks;
    for (int i = 0; i < 3; ++i) {
      Bytes b = fx::noise(600, static_cast<std::uint32_t>(i + 1));
      for (std::size_t c = 0; c < g.channels; ++c) b[c] = 3;  // valid predictors anywhere a header may start
      blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // Every byte a valid predictor, so any offset can start a block.
    for (auto& b : blocks) b = static_cast<std::uint8_t>(b % 7);
    // Stepping through every length covers cut headers, lone headers, half-filled blocks and exact
    // block ends in each geometry.
    for (std::uint32_t n = 0; n <= 1200; ++n) {
      Decoded d = decode(fmt, Bytes(blocks.begin(), blocks.begin() + n), g.bits);
      ASSERT_EQ(d.result, adpcm_decoded_size(g.channels, g.spb, g.bits, n))
          << g.channels << " " << g.spb << " " << n;
    }
  }
  // The largest mono block whose samples fit the 16384-byte working buffer.
  EXPECT_EQ(adpcm_decoded_size(1, 65535, 16, 4102), 16384u);
  EXPECT_GT(adpcm_decoded_size(1, 65535, 16, 4103), 16384u);
}

// The delta is a twelfth of the summed prediction errors over samples 2 to 4, and at least 16.
// Pair 1 predicts the ramp exactly, so its sum is 0; pair 0 has 30, and 30 / 12 = 2 is also raised
// to 16. The jumps give 6000 / 12 = 500.
TEST(FirstDelta, FromTheFirstFiveSamples) {
  const std::int16_t ramp[5] = {0, 10, 20, 30, 40};
  EXPECT_EQ(adpcm_first_delta(512, -256, ramp), 16);
  EXPECT_EQ(adpcm_first_delta(256, 0, ramp), 16);  // sum 30
  const std::int16_t jumps[5] = {0, 0, 1200, -1200, 1200};
  // pair 0: |1200 - 0| + |-1200 - 1200| + |1200 + 1200| = 6000
  EXPECT_EQ(adpcm_first_delta(256, 0, jumps), 500);
  const std::int16_t full[5] = {-32768, 32767, -32768, 32767, -32768};
  // Each of the three errors is 131070, and 393210 / 12 = 32767, so even the worst input fits a
  // signed 16-bit delta without a clamp.
  EXPECT_EQ(adpcm_first_delta(512, -256, full), 32767);  // the largest sum, 393210
}

// Each pair predicts silence without error, and the tie goes to pair 0. The delta is the minimum,
// 0x10. In 8-bit PCM silence is 128, so both inputs are 500 silent frames and give the same block.
TEST(Encoder, SilenceBlock) {
  const Bytes expected = [] {
    Bytes b{0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    b.resize(256, 0);
    return b;
  }();
  EXPECT_EQ(encode(pcm_format(1, 11025), built(1, 11025), Bytes(1000, 0)), expected);
  EXPECT_EQ(encode(pcm_format(1, 11025, 8), built(1, 11025), Bytes(500, 128)), expected);
}

TEST(Encoder, RampTakesPairOne) {
  std::vector<std::int16_t> ramp;
  for (int i = 0; i < 500; ++i) ramp.push_back(static_cast<std::int16_t>(10 * i));
  Bytes out = encode(pcm_format(1, 11025), built(1, 11025), fx::pcm16le(ramp));
  ASSERT_EQ(out.size(), 256u);
  // Predictor 1, delta 16, then sample1 = 10 before sample2 = 0: the header stores the later frame
  // first. The ramp has no prediction error under pair 1, so the code bytes that follow are zero.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0x01, 0x10, 0x00, 0x0A, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(std::all_of(out.begin() + 7, out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Encoder, FinalBlocks) {
  const AdpcmFormat fmt = built(1, 11025);
  struct Case {
    std::size_t frames, bytes, decoded_frames;
  } cases[] = {{10, 11, 10}, {11, 11, 10}, {3, 7, 2}, {1, 7, 2}, {2, 7, 2}, {4, 8, 4}, {5, 8, 4}};
  // Two frames go into the 7-byte header and each further pair of frames fills a byte. A mono
  // frame that would fill only half a byte is dropped: 11 frames give 7 + 4 bytes and decode to
  // 10. A single frame still costs a full header and decodes to 2.
  for (const auto& c : cases) {
    auto signal = fx::sine(500 + c.frames, 440, 11025, 12000);
    Bytes out = encode(pcm_format(1, 11025), fmt, fx::pcm16le(signal));
    ASSERT_EQ(out.size(), 256 + c.bytes) << c.frames;
    Bytes last(out.begin() + 256, out.end());
    EXPECT_EQ(decode(record(fmt), last).result, 2 * c.decoded_frames) << c.frames;
  }
  // A whole number of blocks: the end call has nothing left.
  EXPECT_EQ(encode(pcm_format(1, 11025), fmt, fx::noise(2000)).size(), 512u);
}

TEST(Encoder, ShortFinalBlockTakesSilenceForMissingFrames) {
  // The frames a final block lacks are silence, whatever the block before it held.
  const AdpcmFormat fmt = built(1, 11025);
  const std::vector<std::int16_t> tail = {1000, -2000, 3000};
  for (std::size_t n : {1, 2, 3}) {
    Bytes last_blocks[2];
    // Two streams end in the same tail but differ in the full block before it. A difference
    // between their last blocks would mean that old samples were still being used in place of the
    // missing frames.
    for (int i = 0; i < 2; ++i) {
      Bytes pcm = fx::noise(1000, static_cast<std::uint32_t>(i + 5));
      Bytes t = fx::pcm16le(std::vector<std::int16_t>(tail.begin(), tail.begin() + static_cast<long>(n)));
      pcm.insert(pcm.end(), t.begin(), t.end());
      Bytes out = encode(pcm_format(1, 11025), fmt, pcm);
      last_blocks[i].assign(out.begin() + 256, out.end());
    }
    EXPECT_EQ(last_blocks[0], last_blocks[1]) << n;
  }
  Bytes out = encode(pcm_format(1, 11025), fmt, fx::pcm16le({1234}));
  // sample1 of a one-frame block is silence; sample2 is the frame itself.
  EXPECT_EQ(Bytes(out.begin() + 3, out.end()), (Bytes{0x00, 0x00, 0xD2, 0x04}));
}

TEST(Encoder, StereoNibblesAreChannelZeroHigh) {
  // Channels are coded independently, so each half of the stereo code bytes
  // repeats the mono coding of that channel.
  auto left = fx::sine(500, 440, 11025, 9000);
  auto right = fx::sine(500, 1234, 11025, 15000);
  std::vector<std::int16_t> both;
  for (std::size_t i = 0; i < 500; ++i) {
    both.push_back(left[i]);
    both.push_back(right[i]);
  }
  // The stereo input interleaves the two signals, and each is also coded alone for comparison.
  Bytes stereo = encode(pcm_format(2, 11025), built(2, 11025), fx::pcm16le(both));
  Bytes l = encode(pcm_format(1, 11025), built(1, 11025), fx::pcm16le(left));
  Bytes r = encode(pcm_format(1, 11025), built(1, 11025), fx::pcm16le(right));
  ASSERT_EQ(stereo.size(), 512u);
  ASSERT_EQ(l.size(), 256u);
  EXPECT_EQ(stereo[0], l[0]);
  EXPECT_EQ(stereo[1], r[0]);
  // A stereo block has a 14-byte header and one code byte per frame, a mono block a 7-byte header
  // and one byte per two frames. Frame i of the 498 coded ones is therefore at 14 + i in stereo
  // and at 7 + i / 2 in mono, in the high half when i is even.
  for (std::size_t i = 0; i < 498; ++i) {
    std::uint8_t mono_left = l[7 + i / 2], mono_right = r[7 + i / 2];
    std::uint8_t want_left = i % 2 == 0 ? mono_left >> 4 : mono_left & 15;
    std::uint8_t want_right = i % 2 == 0 ? mono_right >> 4 : mono_right & 15;
    ASSERT_EQ(stereo[14 + i] >> 4, want_left) << i;
    ASSERT_EQ(stereo[14 + i] & 15, want_right) << i;
  }
}

TEST(Encoder, BufferSplitsGiveTheSameBytes) {
  auto signal = fx::sine(5000, 300, 22050, 20000, 2);
  Bytes pcm = fx::pcm16le(signal);
  const Bytes whole = encode(pcm_format(2, 22050), built(2, 22050), pcm, pcm.size());
  // A full block takes 1012 * 4 = 4048 bytes of PCM. The sizes run from a single frame through
  // exactly one block to one frame more, and each is a multiple of 4, so no pass cuts a frame.
  for (std::size_t pass : {4, 8, 12, 1000, 2044, 4048, 4052, 16384}) {
    EXPECT_EQ(encode(pcm_format(2, 22050), built(2, 22050), pcm, pass), whole) << pass;
  }
  // 16-bit mono: a pass ending inside a sample drops that byte.
  Bytes mono = fx::noise(3000, 9);
  Bytes odd = mono;
  odd.push_back(0x55);
  EXPECT_EQ(encode(pcm_format(1, 8000), built(1, 8000), odd),
            encode(pcm_format(1, 8000), built(1, 8000), mono));
}

// A pass of no bytes, alone or among others, codes nothing and leaves the
// incomplete block waiting: the run hands such passes over as they come.
TEST(Encoder, PassOfNoBytesCodesNothing) {
  const WaveFormat wf = pcm_format(1, 11025);
  const AdpcmFormat fmt = built(1, 11025);
  const Bytes pcm = fx::noise(3 * 1000 + 333, 21);  // mono 16-bit: blocks of 1000 bytes
  const Bytes whole = encode(wf, fmt, pcm);
  const std::uint32_t split = 1500;  // inside the second block
  for (bool together : {false, true}) {
    AdpcmEncoderState state;
    AdpcmPass passes[] = {{pcm.data(), split},
                          {pcm.data() + split, 0},
                          {pcm.data() + split, static_cast<std::uint32_t>(pcm.size() - split)}};
    // The room allows for a block that was already waiting when the pass began, besides what the
    // pass itself brings.
    Bytes out(pcm.size() + 2 * fmt.wfx.nBlockAlign), got;
    if (together) {
      got.assign(out.begin(), out.begin() + adpcm_encode_passes(state, wf, fmt, passes, out.data()));
    } else {
      // p is a reference, so the coded count that a call stores lands in passes and can be checked
      // after the loop.
      for (AdpcmPass& p : passes) {
        const std::uint32_t n = adpcm_encode_passes(state, wf, fmt, {&p, 1}, out.data());
        got.insert(got.end(), out.begin(), out.begin() + n);
      }
    }
    // Checked before the end call, while the incomplete second block is still waiting around the
    // empty pass.
    EXPECT_EQ(passes[1].coded, 0u) << together;
    Bytes tail(2 * fmt.wfx.nBlockAlign);
    // The end call writes into tail before resize cuts it to the returned length, so the pointer
    // it was given is still valid at that moment.
    tail.resize(adpcm_encode(state, wf, nullptr, fmt, tail.data(), 0));
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, whole) << together;
  }
}

// The decoder has to arrive at the very samples that came with the coded blocks. If the two sides
// rounded, clamped or adapted the delta differently, the error would build up within a block.
TEST(Encoder, DecoderReproducesTheReconstruction) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    Bytes pcm;
  };
  std::vector<std::int16_t> square;
  for (int i = 0; i < 9000; ++i) square.push_back(i / 37 % 2 ? 32767 : -32768);
  // The odd sizes are deliberate inputs: 40001 bytes of 16-bit mono end inside a sample, and the
  // 8-bit cases have 30001 and 10001 frames, so they end in a short block.
  Case cases[] = {
      {1, 8000, 16, fx::noise(40001, 11)},
      {2, 22050, 16, fx::noise(60000, 12)},
      {1, 44100, 8, fx::noise(30001, 13)},
      {2, 11025, 8, fx::noise(20002, 14)},
      {1, 22050, 16, fx::pcm16le(fx::sine(30000, 440, 22050, 30000))},
      {2, 65535, 16, fx::pcm16le(fx::sine(30000, 5000, 65535, 32767, 2))},
      {1, 11025, 16, fx::pcm16le(square)},
  };
  for (const auto& c : cases) {
    fx::AdpcmCoded coded = fx::adpcm_code(c.channels, c.rate, c.bits, c.pcm);
    const std::size_t align = built(c.channels, c.rate).wfx.nBlockAlign;
    EXPECT_EQ(decode_stream(coded.fmt, coded.blocks, align), coded.decoded)
        << c.channels << " " << c.rate << " " << c.bits;
    const std::size_t frames = c.pcm.size() / (c.bits / 8 * c.channels);
    // At most one frame may be lost, the one whose code would fill only half a byte. The 30001
    // mono frames end in a block of 1497, which keeps 1496, so 30000 are decoded.
    EXPECT_GE(coded.decoded.size(), (frames - 1) * c.channels);
  }
}
