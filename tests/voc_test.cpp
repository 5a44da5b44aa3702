// Creative Voice Files: rates and channels from the blocks before the sound,
// where the samples start, and inputs that lie or end early.
#include "fixtures/voc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/harness.h"
#include "fixtures/wav.h"
#include "formats/description.h"
#include "formats/table.h"
#include "sonvix/sonvix.h"

using fx::Bytes;
using fx::Converted;
using fx::convert;
using fx::Voc;
using fx::VocBlock;

namespace {

std::string report(unsigned rate, bool stereo = false) {
  return "File type voc, speed " + std::to_string(rate) + "." +
         (stereo ? " Stereo detected." : "") + "\n";
}

const Bytes kSamples = fx::voc_tone(300, 440, 10000);

}  // namespace

// The blocks before a sound data block decide the rate and the channels; the
// samples are the sound block's body after its pack byte, and the terminator
// is not one of them.
TEST(Voc, RateAndChannelsFromTheBlocksBeforeTheSound) {
  struct Case {
    const char* name;
    std::vector<VocBlock> before;
    std::uint8_t time_constant, pack;
    std::vector<std::string> args;
    unsigned rate;
    bool stereo;
  } cases[] = {
      {"time constant 156", {}, 156, 0, {}, 10000, false},
      {"time constant 166", {}, 166, 0, {}, 11111, false},
      {"pack 6 takes the long form", {}, 156, 6, {}, 4009, false},
      {"v of 1280 takes the short form", {}, 0, 5, {}, 3906, false},
      {"v of 1281 takes the long form", {}, 1, 5, {}, 3984, false},
      {"a quotient above 65535 is kept whole", {}, 255, 0, {}, 1000000, false},
      {"-r wins over the block", {}, 156, 0, {"-r", "8000"}, 8000, false},
      {"extended mono", {fx::voc_extended(0xD2A7, 0, 0)}, 156, 0, {}, 22051, false},
      {"extended stereo halves", {fx::voc_extended(0xE954, 0, 1)}, 156, 0, {}, 22053, true},
      {"any mode but 0 is stereo", {fx::voc_extended(0xD2A7, 0, 2)}, 156, 0, {}, 11025, true},
      {"-r keeps its rate, the mode still counts",
       {fx::voc_extended(0xE954, 0, 1)},
       156,
       0,
       {"-r", "8000"},
       8000,
       true},
      {"an extended quotient is kept whole",
       {fx::voc_extended(0xFFFF, 0, 0)},
       156,
       0,
       {},
       256000000,
       false},
      {"the first rate stays, the last mode counts",
       {fx::voc_extended(0xE954, 0, 1), fx::voc_extended(0xD2A7, 0, 0)},
       156,
       0,
       {},
       22053,
       false},
  };
  for (const auto& c : cases) {
    Voc voc = fx::make_voc(c.before);
    voc.blocks.push_back(fx::voc_sound(c.time_constant, c.pack, kSamples));
    voc.blocks.push_back(fx::voc_terminator());
    const auto layout = fx::voc_layout(voc);
    auto args = c.args;
    args.push_back("-v");
    auto got = convert(layout.bytes, args);
    EXPECT_EQ(got.run.status, 0) << c.name;
    EXPECT_EQ(got.run.out, report(c.rate, c.stereo)) << c.name;
    EXPECT_EQ(got.run.err, "") << c.name;
    EXPECT_EQ(got.output, fx::pcm_output(c.stereo ? 2 : 1, c.rate, 8, kSamples)) << c.name;
  }
}

TEST(Voc, TheTerminatorIsNotASample) {
  const auto layout =
      fx::voc_layout(fx::make_voc({fx::voc_sound(156, 0, kSamples), fx::voc_terminator()}));
  EXPECT_EQ(convert(layout.bytes, {}).output, fx::pcm_output(1, 10000, 8, kSamples));
}

// Blocks the walk passes on its way to the sound: fixed-size ones consume
// their fixed size whatever their length says, text its length, unknown
// types their length.
TEST(Voc, BlocksBeforeTheSoundAreConsumed) {
  VocBlock marker_says_7 = fx::voc_marker(3);
  marker_says_7.length = 7;
  VocBlock silence_says_0 = fx::voc_silence(1000, 156);
  silence_says_0.length = 0;
  VocBlock repeat_says_99 = fx::voc_repeat(2);
  repeat_says_99.length = 99;
  VocBlock end_says_5 = fx::voc_end_repeat();
  end_says_5.length = 5;
  const Voc voc = fx::make_voc(
      {fx::voc_silence(1000, 156), fx::voc_marker(7), fx::voc_text("made by fx"), fx::voc_repeat(3),
       fx::voc_end_repeat(), marker_says_7, silence_says_0, repeat_says_99, end_says_5,
       fx::voc_block(10, fx::noise(30)), fx::voc_block(200, {}), fx::voc_block(255, {0, 0, 1, 2, 3}),
       fx::voc_sound(166, 0, kSamples), fx::voc_terminator()});
  const auto layout = fx::voc_layout(voc);
  const Bytes expected = fx::pcm_output(1, 11111, 8, kSamples);

  auto quiet = convert(layout.bytes, {});
  EXPECT_EQ(quiet.run.status, 0);
  EXPECT_EQ(quiet.run.out, "");
  EXPECT_EQ(quiet.output, expected);

  auto loud = convert(layout.bytes, {"-v"});
  EXPECT_EQ(loud.run.out, std::string("made by fx\0\n", 12) + report(11111));
  EXPECT_EQ(loud.output, expected);
}

// Where the walk stops when it meets no sound data block.
TEST(Voc, StopsWithoutSoundData) {
  VocBlock text_past_end = fx::voc_block(5, Bytes(150, 'a'));
  text_past_end.length = 100000;
  VocBlock huge_unknown = fx::voc_block(77, fx::noise(200));
  huge_unknown.length = 0xFFFFFF;
  const Bytes after = fx::noise(200, 5);
  // A text block long enough to make the file 132 bytes, then the block to cut.
  const VocBlock long_text = fx::voc_text(std::string(120, 't'));
  const std::string long_text_out = std::string(120, 't') + std::string(1, '\0') + "\n";
  const std::size_t second = 26 + 4 + 121;

  struct Case {
    const char* name;
    Voc voc;
    std::string stdout_before_report;
    Bytes data;
  } cases[] = {
      {"terminator first", fx::make_voc({fx::voc_terminator(), fx::voc_sound(156, 0, after)}), "", {}},
      {"continuation first", fx::make_voc({fx::voc_continuation(after), fx::voc_terminator()}), "",
       after},
      {"first block past the end", fx::make_lying_voc({fx::voc_sound(156, 0, after)}, 0xFFFF), "", {}},
      {"text runs past the end", fx::make_voc({text_past_end}), std::string(150, 'a') + "\n", {}},
      {"unknown block longer than the file",
       fx::make_voc({huge_unknown, fx::voc_sound(156, 0, after)}), "", {}},
      {"cut inside a block's length",
       fx::make_voc({long_text, fx::voc_sound(156, 0, after)}, 26, second + 2), long_text_out, {}},
      {"cut after a time constant",
       fx::make_voc({long_text, fx::voc_sound(156, 0, after)}, 26, second + 5), long_text_out, {}},
      {"cut inside an extended block",
       fx::make_voc({long_text, fx::voc_extended(0xE954, 0, 1)}, 26, second + 7), long_text_out, {}},
  };
  for (const auto& c : cases) {
    const auto layout = fx::voc_layout(c.voc);
    ASSERT_GE(layout.bytes.size(), 132u) << c.name;
    auto got = convert(layout.bytes, {"-v"});
    EXPECT_EQ(got.run.status, 0) << c.name;
    EXPECT_EQ(got.run.out, c.stdout_before_report + report(11000)) << c.name;
    EXPECT_EQ(got.output, fx::pcm_output(1, 11000, 8, c.data)) << c.name;
  }
}

// The offset at 20 is where the walk starts: the zero bytes at 26 would
// otherwise end it as a terminator.
TEST(Voc, WalkStartsAtTheFirstBlockOffset) {
  const auto layout = fx::voc_layout(fx::make_voc({fx::voc_sound(156, 0, kSamples)}, 40));
  ASSERT_EQ(layout.block_at[0], 40u);
  EXPECT_EQ(convert(layout.bytes, {}).output, fx::pcm_output(1, 10000, 8, kSamples));
}

TEST(Voc, OnlyTheNineteenMagicBytesDecide) {
  Bytes file = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, kSamples)}));
  file[19] = '!';
  EXPECT_EQ(convert(file, {"-v"}).run.out, report(10000));
  file[18] = 'E';
  auto raw = convert(file, {"-v"});
  EXPECT_EQ(raw.run.out, "File type (null), speed 11000.\n");
  EXPECT_EQ(raw.output, fx::pcm_output(1, 11000, 8, file));
}

// Cut and mutated files, straight through the reader: it always recognises
// or refuses them, always returns, and never reads outside what it was given.
TEST(Voc, CutAndMutatedFilesAreWalkedSafely) {
  const Bytes good =
      fx::voc_file(fx::make_voc({fx::voc_text("note"), fx::voc_silence(10, 156),
                                 fx::voc_extended(0xE954, 0, 1), fx::voc_block(9, fx::noise(12)),
                                 fx::voc_sound(156, 0, fx::noise(150)), fx::voc_terminator()}));
  auto walk = [](Bytes bytes) {
    const fx::Probed p = fx::probe_alone(sonvix::voc_format, bytes, {.verbose = 1});
    return static_cast<int>(p.read.kind);
  };
  for (std::size_t size = sonvix::HEADER_SIZE; size <= good.size(); ++size) {
    EXPECT_NE(walk(Bytes(good.begin(), good.begin() + static_cast<long>(size))), 0) << size;
  }
  const std::uint8_t values[] = {0, 1, 2, 3, 5, 7, 8, 9, 0x80, 0xFF};
  for (std::size_t at = 19; at < 90; ++at) {
    for (std::uint8_t v : values) {
      Bytes bad = good;
      bad[at] = v;
      EXPECT_NE(walk(bad), 0) << at << " " << int{v};
    }
  }
}

// A body cut by the end of the file gives the whole frames it holds.
TEST(Voc, CutFilesGiveTheSamplesTheyHold) {
  struct Case {
    const char* name;
    fx::VocLayout layout;
    std::size_t fields;  // body bytes before the samples
    std::uint32_t rate;
    std::uint16_t bits;
    std::size_t frame;
  } cases[] = {
      {"8-bit stereo", fx::voc_layout(fx::make_voc({fx::voc_text("note"), fx::voc_extended(0xE954, 0, 1),
                                                    fx::voc_sound(156, 0, fx::noise(150)), fx::voc_terminator()})),
       2, 22053, 8, 2},
      {"16-bit stereo", fx::voc_layout(fx::make_voc({fx::voc_text("note"), fx::voc_text("more"),
                                                     fx::voc_new_format(8000, 16, 2, 4, fx::noise(160)),
                                                     fx::voc_terminator()})),
       12, 8000, 16, 4},
  };
  for (const auto& c : cases) {
    const Bytes& good = c.layout.bytes;
    const std::size_t first = c.layout.body_at(2) + c.fields, end = good.size() - 1;
    for (std::size_t size : {132u, 140u, 150u, 160u, 161u, 162u, 163u, 170u, 199u, 200u}) {
      const Bytes cut(good.begin(), good.begin() + static_cast<long>(size));
      auto got = convert(cut, {});
      EXPECT_EQ(got.run.status, 0) << c.name << " " << size;
      std::size_t held = std::min(size, end) - std::min(size, first);
      held -= held % c.frame;
      const Bytes data(good.begin() + static_cast<long>(first), good.begin() + static_cast<long>(first + held));
      EXPECT_EQ(got.output, fx::pcm_output(2, c.rate, c.bits, data)) << c.name << " " << size;
    }
  }
}

namespace {

std::string report_of(unsigned rate, bool stereo, const char* tail) {
  return "File type voc, speed " + std::to_string(rate) + "." + (stereo ? " Stereo detected." : "") + tail + "\n";
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// After the first sound block the walk goes on: bodies of sound blocks of the
// same format and silences give samples; markers, repeats and texts give
// none (texts are printed with -v, after the report); no block header and no
// terminator is ever a sample.
TEST(Voc, TheWholeBlockListIsWalked) {
  const Bytes a = fx::noise(300, 41), b = fx::noise(201, 42), c = fx::noise(100, 43);
  const Bytes u16 = fx::noise(400, 44), u16b = fx::noise(200, 45);
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
    std::string report, later_text;
    std::uint16_t channels, bits;
    Bytes data;
  } cases[] = {
      // A type no block has is passed over by its length, but for right
      // after a body (see below).
      {"8-bit", {fx::voc_sound(156, 0, a), fx::voc_continuation(b), fx::voc_marker(1), fx::voc_block(77, {1, 2, 3}),
                 fx::voc_text("later"), fx::voc_repeat(2), fx::voc_end_repeat(), fx::voc_silence(9, 156),
                 fx::voc_continuation(c), fx::voc_sound(156, 0, a), fx::voc_terminator()},
       report_of(10000, false, ""), std::string("later\0\n", 7), 1, 8, cat({a, b, Bytes(10, 0x80), c, a})},
      {"16-bit", {fx::voc_new_format(22050, 16, 1, 4, u16), fx::voc_silence(3, 0), fx::voc_continuation(u16b),
                  fx::voc_new_format(22050, 16, 1, 4, u16), fx::voc_terminator()},
       report_of(22050, false, " 16-bit."), "", 1, 16, cat({u16, Bytes(8, 0), u16b, u16})},
      // Silence counts samples; stereo keeps its whole frames.
      {"16-bit stereo", {fx::voc_new_format(44100, 16, 2, 4, u16), fx::voc_silence(4, 0), fx::voc_continuation(u16b),
                         fx::voc_terminator()},
       report_of(44100, true, " 16-bit."), "", 2, 16, cat({u16, Bytes(8, 0), u16b})},
      {"a-law", {fx::voc_new_format(8000, 8, 1, 6, {0xD5, 0xAA}), fx::voc_silence(1, 0),
                 fx::voc_continuation({0x2A, 0x55}), fx::voc_text(std::string(120, 't')), fx::voc_terminator()},
       report_of(8000, false, " A-law."), std::string(120, 't') + std::string("\0\n", 2), 1, 16,
       // Silence is 0, though A-law has no code for it.
       fx::pcm16le({8, 32256, 0, 0, -32256, -8})},
      {"mu-law", {fx::voc_new_format(8000, 8, 2, 7, {0x00, 0x80}), fx::voc_silence(1, 0),
                  fx::voc_continuation({0xFF, 0x7F}), fx::voc_text(std::string(120, 'u')), fx::voc_terminator()},
       report_of(8000, true, ""), std::string(120, 'u') + std::string("\0\n", 2), 2, 16,
       fx::pcm16le({-32124, 32124, 0, 0, 0, 0})},
      {"extended stereo", {fx::voc_extended(0xE954, 0, 1), fx::voc_sound(0, 0, a), fx::voc_continuation(b),
                           fx::voc_extended(0xE954, 0, 1), fx::voc_sound(9, 9, c), fx::voc_terminator()},
       // An odd continuation keeps its whole frames.
       report_of(22053, true, ""), "", 2, 8, cat({a, Bytes(b.begin(), b.end() - 1), c})},
  };
  for (const auto& t : cases) {
    const Bytes file = fx::voc_file(fx::make_voc(t.blocks));
    Converted quiet = convert(file, {});
    EXPECT_EQ(quiet.run.status, 0) << t.name;
    EXPECT_EQ(quiet.run.out, "") << t.name;
    Converted loud = convert(file, {"-v"});
    EXPECT_EQ(loud.run.out, t.report + t.later_text) << t.name;
    const std::uint32_t rate = static_cast<std::uint32_t>(std::stoul(t.report.substr(21)));
    EXPECT_EQ(loud.output, fx::pcm_output(t.channels, rate, t.bits, t.data)) << t.name;
    EXPECT_EQ(quiet.output, loud.output) << t.name;
  }
}

// A later sound block whose format is not the first one's ends the sound
// there; -v says where.
TEST(Voc, ABlockOfAnotherFormatEndsTheSound) {
  const Bytes a = fx::noise(200, 51), b = fx::noise(200, 52);
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
  } cases[] = {
      {"another rate", {fx::voc_sound(156, 0, a), fx::voc_sound(100, 0, b)}},
      {"Creative ADPCM", {fx::voc_sound(156, 0, a), fx::voc_sound(156, 1, b)}},
      {"stereo after mono", {fx::voc_sound(156, 0, a), fx::voc_extended(0xE954, 0, 1), fx::voc_sound(156, 0, b)}},
      {"new format", {fx::voc_sound(156, 0, a), fx::voc_new_format(10001, 8, 1, 0, b)}},
      {"16-bit after 8", {fx::voc_new_format(8000, 8, 1, 0, a), fx::voc_new_format(8000, 16, 1, 4, b)}},
      {"another new-format rate", {fx::voc_new_format(8000, 8, 1, 0, a), fx::voc_new_format(8001, 8, 1, 0, b)}},
      {"channels", {fx::voc_new_format(8000, 8, 1, 0, a), fx::voc_new_format(8000, 8, 2, 0, b)}},
  };
  for (const auto& c : cases) {
    std::vector<VocBlock> blocks = c.blocks;
    blocks.push_back(fx::voc_continuation(b));
    blocks.push_back(fx::voc_terminator());
    const auto layout = fx::voc_layout(fx::make_voc(blocks));
    Converted r = convert(layout.bytes, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    const std::string note = "Creative Voice block of another format at offset " +
                             std::to_string(layout.block_at[c.blocks.size() - 1]) + ": the sound ends there\n";
    EXPECT_NE(r.run.out.find(note), std::string::npos) << c.name << "\n" << r.run.out;
    ASSERT_GE(r.output.size(), 44u) << c.name;
    EXPECT_EQ(Bytes(r.output.begin() + 44, r.output.end()), a) << c.name;
    EXPECT_EQ(convert(layout.bytes, {}).run.out, "") << c.name;
  }
  // The same format goes on, whether -r gives the rate or not, and whichever
  // type of block holds it.
  const Bytes same = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, a), fx::voc_sound(156, 0, b),
                                                fx::voc_new_format(10000, 8, 1, 0, a), fx::voc_terminator()}));
  EXPECT_EQ(convert(same, {"-r", "8000"}).output, fx::pcm_output(1, 8000, 8, cat({a, b, a})));
}

TEST(Voc, NewFormatBlocksAndWhatIsRefused) {
  const Bytes s = fx::noise(200, 61);
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
    std::string found;
  } cases[] = {
      // An extended block gives the packing of the sound block after it.
      {"extended stereo 2.6-bit", {fx::voc_extended(0xD2A7, 2, 1), fx::voc_sound(156, 0, s)},
       "a Creative Voice file of stereo 2.6-bit Creative ADPCM, which sonvix does not read"},
      {"codec 2 stereo", {fx::voc_new_format(8000, 3, 2, 2, s)},
       "a Creative Voice file of stereo 2.6-bit Creative ADPCM, which sonvix does not read"},
      {"codec 5", {fx::voc_new_format(8000, 8, 1, 5, s)}, "a Creative Voice file of codec 5, which sonvix does not read"},
      {"no channels", {fx::voc_new_format(8000, 8, 0, 0, s)}, "a Creative Voice file of 0 channels; sonvix reads 1 or 2"},
      {"three channels", {fx::voc_new_format(8000, 16, 3, 4, s)}, "a Creative Voice file of 3 channels; sonvix reads 1 or 2"},
  };
  for (const auto& c : cases) {
    Converted r = convert(fx::voc_file(fx::make_voc(c.blocks)), {"-v"});
    EXPECT_EQ(r.run.status, 1) << c.name;
    EXPECT_EQ(r.run.out, "") << c.name;
    EXPECT_EQ(r.run.err, "sonvix: in.bin: " + c.found + "\n") << c.name;
    EXPECT_FALSE(r.made_output) << c.name;
  }
  // 8-bit new-format samples are read as the switches say, as type 1's are.
  const Bytes file = fx::voc_file(fx::make_voc({fx::voc_new_format(12000, 8, 2, 0, s), fx::voc_terminator()}));
  EXPECT_EQ(convert(file, {"-v"}).run.out, report_of(12000, true, ""));
  EXPECT_EQ(convert(file, {}).output, fx::pcm_output(2, 12000, 8, s));
  EXPECT_EQ(convert(file, {"-s"}).output, fx::pcm_output(2, 12000, 8, fx::flip_sign(s)));
}

// Creative ADPCM, the samples as ffmpeg decodes these bytes (checked on
// ffmpeg's decoding of random codes in voc_interop_test.cpp): for the packs
// the first frame the reference bytes, the predictors starting at 0
// whatever they are, the 8-bit sound times 128; codes high bits first, the
// channels in turn; the state goes on through later blocks, and a silence
// gives nothing. Codec 0x200 as its section of docs/design.md has it.
TEST(Voc, CreativeAdpcmSamples) {
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
    std::string report;  // -v's tail after the rate
    std::uint16_t channels;
    std::vector<std::int16_t> samples;
  } cases[] = {
      {"4-bit: each magnitude, the step up at 5",
       {fx::voc_sound(156, 1, {0x80, 0x12, 0x34, 0x56, 0x70, 0x00})}, ". 16-bit. Creative 4-bit ADPCM.", 1,
       {0, 128, 384, 768, 1280, 1920, 3456, 7040, 7040, 7040, 7040}},
      {"4-bit: the step down at 0, the top clamp, a reference of its own",
       {fx::voc_sound(156, 1, {0xFF, 0x55, 0x58, 0x88, 0x11, 0x77, 0x77, 0x77})}, ". 16-bit. Creative 4-bit ADPCM.", 1,
       {16256, 640, 1920, 4480, 4480, 4480, 4480, 4608, 4736, 5632, 7424, 11008, 16256, 16256, 16256}},
      {"4-bit: signs and the bottom clamp", {fx::voc_sound(156, 1, {0x00, 0xFF, 0xFF, 0xFF, 0x99})},
       ". 16-bit. Creative 4-bit ADPCM.", 1, {-16384, -896, -2688, -6272, -13440, -16384, -16384, -16384, -16384}},
      {"2.6-bit: 3, 3 and 2 bits", {fx::voc_sound(156, 2, {0x80, 0x6D, 0x6D, 0x03})}, ". 16-bit. Creative 2.6-bit ADPCM.",
       1, {0, 384, 1152, 1664, 4736, 7808, 8832, 8832, 8832, 8576}},
      {"2-bit: shifted by 2", {fx::voc_sound(156, 3, {0x80, 0x55, 0x40, 0xFF})}, ". 16-bit. Creative 2-bit ADPCM.", 1,
       {0, 512, 1536, 3584, 7680, 11776, 11776, 11776, 11776, 11264, 10240, 8192, 4096}},
      {"stereo 4-bit: two references, high codes left",
       {fx::voc_extended(0xD414, 1, 1), fx::voc_sound(156, 1, {0x80, 0x12, 0x13, 0x14, 0x15})},
       ". Stereo detected. 16-bit. Creative 4-bit ADPCM.", 2, {0, -14080, 128, 384, 256, 896, 384, 1536}},
      {"stereo 2-bit, through type 9", {fx::voc_new_format(11025, 2, 2, 3, {0x80, 0x80, 0x40, 0x10, 0x04})},
       ". Stereo detected. 16-bit. Creative 2-bit ADPCM.", 2, {0, 0, 512, 0, 512, 0, 512, 512, 512, 512, 512, 512, 1024, 512}},
      {"later blocks go on, a silence gives nothing",
       {fx::voc_sound(156, 1, {0x80, 0x77}), fx::voc_silence(5, 156), fx::voc_continuation({0x11}),
        fx::voc_sound(156, 1, {0x80, 0x11})},
       ". 16-bit. Creative 4-bit ADPCM.", 1, {0, 896, 2688, 3200, 3712, 3712, 3712, 3840, 3968}},
      {"codec 0x200: no reference, the step scaled, the predictor decaying",
       {fx::voc_new_format(11025, 4, 1, 0x200, {0x44, 0x44, 0x44, 0x44, 0x0F, 0x80})}, ". 16-bit. Creative 16-bit ADPCM.", 1,
       {574, 1257, 2071, 3042, 4203, 5590, 7249, 9233, 9432, 5693, 5062, 5548}},
      {"codec 0x200 stereo: high halves left", {fx::voc_new_format(22050, 4, 2, 0x200, {0x47, 0x47, 0x47, 0x18, 0x80})},
       ". Stereo detected. 16-bit. Creative 16-bit ADPCM.", 2, {574, 958, 1257, 3246, 2071, 8728, 2383, 7779, 2266, 8509}},
  };
  for (const auto& c : cases) {
    // A block of an unknown type first, so the file has the bytes every input must.
    std::vector<VocBlock> blocks = {fx::voc_block(77, Bytes(120, 0))};
    blocks.insert(blocks.end(), c.blocks.begin(), c.blocks.end());
    blocks.push_back(fx::voc_terminator());
    const Bytes file = fx::voc_file(fx::make_voc(blocks));
    Converted r = convert(file, {"-v"});
    ASSERT_EQ(r.run.status, 0) << c.name << "\n" << r.run.err;
    const std::string after_rate = r.run.out.substr(r.run.out.find(", speed ") + 8);
    EXPECT_EQ(after_rate.substr(after_rate.find('.')), c.report + "\n") << c.name;
    const Bytes pcm = fx::pcm16le(c.samples);
    const std::uint32_t rate = fx::read_wave(r.output) ? fx::read_wave(r.output)->rate : 0;
    EXPECT_EQ(r.output, fx::pcm_output(c.channels, rate, 16, pcm)) << c.name;
    // -8 keeps the high bytes, made unsigned, as for 16-bit PCM.
    Bytes eight;
    for (std::int16_t v : c.samples) eight.push_back(static_cast<std::uint8_t>(((v >> 8) & 0xFF) ^ 0x80));
    EXPECT_EQ(convert(file, {"-8"}).output, fx::pcm_output(c.channels, rate, 8, eight)) << c.name;
    sonvix_info info;
    sonvix_reader* h = sonvix_open_memory(file.data(), file.size(), nullptr, &info, {});
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_STREQ(info.format, "voc-adpcm") << c.name;
    EXPECT_EQ(info.encoding, SONVIX_ENC_CREATIVE_ADPCM) << c.name;
    EXPECT_EQ(info.frames * c.channels, c.samples.size()) << c.name;
    sonvix_close(h);
  }
}

// Cut and mutated Creative ADPCM files, read through a handle in this
// process (so the sanitizers see it): never more frames than counted, and
// never a crash.
TEST(Voc, CreativeAdpcmCutAndMutated) {
  const Bytes tone = fx::voc_tone(600, 440, 11025);
  const Bytes good = fx::voc_file(fx::make_voc(
      {fx::voc_extended(0xD414, 3, 1), fx::voc_sound(156, 3, fx::creative_code(3, 2, tone).bytes), fx::voc_silence(9, 156),
       fx::voc_extended(0xD414, 3, 1), fx::voc_sound(156, 3, fx::noise(40, 81)), fx::voc_continuation(fx::noise(33, 82)),
       fx::voc_terminator()}));
  auto read = [](const Bytes& bytes) {
    sonvix_info info;
    sonvix_reader* r = sonvix_open_memory(bytes.data(), bytes.size(), nullptr, &info, {});
    if (!r) return true;
    std::vector<std::int16_t> part(512 * 2);
    std::uint64_t frames = 0;
    for (std::int64_t n; (n = sonvix_read_s16(r, part.data(), 512)) > 0;) frames += static_cast<std::uint64_t>(n);
    sonvix_close(r);
    return frames <= info.frames;
  };
  for (std::size_t size = sonvix::HEADER_SIZE; size <= good.size(); size += 7) {
    EXPECT_TRUE(read(Bytes(good.begin(), good.begin() + static_cast<long>(size)))) << size;
  }
  const std::uint8_t values[] = {0, 1, 2, 3, 4, 8, 9, 0x80, 0xFF};
  for (std::size_t at = 20; at < 50; ++at) {
    for (std::uint8_t v : values) {
      Bytes bad = good;
      bad[at] = v;
      EXPECT_TRUE(read(bad)) << at << " " << int{v};
    }
  }
}

// Right after a body, bytes that cannot be a block mean the body's length was
// wrong: the sound runs to the end of the file, a final terminator excepted.
TEST(Voc, ALengthThatEndsWhereNoBlockStartsIsWrong) {
  const Bytes s = fx::noise(300, 71);
  VocBlock eight_short = fx::voc_new_format(8000, 16, 1, 4, s);
  eight_short.length = static_cast<std::uint32_t>(eight_short.body.size() - 8);  // as one writer has it
  VocBlock stray = fx::voc_sound(156, 0, s);
  stray.length = 100;  // the samples after the first 98 hold a zero byte at 100
  Bytes zero_inside = s;
  zero_inside[98] = 0;
  stray.body = cat({{156, 0}, zero_inside});
  VocBlock unknown = fx::voc_sound(156, 0, s);
  unknown.length = 52;
  Bytes eleven = s;
  eleven[50] = 11;
  unknown.body = cat({{156, 0}, eleven});
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
    std::uint16_t bits;
    Bytes data;
  } cases[] = {
      {"eight bytes short", {eight_short, fx::voc_terminator()}, 16, s},
      {"a zero byte that is not the last", {stray, fx::voc_terminator()}, 8, zero_inside},
      {"a type no block has", {unknown, fx::voc_terminator()}, 8, eleven},
      {"no terminator", {unknown}, 8, eleven},
  };
  for (const auto& c : cases) {
    Converted r = convert(fx::voc_file(fx::make_voc(c.blocks)), {});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(1, c.bits == 16 ? 8000 : 10000, c.bits, c.data)) << c.name;
  }
  // A real block whose body runs past the end of the file gives what is there.
  VocBlock cut = fx::voc_continuation(s);
  cut.length = 5000;
  const Bytes file = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, s), cut}));
  EXPECT_EQ(convert(file, {}).output, fx::pcm_output(1, 10000, 8, cat({s, s})));
  // 16-bit blocks of odd length pass over their last byte.
  const Bytes odd = fx::tail(s, 1);
  const Bytes file16 = fx::voc_file(fx::make_voc({fx::voc_new_format(8000, 16, 1, 4, odd), fx::voc_continuation(odd),
                                                   fx::voc_terminator()}));
  const Bytes even(odd.begin(), odd.end() - 1);
  EXPECT_EQ(convert(file16, {}).output, fx::pcm_output(1, 8000, 16, cat({even, even})));
}

// A terminator ends the sound, whatever follows it, in a file that does not
// end with one (where a stray zero byte is a sign of a wrong length, above);
// -v says how many bytes after it are left.
TEST(Voc, TheTerminatorEndsTheSound) {
  const Bytes s = fx::noise(100, 72);
  Bytes after = fx::noise(40, 73);
  after.back() = 0x11;
  struct Case {
    const char* name;
    std::vector<VocBlock> blocks;
    Bytes after;
    std::string line;
  } cases[] = {
      {"40 bytes that are not blocks", {fx::voc_sound(156, 0, s), fx::voc_terminator()}, after,
       "After the Creative Voice terminator at offset 132: 40 bytes, not converted.\n"},
      {"after a marker", {fx::voc_sound(156, 0, s), fx::voc_marker(1), fx::voc_terminator()}, after,
       "After the Creative Voice terminator at offset 138: 40 bytes, not converted.\n"},
      {"one byte", {fx::voc_sound(156, 0, s), fx::voc_terminator()}, {0x11},
       "After the Creative Voice terminator at offset 132: 1 byte, not converted.\n"},
  };
  for (const auto& c : cases) {
    Bytes file = fx::voc_file(fx::make_voc(c.blocks));
    file.insert(file.end(), c.after.begin(), c.after.end());
    Converted r = convert(file, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out, report_of(10000, false, "") + c.line) << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(1, 10000, 8, s)) << c.name;
  }
}

// Every byte of the blocks after the first sound block set to values that
// matter, through a whole conversion: the run ends, and what it writes is at
// most the file's bytes and the silences' samples.
TEST(Voc, MutatedLaterBlocksEndTheWalkCleanly) {
  const auto layout = fx::voc_layout(fx::make_voc(
      {fx::voc_new_format(8000, 16, 2, 4, fx::noise(64, 81)), fx::voc_text("t"), fx::voc_silence(3, 0),
       fx::voc_continuation(fx::noise(40, 82)), fx::voc_extended(0xE954, 0, 1), fx::voc_sound(156, 0, fx::noise(20, 83)),
       fx::voc_marker(2), fx::voc_continuation(fx::noise(60, 84)), fx::voc_terminator()}));
  fx::TempDir d;
  const std::uint8_t values[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 0x80, 0xFF};
  for (std::size_t at = layout.block_at[1]; at < layout.bytes.size(); ++at) {
    for (std::uint8_t v : values) {
      Bytes bad = layout.bytes;
      bad[at] = v;
      const std::string in = d.write("in.voc", bad), out = d.file("out.wav");
      unlink(out.c_str());
      sonvix_result r;
      ASSERT_EQ(sonvix_convert(in.c_str(), out.c_str(), nullptr, {}, {}, &r), 0) << at << " " << int{v};
      // A silence block can say up to 65536 samples of two bytes.
      EXPECT_LE(r.data_bytes, bad.size() + 2 * 65536u) << at << " " << int{v};
      EXPECT_EQ(r.output_bytes, fx::read_file(out).size()) << at << " " << int{v};
    }
  }
}
