// The in-place sample conversions, one step at a time and as a chain.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "run/convert.h"
#include "fixtures/bytes.h"

using namespace sonvix;
using fx::Bytes;

namespace {
// Runs one step over `in` in a buffer with room to grow, returns the result.
template <typename Step>
Bytes apply(Step step, Bytes in) {
  Bytes buf = in;
  buf.resize(2 * in.size() + 4, 0xEE);
  std::size_t n = step(std::span<std::uint8_t>(buf), in.size());
  buf.resize(n);
  return buf;
}
}  // namespace

TEST(MuLaw, TableEndsAndMiddle) {
  EXPECT_EQ(ulaw_table[0x00], -32124);
  EXPECT_EQ(ulaw_table[0x80], 32124);
  EXPECT_EQ(ulaw_table[0x7F], 0);
  EXPECT_EQ(ulaw_table[0xFF], 0);
  // The expansion is odd-symmetric and monotonic within each half.
  for (int u = 0; u < 128; ++u) EXPECT_EQ(ulaw_table[u], -ulaw_table[u + 128]) << u;
  for (int u = 1; u < 128; ++u) EXPECT_GT(ulaw_table[u], ulaw_table[u - 1]) << u;
}

TEST(MuLaw, ExpandsInPlaceBackToFront) {
  EXPECT_EQ(apply(ulaw_expand, {0x00, 0x80, 0x7F, 0xFF}),
            (Bytes{0x84, 0x82, 0x7C, 0x7D, 0, 0, 0, 0}));
  // A full pass of 8192 bytes fills the whole 16384-byte buffer correctly.
  Bytes in = fx::noise(8192, 7);
  Bytes out = apply(ulaw_expand, in);
  ASSERT_EQ(out.size(), 16384u);
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto v = static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    ASSERT_EQ(v, ulaw_table[in[i]]) << i;
  }
}

TEST(Steps, EachOnItsOwn) {
  EXPECT_EQ(apply(narrow_16be, {0x12, 0x34, 0xAB, 0xCD}), (Bytes{0x12, 0xAB}));
  EXPECT_EQ(apply(narrow_16le, {0x34, 0x12, 0xCD, 0xAB}), (Bytes{0x12, 0xAB}));
  EXPECT_EQ(apply(swap_16, {0x12, 0x34, 0xAB, 0xCD}), (Bytes{0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ(apply(unsigned_to_signed_16, {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00}),
            (Bytes{0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80}));
  EXPECT_EQ(apply(signed_to_unsigned_8, {0x80, 0x7F, 0x00, 0xFF}), (Bytes{0x00, 0xFF, 0x80, 0x7F}));
}

TEST(Steps, MixDownTakesTheFloorOfTheMean) {
  struct Case {
    std::int16_t a, b, mixed;
  } cases16[] = {{-1, 0, -1}, {32767, 32767, 32767}, {-32768, -32768, -32768},
                 {32767, -32768, -1}, {3, 4, 3}, {-3, -4, -4}};
  for (const auto& c : cases16) {
    Bytes out = apply(mix_16, fx::pcm16le({c.a, c.b}));
    EXPECT_EQ(out, fx::pcm16le({c.mixed})) << c.a << " + " << c.b;
  }
  EXPECT_EQ(apply(mix_8, {255, 0, 255, 255, 0, 1}), (Bytes{127, 255, 0}));
}

// The steps work through blocks and chunks with a tail done sample by
// sample; at every length across those boundaries each output unit must be
// what the per-sample rule makes of its own input bytes.
TEST(Steps, EveryLengthMatchesThePerSampleRule) {
  auto s16 = [](const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); };
  struct Case {
    const char* name;
    std::size_t (*step)(std::span<std::uint8_t>, std::size_t);
    std::size_t in_unit;
    std::function<Bytes(const std::uint8_t*)> rule;
  } cases[] = {
      {"ulaw", ulaw_expand, 1,
       [](const std::uint8_t* p) {
         auto v = static_cast<std::uint16_t>(ulaw_table[p[0]]);
         return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
       }},
      {"narrow_16be", narrow_16be, 2, [](const std::uint8_t* p) { return Bytes{p[0]}; }},
      {"narrow_16le", narrow_16le, 2, [](const std::uint8_t* p) { return Bytes{p[1]}; }},
      {"swap_16", swap_16, 2, [](const std::uint8_t* p) { return Bytes{p[1], p[0]}; }},
      {"mix_16", mix_16, 4,
       [&](const std::uint8_t* p) {
         auto m = static_cast<std::uint16_t>((s16(p) + s16(p + 2)) >> 1);
         return Bytes{static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8)};
       }},
      {"mix_8", mix_8, 2,
       [](const std::uint8_t* p) { return Bytes{static_cast<std::uint8_t>((p[0] + p[1]) >> 1)}; }},
  };
  const Bytes input = fx::noise(300, 11);
  for (const Case& c : cases) {
    for (std::size_t units = 0; units * c.in_unit <= input.size(); ++units) {
      const Bytes in(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(units * c.in_unit));
      Bytes want;
      for (std::size_t u = 0; u < units; ++u) {
        const Bytes out = c.rule(in.data() + u * c.in_unit);
        want.insert(want.end(), out.begin(), out.end());
      }
      ASSERT_EQ(apply(c.step, in), want) << c.name << ", " << units << " units";
    }
  }
}

// Every row of the conversion table, with and without -8 and -m: the
// encoding and width of the input, one two-channel frame in that form, and
// what must come out of it.
struct ChainCase {
  const char* name;
  std::uint16_t encoding, width;
  Bytes in;
  Bytes out_plain, out_8bit, out_mono, out_8bit_mono;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ConversionTable : public testing::TestWithParam<ChainCase> {};

TEST_P(ConversionTable, MatchesTheRow) {
  const ChainCase& c = GetParam();
  SoundInfo info;
  info.encoding = c.encoding;
  info.width = c.width;
  info.stereo = 1;
  for (int narrow : {0, 1}) {
    for (int mono : {0, 1}) {
      Options opts;
      opts.force_8bit = static_cast<std::uint16_t>(narrow);
      opts.force_mono = static_cast<std::uint16_t>(mono);
      Bytes buf = c.in;
      buf.resize(SAMPLE_BUF_SIZE);
      buf.resize(convert_samples(buf, c.in.size(), info, opts));
      const Bytes& want = mono ? (narrow ? c.out_8bit_mono : c.out_mono) : (narrow ? c.out_8bit : c.out_plain);
      EXPECT_EQ(buf, want) << c.name << (narrow ? " -8" : "") << (mono ? " -m" : "");
    }
  }
}

// 0x9234 is -28108 and 0x8000 is -32768; (-28108 + 0) >> 1 and (4660 - 32768) >> 1
// are both -14054, 0xC91A. Mu-law 0x00 is -32124 (0x8284), 0xFF is 0.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, ConversionTable,
    testing::Values(
        ChainCase{"unsigned8", ENC_UNSIGNED, WIDTH_8, {0x12, 0x80}, {0x12, 0x80}, {0x12, 0x80}, {0x49}, {0x49}},
        ChainCase{"signed8", ENC_SIGNED, WIDTH_8, {0x12, 0x80}, {0x92, 0x00}, {0x92, 0x00}, {0x49}, {0x49}},
        ChainCase{"unsigned16be", ENC_UNSIGNED, WIDTH_16_BE, {0x80, 0x00, 0x12, 0x34},
                  {0x00, 0x00, 0x34, 0x92}, {0x80, 0x12}, {0x1A, 0xC9}, {0x49}},
        ChainCase{"signed16be", ENC_SIGNED, WIDTH_16_BE, {0x12, 0x34, 0x80, 0x00},
                  {0x34, 0x12, 0x00, 0x80}, {0x92, 0x00}, {0x1A, 0xC9}, {0x49}},
        ChainCase{"unsigned16le", ENC_UNSIGNED, WIDTH_16_LE, {0x34, 0x12, 0x00, 0x80},
                  {0x34, 0x92, 0x00, 0x00}, {0x12, 0x80}, {0x1A, 0xC9}, {0x49}},
        ChainCase{"signed16le", ENC_SIGNED, WIDTH_16_LE, {0x34, 0x12, 0x00, 0x80},
                  {0x34, 0x12, 0x00, 0x80}, {0x92, 0x00}, {0x1A, 0xC9}, {0x49}},
        ChainCase{"ulaw", ENC_ULAW, WIDTH_16_LE, {0x00, 0xFF}, {0x84, 0x82, 0x00, 0x00}, {0x02, 0x80},
                  {0x42, 0xC1}, {0x41}},
        ChainCase{"adpcm", ENC_ADPCM, WIDTH_16_LE, {0x34, 0x12, 0x00, 0x80},
                  {0x34, 0x12, 0x00, 0x80}, {0x92, 0x00}, {0x1A, 0xC9}, {0x49}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Chain, MonoMixRunsLastOnNormalisedSamples) {
  SoundInfo info;
  info.stereo = 1;
  Options opts;
  opts.force_mono = 1;
  struct Case {
    const char* name;
    std::uint16_t encoding, width, force_8bit;
    Bytes in, out;
  } cases[] = {
      // Big-endian 16-bit stereo: swapped, then mixed: (0x0100 + 0x0300) / 2.
      {"16be", ENC_SIGNED, WIDTH_16_BE, 0, {0x01, 0x00, 0x03, 0x00}, {0x00, 0x02}},
      // With -8 the pair is narrowed and made unsigned first: 0x81 and 0x83.
      {"16be -8", ENC_SIGNED, WIDTH_16_BE, 1, {0x01, 0x00, 0x03, 0x00}, {0x82}},
      // Signed 8-bit: flipped to unsigned, then averaged: (0x80 + 0x00) / 2.
      {"s8", ENC_SIGNED, WIDTH_8, 0, {0x00, 0x80}, {0x40}},
      // Mu-law pairs: expanded, then mixed as 16-bit: (-32124 + 32124) / 2.
      {"ulaw", ENC_ULAW, WIDTH_16_LE, 0, {0x00, 0x80}, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    info.encoding = c.encoding;
    info.width = c.width;
    opts.force_8bit = c.force_8bit;
    Bytes buf = c.in;
    buf.resize(SAMPLE_BUF_SIZE);
    buf.resize(convert_samples(buf, c.in.size(), info, opts));
    EXPECT_EQ(buf, c.out) << c.name;
  }
}

TEST(Chain, NothingToDoForMonoOr8BitInput) {
  SoundInfo info;  // unsigned 8-bit mono
  Options opts;
  opts.force_mono = 1;
  opts.force_8bit = 1;
  Bytes in = fx::noise(1000, 3);
  Bytes buf = in;
  buf.resize(SAMPLE_BUF_SIZE);
  buf.resize(convert_samples(buf, in.size(), info, opts));
  EXPECT_EQ(buf, in);
}

TEST(Chain, IncompleteTrailingSampleOrFrameIsLeftOut) {
  struct Case {
    const char* name;
    std::uint16_t encoding, width, stereo, force_mono;
    std::size_t in, out;
  } cases[] = {
      {"16-bit, odd count", ENC_SIGNED, WIDTH_16_LE, 0, 0, 5, 4},
      {"16-bit stereo kept as stereo", ENC_SIGNED, WIDTH_16_BE, 1, 0, 7, 6},
      {"16-bit stereo mixed", ENC_SIGNED, WIDTH_16_LE, 1, 1, 7, 2},
      {"8-bit stereo mixed", ENC_UNSIGNED, WIDTH_8, 1, 1, 5, 2},
      {"8-bit stereo kept", ENC_UNSIGNED, WIDTH_8, 1, 0, 5, 5},
      {"mu-law stereo mixed", ENC_ULAW, WIDTH_16_LE, 1, 1, 3, 2},
  };
  for (const auto& c : cases) {
    SoundInfo info;
    info.encoding = c.encoding;
    info.width = c.width;
    info.stereo = c.stereo;
    Options opts;
    opts.force_mono = c.force_mono;
    Bytes buf(SAMPLE_BUF_SIZE, 0x11);
    EXPECT_EQ(convert_samples(buf, c.in, info, opts), c.out) << c.name;
  }
}
