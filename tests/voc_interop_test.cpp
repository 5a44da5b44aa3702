// Creative Voice Files written by sox: converted here to the samples, rate
// and channels that sox itself reads from them.
#include <gtest/gtest.h>

#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/harness.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"
#include "common/byte_reader.h"

using fx::Bytes;

namespace {

struct Wave {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  Bytes data;
};

Wave parse_output(const Bytes& file) {
  Wave w;
  sonvix::ByteReader r(file);
  r.seek(22);
  w.channels = r.u16le();
  w.rate = r.u32le();
  if (file.size() > 44) w.data.assign(file.begin() + 44, file.end());
  return w;
}

std::string sh(const std::string& cmd, const fx::TempDir& d) {
  auto r = fx::run_shell(cmd, d.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

}  // namespace

TEST(VocInterop, SoxFilesConvertToWhatSoxReads) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  struct Case {
    unsigned rate;
    int channels;
  } cases[] = {{8000, 1}, {11025, 1}, {22050, 1}, {11025, 2}, {22050, 2}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
    fx::TempDir d;
    sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
           " -b 8 -e unsigned src.wav synth 0.4 sine 440 sine 660 && sox src.wav in.voc",
       d);
    sh("sox in.voc -t raw -e unsigned -b 8 ref.raw", d);
    const unsigned sox_rate = static_cast<unsigned>(std::stoul(sh("sox --i -r in.voc", d)));
    const int sox_channels = std::stoi(sh("sox --i -c in.voc", d));

    auto r = fx::run_sonvix({"in.voc", "out.wav"}, d.path());
    ASSERT_EQ(r.status, 0) << name << r.err;
    const Wave got = parse_output(fx::read_file(d.file("out.wav")));

    EXPECT_EQ(got.data, fx::read_file(d.file("ref.raw"))) << name;
    EXPECT_EQ(got.channels, sox_channels) << name;
    // The stereo rate comes from a 16-bit time constant through two integer
    // divisions; sox rounds instead, so the two may differ by one.
    if (c.channels == 1) {
      EXPECT_EQ(got.rate, sox_rate) << name;
    } else {
      EXPECT_LE(got.rate, sox_rate) << name;
      EXPECT_GE(got.rate + 1, sox_rate) << name;
    }
  }
}

// sox stores 16-bit samples in a block of type 9 whose length says 8 bytes
// less than the block holds; sox itself then reads 4 samples short. The
// walk finds no block where that length ends, and takes the samples up to
// the terminator: the whole of what sox wrote.
TEST(VocInterop, SoxSixteenBitFilesGiveTheirFullLength) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  struct Case {
    unsigned rate;
    int channels;
  } cases[] = {{8000, 1}, {22050, 1}, {11025, 2}, {44100, 2}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
    fx::TempDir d;
    const unsigned frames = c.rate / 4;
    sh("sox -D -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
           " -b 16 src.wav synth 0.25 sine 440 sine 660 && sox -D src.wav in.voc",
       d);
    sh("sox -D in.voc -t raw -e signed -b 16 -L ref.raw && sox -D src.wav -t raw -L full.raw", d);
    auto r = fx::run_sonvix({"-v", "in.voc", "out.wav"}, d.path());
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "File type voc, speed " + std::to_string(c.rate) + "." +
                         (c.channels == 2 ? " Stereo detected." : "") + " 16-bit.\n")
        << name;
    const Wave got = parse_output(fx::read_file(d.file("out.wav")));
    const Bytes sox_reads = fx::read_file(d.file("ref.raw"));
    const Bytes written = fx::read_file(d.file("full.raw"));
    ASSERT_EQ(written.size(), 2u * frames * c.channels) << name;
    EXPECT_EQ(sox_reads.size() + 8, written.size()) << name;
    EXPECT_EQ(got.data, written) << name;
    EXPECT_EQ(got.channels, c.channels) << name;
    EXPECT_EQ(got.rate, c.rate) << name;
  }
}

// Creative ADPCM, coded by the fixture builder as the format's descriptions
// have it and decoded by ffmpeg: the conversion is ffmpeg's decoding, sample
// for sample, and -8 its 8-bit decoding, for each pack, mono and stereo, at
// two rates, through type 1 blocks (with a type 8 block for stereo) and
// type 9 blocks, the sound going on through a continuation and a second
// sound block.
//
// Where ffmpeg and the descriptions differ, the test shows how: ffmpeg's
// samples are the 8-bit sound times 128, not 256, and its predictors start
// at 0 whatever the reference bytes say (the references are only the first
// frame's samples). So with references of 128 the encoder's own decoding,
// times 128, is ffmpeg's exactly; with others it is not.
TEST(VocInterop, CreativeAdpcmAsFfmpegDecodesIt) {
  if (!fx::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    unsigned pack, channels;
    bool new_format;  // type 9 blocks, else type 1 (and 8)
    std::uint32_t rate;
    const char* report;
  } cases[] = {
      {1, 1, false, 10000, " Creative 4-bit ADPCM."},  {1, 2, false, 11025, " Creative 4-bit ADPCM."},
      {1, 1, true, 22050, " Creative 4-bit ADPCM."},   {1, 2, true, 8000, " Creative 4-bit ADPCM."},
      {2, 1, false, 8000, " Creative 2.6-bit ADPCM."}, {2, 1, true, 22050, " Creative 2.6-bit ADPCM."},
      {3, 1, false, 10000, " Creative 2-bit ADPCM."},  {3, 2, false, 22050, " Creative 2-bit ADPCM."},
      {3, 1, true, 11025, " Creative 2-bit ADPCM."},   {3, 2, true, 44100, " Creative 2-bit ADPCM."},
  };
  std::mt19937 rng(9);
  for (const auto& c : cases) {
    const std::string what = "pack " + std::to_string(c.pack) + ", " + std::to_string(c.channels) + " ch, " +
                             (c.new_format ? "type 9" : "type 1") + ", " + std::to_string(c.rate);
    // A tone with some noise, from a reference of 128 or of the tone's own.
    for (const bool centred : {true, false}) {
      Bytes tone = fx::voc_tone(3000 * c.channels, 440.0 / c.channels, c.rate);
      for (auto& b : tone) b = static_cast<std::uint8_t>(std::clamp(b + static_cast<int>(rng() % 9) - 4, 0, 255));
      for (unsigned ch = 0; ch < c.channels; ++ch) tone[ch] = centred ? 128 : static_cast<std::uint8_t>(90 + 50 * ch);
      const fx::CreativeCoded coded = fx::creative_code(c.pack, c.channels, tone);
      const std::size_t cut1 = coded.bytes.size() / 3, cut2 = 2 * coded.bytes.size() / 3;
      const Bytes part1(coded.bytes.begin(), coded.bytes.begin() + static_cast<long>(cut1));
      const Bytes part2(coded.bytes.begin() + static_cast<long>(cut1), coded.bytes.begin() + static_cast<long>(cut2));
      const Bytes part3(coded.bytes.begin() + static_cast<long>(cut2), coded.bytes.end());
      std::vector<fx::VocBlock> blocks;
      if (c.new_format) {
        const auto bits = static_cast<std::uint8_t>(c.pack == 1 ? 4 : c.pack == 2 ? 3 : 2);
        const auto channels = static_cast<std::uint8_t>(c.channels);
        blocks = {fx::voc_new_format(c.rate, bits, channels, static_cast<std::uint16_t>(c.pack), part1),
                  fx::voc_continuation(part2), fx::voc_new_format(c.rate, bits, channels, static_cast<std::uint16_t>(c.pack), part3)};
      } else {
        // 1000000 / (256 - tc) for mono; stereo by an extended block.
        const auto tc = static_cast<std::uint8_t>(256 - 1000000 / c.rate);
        const auto pack = static_cast<std::uint8_t>(c.pack);
        if (c.channels == 2) {
          blocks.push_back(fx::voc_extended(static_cast<std::uint16_t>(65536 - 256000000 / (2 * c.rate)), pack, 1));
        }
        blocks.push_back(fx::voc_sound(tc, pack, part1));
        blocks.push_back(fx::voc_continuation(part2));
        if (c.channels == 2) {
          blocks.push_back(fx::voc_extended(static_cast<std::uint16_t>(65536 - 256000000 / (2 * c.rate)), pack, 1));
        }
        blocks.push_back(fx::voc_sound(tc, pack, part3));
      }
      blocks.push_back(fx::voc_terminator());
      fx::TempDir d;
      d.write("in.voc", fx::voc_file(fx::make_voc(blocks)));
      sh("ffmpeg -nostdin -v error -i in.voc -f s16le ref.raw && ffmpeg -nostdin -v error -i in.voc -f u8 ref8.raw", d);
      const Bytes ref = fx::read_file(d.file("ref.raw"));
      ASSERT_EQ(ref.size(), 2 * coded.decoded.size()) << what;

      auto r = fx::run_sonvix({"-v", "in.voc", "out.wav"}, d.path());
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_NE(r.out.find(std::string(c.channels == 2 ? " Stereo detected." : ".") + " 16-bit." + c.report + "\n"),
                std::string::npos)
          << what << "\n" << r.out;
      const Wave got = parse_output(fx::read_file(d.file("out.wav")));
      EXPECT_EQ(got.channels, c.channels) << what;
      EXPECT_EQ(got.data, ref) << what;
      ASSERT_EQ(fx::run_sonvix({"-8", "in.voc", "out8.wav"}, d.path()).status, 0) << what;
      EXPECT_EQ(parse_output(fx::read_file(d.file("out8.wav"))).data, fx::read_file(d.file("ref8.raw"))) << what;

      std::vector<std::int16_t> scaled;
      for (std::uint8_t v : coded.decoded) scaled.push_back(static_cast<std::int16_t>((v - 128) * 128));
      if (centred) {
        EXPECT_EQ(fx::samples16(ref), scaled) << what;
      } else {
        EXPECT_NE(fx::samples16(ref), scaled) << what;
      }
    }
  }
}

// Type 9 codec 0x200, whose rules come from ffmpeg's decoding alone (no
// document states them): the fixture builder's encoder by those rules, and
// random codes that drive the predictor and the step to their bounds, each
// decoded by ffmpeg as sonvix decodes them, mono and stereo, at two rates,
// with and without -8.
TEST(VocInterop, Creative16BitAdpcmAsFfmpegDecodesIt) {
  if (!fx::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::mt19937 rng(12);
  for (const std::uint8_t channels : {1, 2}) {
    for (const std::uint32_t rate : {11025u, 44100u}) {
      for (const bool random : {false, true}) {
        const std::string what = std::to_string(channels) + " ch, " + std::to_string(rate) + (random ? ", random" : "");
        std::vector<std::int16_t> tone = fx::sine(4000, 440, rate, 20000, channels);
        const fx::Creative16Coded coded = fx::creative16_code(channels, tone);
        Bytes codes = coded.bytes;
        if (random) {
          for (auto& b : codes) b = static_cast<std::uint8_t>(rng());
        }
        const std::size_t half = codes.size() / 2;
        const Bytes a(codes.begin(), codes.begin() + static_cast<long>(half)), b(codes.begin() + static_cast<long>(half), codes.end());
        fx::TempDir d;
        d.write("in.voc", fx::voc_file(fx::make_voc({fx::voc_new_format(rate, 4, channels, 0x200, a), fx::voc_continuation(b),
                                                     fx::voc_terminator()})));
        sh("ffmpeg -nostdin -v error -i in.voc -f s16le ref.raw && ffmpeg -nostdin -v error -i in.voc -f u8 ref8.raw", d);
        const Bytes ref = fx::read_file(d.file("ref.raw"));
        ASSERT_EQ(ref.size(), 4 * codes.size()) << what;
        if (!random) {
          EXPECT_EQ(fx::samples16(ref), coded.decoded) << what;
        }
        auto r = fx::run_sonvix({"-v", "in.voc", "out.wav"}, d.path());
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(" 16-bit. Creative 16-bit ADPCM.\n"), std::string::npos) << what << "\n" << r.out;
        const Wave got = parse_output(fx::read_file(d.file("out.wav")));
        EXPECT_EQ(got.channels, channels) << what;
        EXPECT_EQ(got.rate, rate) << what;
        EXPECT_EQ(got.data, ref) << what;
        ASSERT_EQ(fx::run_sonvix({"-8", "in.voc", "out8.wav"}, d.path()).status, 0) << what;
        EXPECT_EQ(parse_output(fx::read_file(d.file("out8.wav"))).data, fx::read_file(d.file("ref8.raw"))) << what;
      }
    }
  }
}
