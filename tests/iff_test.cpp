// AIFF and 8SVX files through the whole program, the chunk walk, the
// extended-float rate, and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "formats/iff.h"
#include "formats/description.h"
#include "formats/table.h"
#include "sonvix/sonvix.h"

using fx::Bytes;
using fx::Probed;
using fx::probe_alone;
using fx::swap_pairs;
using fx::tail;
using fx::Converted;
using fx::convert;
using fx::IffChunk;

namespace {

using Ext = std::array<std::uint8_t, 10>;

Bytes signed_to_unsigned(Bytes b) {
  for (auto& v : b) v ^= 0x80;
  return b;
}

// The top 16 bits of each `bytes`-byte sample, little-endian.
Bytes top16(const Bytes& b, std::size_t bytes, bool big_endian) {
  Bytes out;
  for (std::size_t i = 0; i + bytes <= b.size(); i += bytes) {
    out.push_back(big_endian ? b[i + 1] : b[i + bytes - 2]);
    out.push_back(big_endian ? b[i] : b[i + bytes - 1]);
  }
  return out;
}

const Bytes kSamples = fx::noise(240, 3);

// The offset of the first sample byte in a file whose data chunk is the last.
std::size_t samples_at(const Bytes& file, std::size_t sample_count) { return file.size() - sample_count; }

}  // namespace

TEST(ExtendedToDouble, Examples) {
  struct Case {
    Ext bytes;
    double value;
  } cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
      {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000.0},
      {{0xC0, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, -8000.0},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.5},
      // The low half counts: 2^63 + 1 scaled down to 1 + 2^-63, which rounds to 1.
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, 1.0},
      // Only the low half: an unnormalised number.
      {{0x40, 0x3E, 0, 0, 0, 0, 0, 0, 0x1F, 0x40}, 8000.0},
      // Exponent 0 with a mantissa: far below what a double holds.
      {{0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(sonvix::extended_to_double(c.bytes), c.value);

  const double odd = sonvix::extended_to_double(Ext{0x40, 0x0D, 0xAD, 0xDD, 0x17, 0x45, 0xD1, 0x74, 0x58, 0x00});
  EXPECT_NEAR(odd, 22254.5454, 1e-4);

  const double zero = sonvix::extended_to_double(Ext{});
  EXPECT_EQ(zero, 0.0);
  EXPECT_FALSE(std::signbit(zero));
  const double negative_zero = sonvix::extended_to_double(Ext{0x80});
  EXPECT_EQ(negative_zero, 0.0);
  EXPECT_TRUE(std::signbit(negative_zero));

  // Infinity and not-a-number.
  for (Ext b : {Ext{0x7F, 0xFF}, Ext{0x7F, 0xFF, 0x80}, Ext{0x7F, 0xFF, 0xC0, 1, 2, 3, 4, 5, 6, 7}}) {
    EXPECT_EQ(sonvix::extended_to_double(b), DBL_MAX);
  }
  EXPECT_EQ(sonvix::extended_to_double(Ext{0xFF, 0xFF, 0x80}), -DBL_MAX);
  // Beyond the double range the sum itself overflows.
  EXPECT_EQ(sonvix::extended_to_double(Ext{0x7F, 0xFE, 0x80}), HUGE_VAL);
}

TEST(ExtendedToDouble, ReadsWhatTheFixtureWrites) {
  for (double v : {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 22254.545454545454, 0.25, -1.0}) {
    EXPECT_EQ(sonvix::extended_to_double(fx::extended(v)), v);
  }
}

// The rate from a COMM value: truncated toward zero and kept whole; below 1
// or beyond 32 bits it stays unknown (0).
TEST(CommRate, TruncatesAndKeepsTheWholeRate) {
  struct Case {
    double value;
    std::uint32_t rate;
  } cases[] = {
      {44100.0, 44100},      {22254.545, 22254},   {0.99, 0},          {96000.0, 96000},
      {65536.0, 65536},      {-8000.0, 0},         {-0.5, 0},          {-1.0, 0},
      {192000.0, 192000},    {0xFFFFFFFFp0, 0xFFFFFFFFu}, {0x1p32, 0},
      {0x1p52 + 8000, 0},    {-0x1p63, 0},         {0x1p63, 0},        {-0x1p63 - 0x1p12, 0},
      {DBL_MAX, 0},          {-DBL_MAX, 0},        {HUGE_VAL, 0},      {-HUGE_VAL, 0},
      {NAN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sonvix::comm_rate(c.value), c.rate) << c.value;
}

// Each row converts one file with -v: what is printed and the whole output.
TEST(IffReader, RecognisedFiles) {
  const Bytes aiff16 = fx::iff_file("AIFF", {fx::comm_chunk(2, 60, 16, 44100.0), fx::ssnd_chunk(kSamples)});
  const Bytes svx = fx::iff_file("8SVX", {fx::vhdr_chunk(8363), fx::body_chunk(kSamples)});
  IffChunk comm17 = fx::comm_chunk(1, 240, 8, 22050.0);
  comm17.size = 17;  // the pad byte is taken as the last byte of the rate
  IffChunk junk5("JUNK", {1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> args;
    std::string out;
    Bytes output;
  } cases[] = {
      {"AIFF, stereo 16-bit", aiff16, {}, "File type aiff, speed 44100. Stereo detected. 16-bit.\n",
       fx::pcm_output(2, 44100, 16, swap_pairs(kSamples))},
      {"AIFF with -r", aiff16, {"-r", "8000"}, "File type aiff, speed 8000. Stereo detected. 16-bit.\n",
       fx::pcm_output(2, 8000, 16, swap_pairs(kSamples))},
      {"8SVX", svx, {}, "File type 8svx, speed 8363.\n",
       fx::pcm_output(1, 8363, 8, signed_to_unsigned(kSamples))},
      {"8SVX with -r", svx, {"-r", "22050"}, "File type 8svx, speed 22050.\n",
       fx::pcm_output(1, 22050, 8, signed_to_unsigned(kSamples))},
      {"COMM of size 17",
       fx::iff_file("AIFF", {comm17, fx::ssnd_chunk(kSamples)}), {}, "File type aiff, speed 22050.\n",
       fx::pcm_output(1, 22050, 8, signed_to_unsigned(kSamples))},
      {"odd unknown chunk and its pad byte",
       fx::iff_file("AIFF", {junk5, fx::comm_chunk(1, 240, 8, 8000.0), junk5, fx::ssnd_chunk(kSamples)}), {},
       "File type aiff, speed 8000.\n", fx::pcm_output(1, 8000, 8, signed_to_unsigned(kSamples))},
      // The chunks are handled by ID whatever the form type.
      {"8SVX with COMM", fx::iff_file("8SVX", {fx::comm_chunk(2, 60, 16, 11025.0), fx::body_chunk(kSamples)}),
       {}, "File type 8svx, speed 11025. Stereo detected. 16-bit.\n",
       fx::pcm_output(2, 11025, 16, swap_pairs(kSamples))},
      {"AIFF with VHDR", fx::iff_file("AIFF", {fx::vhdr_chunk(16000), fx::ssnd_chunk(kSamples)}), {},
       "File type aiff, speed 16000.\n", fx::pcm_output(1, 16000, 8, signed_to_unsigned(kSamples))},
      // The first rate found is kept.
      {"VHDR then COMM",
       fx::iff_file("AIFF", {fx::vhdr_chunk(16000), fx::comm_chunk(1, 1, 8, 8000.0), fx::ssnd_chunk(kSamples)}),
       {}, "File type aiff, speed 16000.\n", fx::pcm_output(1, 16000, 8, signed_to_unsigned(kSamples))},
      {"only the second byte of channels and bits",
       fx::iff_file("AIFF", {fx::comm_chunk(0x102, 1, 0x110, 8000.0), fx::ssnd_chunk(kSamples)}), {},
       "File type aiff, speed 8000. Stereo detected. 16-bit.\n",
       fx::pcm_output(2, 8000, 16, swap_pairs(kSamples))},
      {"24-bit keeps the top 16 bits", fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 24, 8000.0), fx::ssnd_chunk(kSamples)}),
       {}, "File type aiff, speed 8000. 24-bit.\nPrecision reduced from 24 to 16 bits.\n",
       fx::pcm_output(1, 8000, 16, top16(kSamples, 3, true))},
      // The offset field is not applied.
      {"SSND offset", fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 8, 8000.0), fx::ssnd_chunk(kSamples, 16, 32)}),
       {}, "File type aiff, speed 8000.\n", fx::pcm_output(1, 8000, 8, signed_to_unsigned(kSamples))},
      // The walk goes on past chunks of any size that stay inside the file.
      {"many empty chunks", [] {
         std::vector<IffChunk> chunks(100000, IffChunk("JUNK", {}));
         chunks.push_back(fx::comm_chunk(1, 1, 8, 8000.0));
         chunks.push_back(fx::ssnd_chunk(kSamples));
         return fx::iff_file("AIFF", chunks);
       }(), {}, "File type aiff, speed 8000.\n", fx::pcm_output(1, 8000, 8, signed_to_unsigned(kSamples))},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "-v");
    Converted r = convert(c.file, args);
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out, c.out) << c.name;
    EXPECT_EQ(r.run.err, "") << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    // Without -v nothing is printed.
    EXPECT_EQ(convert(c.file, c.args).run.out, "") << c.name;
  }
}

// The rate of COMM from its extended float, without -r.
TEST(IffReader, CommRates) {
  struct Case {
    Ext rate;
    std::uint32_t expected;
  } cases[] = {
      {{0x40, 0x0D, 0xAD, 0xDD, 0x17, 0x45, 0xD1, 0x74, 0x58, 0x00}, 22254},
      {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
      // Negative, beyond 32 bits, infinity, not-a-number, zero, below 1: the
      // rate stays unknown and the default applies.
      {{0xC0, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 11000},  // -8000
      {fx::extended(0x1p32 + 8000), 11000},
      {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 11000},
      {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, 11000},
      {{0x40, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0}, 11000},  // 2^64
      {{0xC0, 0x50, 0x80, 0, 0, 0, 0, 0, 0, 0}, 11000},  // -2^81
      {{}, 11000},
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 11000},  // 0.5
  };
  for (const auto& c : cases) {
    const Bytes file = fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 8, c.rate), fx::ssnd_chunk(kSamples)});
    Converted r = convert(file, {});
    EXPECT_EQ(r.run.status, 0) << c.expected;
    EXPECT_EQ(r.output, fx::pcm_output(1, c.expected, 8, signed_to_unsigned(kSamples))) << c.expected;
  }
}

// A COMM after the sound data chunk is never seen; being a chunk, it is not
// converted either.
TEST(IffReader, SoundDataChunkEndsTheWalk) {
  const Bytes file = fx::iff_file("AIFF", {fx::ssnd_chunk(kSamples), fx::comm_chunk(2, 60, 16, 44100.0)});
  Converted r = convert(file, {"-v"});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.out, "After the SSND chunk: 26 bytes of chunks, not converted.\nFile type aiff, speed 11000.\n");
  EXPECT_EQ(r.output, fx::pcm_output(1, 11000, 8, signed_to_unsigned(kSamples)));

  const Bytes svx = fx::iff_file("8SVX", {fx::body_chunk(kSamples), fx::vhdr_chunk(8000, 1)});
  r = convert(svx, {});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.output, fx::pcm_output(1, 11000, 8, signed_to_unsigned(kSamples)));
}

// What follows the sound data chunk: chunks that lead exactly to the end of
// the file (an ID3 chunk, as ffmpeg writes it) or an ID3 tag end the sound
// with the chunk, its pad byte included; anything else is converted as
// before. 16-bit samples in SSND, 8-bit ones in BODY.
TEST(IffReader, WhatFollowsTheSoundData) {
  const Bytes even = fx::noise(300, 41), odd = fx::noise(301, 42);
  const Bytes id3_chunk = tail(fx::iff_file("AIFF", {IffChunk("ID3 ", fx::id3v2_tag())}), 12);
  struct Case {
    const char* name;
    Bytes samples;
    Bytes after;       // after the chunk and its pad byte
    const char* kind;  // what -v says they are; nullptr: converted
  } cases[] = {
      {"an ID3 chunk", even, id3_chunk, "chunks"},
      {"the pad byte, then an ID3 chunk", odd, id3_chunk, "chunks"},
      {"only the pad byte", odd, {}, "padding"},
      {"an ID3 tag", even, fx::id3v2_tag(), "an ID3 tag"},
      {"an ID3 version 1 tag", even, fx::id3v1_tag(), "an ID3 tag"},
      {"bytes that are no chunk", even, fx::noise(76, 43), nullptr},
      {"a chunk size past the end", even, tail(fx::iff_file("AIFF", {IffChunk("ID3 ", Bytes(8, 0), 100u)}), 12), nullptr},
  };
  for (const auto& c : cases) {
    for (const bool ssnd : {true, false}) {
      const Bytes file = [&] {
        Bytes f = ssnd ? fx::iff_file("AIFF", {fx::comm_chunk(1, 150, 16, 8000.0), fx::ssnd_chunk(c.samples)})
                       : fx::iff_file("8SVX", {fx::vhdr_chunk(8000), fx::body_chunk(c.samples)});
        f.insert(f.end(), c.after.begin(), c.after.end());
        return f;
      }();
      const std::string what = std::string(c.name) + (ssnd ? ", SSND" : ", BODY");
      const std::size_t start = ssnd ? 12 + 26 + 16 : 12 + 28 + 8;
      const Bytes following = tail(file, start + c.samples.size());
      const std::string count = std::to_string(following.size()) + (following.size() == 1 ? " byte" : " bytes");
      const std::string chunk = ssnd ? "SSND" : "BODY";
      const std::string line = c.kind ? "After the " + chunk + " chunk: " + count + " of " + c.kind + ", not converted.\n"
                                      : "After the " + chunk + " chunk: " + count +
                                            " that are neither chunks nor an ID3 tag, converted as samples.\n";
      Bytes stored = c.samples;
      if (!c.kind) stored.insert(stored.end(), following.begin(), following.end());
      const Bytes converted = ssnd ? swap_pairs(Bytes(stored.begin(), stored.end() - static_cast<long>(stored.size() % 2)))
                                   : signed_to_unsigned(stored);
      Converted r = convert(file, {"-v"});
      EXPECT_EQ(r.run.status, 0) << what;
      EXPECT_EQ(r.run.out, line + "File type " + (ssnd ? "aiff" : "8svx") + ", speed 8000." + (ssnd ? " 16-bit." : "") + "\n")
          << what;
      EXPECT_EQ(r.output, fx::pcm_output(1, 8000, ssnd ? 16 : 8, converted)) << what;
      const Probed p = probe_alone(sonvix::iff_format, file);
      EXPECT_EQ(p.read.d.takes_all, c.kind == nullptr) << what;
      EXPECT_EQ(p.read.d.data_bytes, stored.size()) << what;
    }
  }
}

TEST(IffReader, Texts) {
  const std::string long_text(200, 't');
  struct Case {
    const char* name;
    IffChunk chunk;
    std::string printed;
  } cases[] = {
      {"ANNO of 5 bytes and its pad byte", fx::text_chunk("ANNO", "hello"), "hello\n"},
      {"empty NAME", fx::text_chunk("NAME", ""), "\n"},
      {"text to its first zero byte", IffChunk("NAME", {'a', 'b', 0, 'c'}), "ab\n"},
      {"conversion directives are text", fx::text_chunk("ANNO", "%n%s"), "%n%s\n"},
      {"130 bytes and a pad byte", fx::text_chunk("ANNO", std::string(130, 'a')), std::string(130, 'a') + "\n"},
      {"131 bytes and a pad byte", fx::text_chunk("ANNO", std::string(131, 'b')), std::string(131, 'b') + "\n"},
      {"132 bytes", fx::text_chunk("ANNO", std::string(132, 'c')), std::string(131, 'c') + "\n"},
      {"200 bytes", fx::text_chunk("NAME", long_text), std::string(131, 't') + "\n"},
      {"4096 bytes", fx::text_chunk("ANNO", std::string(4096, 'd')), std::string(131, 'd') + "\n"},
  };
  for (const auto& c : cases) {
    // A text on each side of COMM: the walk goes on after a text of any length.
    const Bytes file = fx::iff_file(
        "AIFF", {c.chunk, fx::comm_chunk(1, 1, 16, 8000.0), c.chunk, fx::ssnd_chunk(kSamples)});
    Converted r = convert(file, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out, c.printed + c.printed + "File type aiff, speed 8000. 16-bit.\n") << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(1, 8000, 16, swap_pairs(kSamples))) << c.name;
  }
}

// Compression other than Fibonacci delta ends the run before the output
// exists, verbose or not, and so does the file ending before the compression
// byte; Fibonacci delta outside an 8SVX BODY too.
TEST(IffReader, UnsupportedCompression) {
  Bytes cut = fx::iff_file("8SVX", {IffChunk("JUNK", fx::noise(120)), fx::vhdr_chunk(8000)});
  cut.resize(cut.size() - 5);  // the compression byte and the volume
  IffChunk short_vhdr = fx::vhdr_chunk(8000);
  short_vhdr.data.resize(12);
  const Bytes files[] = {
      fx::iff_file("8SVX", {fx::vhdr_chunk(8000, 2), fx::body_chunk(kSamples)}),
      fx::iff_file("8SVX", {fx::vhdr_chunk(8000, 0xFF), fx::body_chunk(kSamples)}),
      fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 8, 8000.0), fx::vhdr_chunk(8000, 1), fx::ssnd_chunk(kSamples)}),
      cut,
      // 20 bytes are read whatever the size says: here the compression byte is
      // the last byte of the next chunk's ID.
      fx::iff_file("8SVX", {short_vhdr, IffChunk("ZZZZ", kSamples), fx::body_chunk(kSamples)}),
  };
  for (const auto& file : files) {
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-v"}}) {
      Converted r = convert(file, args);
      EXPECT_EQ(r.run.status, 1);
      EXPECT_EQ(r.run.out, "Unsupported compression\n");
      EXPECT_EQ(r.run.err, "");
      EXPECT_FALSE(r.made_output);
    }
  }
  // With -r the rate is skipped, and the compression byte is still at 15.
  Converted r = convert(fx::iff_file("8SVX", {fx::vhdr_chunk(8000, 2), fx::body_chunk(kSamples)}), {"-r", "8000"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_FALSE(r.made_output);
}

// A walk that declines leaves its fields for the readers after it; with none
// of them taking the file, it is raw data from offset 0.
TEST(IffReader, DecliningWalks) {
  IffChunk comm22 = fx::comm_chunk(2, 1, 16, 44100.0);
  comm22.data.resize(22);
  struct Case {
    const char* name;
    Bytes file;
    std::string out;
    Bytes output;
  } cases[] = {
      {"no data chunk",
       fx::iff_file("AIFF", {fx::comm_chunk(2, 1, 16, 44100.0), IffChunk("JUNK", fx::noise(120))}),
       "8SVX/AIFF: data chunk not found\nFile type (null), speed 44100. Stereo detected. 16-bit.\n", {}},
      // The type stays: nothing after the size test clears it.
      {"COMM of size 22",
       fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(120)), comm22, fx::ssnd_chunk(kSamples)}),
       "AIFF: COMM chunk error\nFile type aiff, speed 11000.\n", {}},
      {"COMM of size 16",
       fx::iff_file("8SVX", {IffChunk("JUNK", fx::noise(120)), IffChunk("COMM", Bytes(16)), fx::body_chunk(kSamples)}),
       "AIFF: COMM chunk error\nFile type 8svx, speed 11000.\n", {}},
      {"a size that carries the walk past the end",
       fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(120), 0xFFFFFFFF), fx::ssnd_chunk(kSamples)}),
       "8SVX/AIFF: data chunk not found\nFile type (null), speed 11000.\n", {}},
      {"a size whose pad byte carries it past 4 GiB",
       fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(120), 0xFFFFFFFE), fx::ssnd_chunk(kSamples)}),
       "8SVX/AIFF: data chunk not found\nFile type (null), speed 11000.\n", {}},
      {"size 0x80000000",
       fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(120), 0x80000000), fx::ssnd_chunk(kSamples)}),
       "8SVX/AIFF: data chunk not found\nFile type (null), speed 11000.\n", {}},
      {"a text that runs past the end",
       fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(120)), IffChunk("ANNO", {'a', 'b'}, 5000)}),
       "ab\n8SVX/AIFF: data chunk not found\nFile type (null), speed 11000.\n", {}},
  };
  for (auto& c : cases) {
    Converted r = convert(c.file, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out, c.out) << c.name;
  }
  // What is converted: the whole file, read as the walk left the description.
  const Bytes& no_data = cases[0].file;
  EXPECT_EQ(convert(no_data, {}).output, fx::pcm_output(2, 44100, 16, swap_pairs(no_data)));
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    EXPECT_EQ(convert(cases[i].file, {}).output, fx::pcm_output(1, 11000, 8, signed_to_unsigned(cases[i].file)))
        << cases[i].name;
  }
}

TEST(IffReader, OtherFilesAreNotIff) {
  const Bytes ssnd_file = fx::iff_file("AIFF", {fx::comm_chunk(2, 60, 16, 44100.0), fx::ssnd_chunk(kSamples)});
  Bytes form_lower = ssnd_file;
  form_lower[0] = 'f';
  const Bytes files[] = {
      fx::iff_file("ILBM", {fx::comm_chunk(2, 60, 16, 44100.0), fx::ssnd_chunk(kSamples)}),
      fx::iff_file("8svx", {fx::vhdr_chunk(8000), fx::body_chunk(kSamples)}),
      form_lower,
  };
  for (const auto& file : files) {
    Converted r = convert(file, {"-v"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, "File type (null), speed 11000.\n");
    EXPECT_EQ(r.output, fx::pcm_output(1, 11000, 8, file));
  }
}

TEST(IffReader, WhatEachExitLeaves) {
  Bytes aiff = fx::iff_file("AIFF", {fx::comm_chunk(2, 60, 16, 44100.0), fx::ssnd_chunk(kSamples)});
  Probed p = probe_alone(sonvix::iff_format, aiff, {.verbose = 1});
  EXPECT_EQ(p.result, 1);
  EXPECT_STREQ(p.info.type_name, "aiff");
  EXPECT_EQ(p.info.encoding, fx::ENC_SIGNED);
  EXPECT_EQ(p.info.width, fx::WIDTH_16_BE);
  EXPECT_EQ(p.info.stereo, 1);
  EXPECT_EQ(p.info.rate, 44100);
  EXPECT_EQ(p.position, static_cast<long>(samples_at(aiff, kSamples.size())));

  // The walk ended at the end of the file.
  p = probe_alone(sonvix::iff_format, fx::iff_file("8SVX", {fx::vhdr_chunk(8363), IffChunk("ABCD", fx::noise(130))}), {.verbose = 1});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.info.type_name, nullptr);
  EXPECT_EQ(p.info.encoding, fx::ENC_SIGNED);
  EXPECT_EQ(p.info.rate, 8363);
  EXPECT_EQ(p.out, "8SVX/AIFF: data chunk not found\n");

  // A text read last is printed, and the walk goes on to the end.
  p = probe_alone(sonvix::iff_format, fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(130)), fx::text_chunk("NAME", "voice")}), {.verbose = 1});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.out, "voice\n8SVX/AIFF: data chunk not found\n");

  IffChunk comm = fx::comm_chunk(2, 1, 16, 44100.0);
  comm.size = 19;
  p = probe_alone(sonvix::iff_format, fx::iff_file("AIFF", {IffChunk("JUNK", fx::noise(130)), comm, fx::ssnd_chunk(kSamples)}), {.verbose = 1});
  EXPECT_EQ(p.result, 0);
  EXPECT_STREQ(p.info.type_name, "aiff");
  EXPECT_EQ(p.info.rate, 0);
  EXPECT_EQ(p.info.stereo, 0);
  EXPECT_EQ(p.out, "AIFF: COMM chunk error\n");

  // Declined before the walk: nothing read, nothing changed.
  const Bytes ilbm = fx::iff_file("ILBM", {fx::comm_chunk(2, 60, 16, 44100.0), fx::ssnd_chunk(kSamples)});
  p = probe_alone(sonvix::iff_format, ilbm, {.verbose = 1});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.info.encoding, fx::ENC_UNSIGNED);
  EXPECT_EQ(p.position, 0);
  EXPECT_EQ(p.out, "");
}

// Every truncation of a file with each kind of chunk, and every byte of its
// chunk headers and data set to values that matter: the walk always ends,
// and nothing is read outside `header` (checked by the sanitizer build).
TEST(IffReader, TruncatedAndMutatedFiles) {
  const std::vector<IffChunk> before_vhdr = {fx::text_chunk("ANNO", std::string(140, 'a')),
                                             IffChunk("JUNK", {1, 2, 3}), fx::comm_chunk(2, 1, 16, 8000.0),
                                             fx::text_chunk("NAME", "n")};
  std::vector<IffChunk> chunks = before_vhdr;
  chunks.push_back(fx::vhdr_chunk(8000));
  chunks.push_back(fx::ssnd_chunk(fx::noise(8)));
  const Bytes valid = fx::iff_file("AIFF", chunks);
  const std::size_t vhdr_at = fx::iff_file("AIFF", before_vhdr).size();
  const std::size_t ssnd_at = vhdr_at + 8 + 20;
  for (std::size_t n = 0; n <= valid.size(); ++n) {
    Probed p = probe_alone(sonvix::iff_format, Bytes(valid.begin(), valid.begin() + static_cast<long>(n)),
                           {.verbose = static_cast<std::uint16_t>(n & 1)});
    // Cut before the compression byte, the VHDR chunk ends the run.
    const bool no_compression_byte = n >= vhdr_at + 4 && n < vhdr_at + 8 + 16;
    EXPECT_EQ(p.exit_status, no_compression_byte ? 1 : 0) << n;
    EXPECT_EQ(p.result, n >= ssnd_at + 4 ? 1 : 0) << n;
  }
  for (std::size_t at = 12; at < ssnd_at + 16; ++at) {
    for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      Bytes b = valid;
      b[at] = v;
      Probed p = probe_alone(sonvix::iff_format, b, {.verbose = 1});
      EXPECT_TRUE(p.result == 0 || p.info.type_name != nullptr) << at << " " << int(v);
      EXPECT_TRUE(p.result == 0 || p.exit_status == 0) << at << " " << int(v);
    }
  }
}

namespace {

Bytes be_floats(const std::vector<double>& values, std::size_t bytes) {
  return fx::float_bytes(values, bytes, true);
}

// An AIFF-C file whose COMM says `compression`, as ffmpeg and sox write it.
Bytes aifc(std::uint16_t channels, std::uint16_t bits, const std::string& compression, const Bytes& samples,
           const std::string& name = "not compressed") {
  // Small files reach the 132 bytes every input must have with a chunk of their own.
  return fx::iff_file("AIFC", {fx::fver_chunk(), IffChunk("JUNK", fx::noise(100)),
                               fx::aifc_comm_chunk(channels, 1, bits, 8000.0, compression, name),
                               fx::ssnd_chunk(samples)});
}

}  // namespace

// Each compression type read, through the whole program: the report and
// the 16-bit (or 8-bit) samples.
TEST(IffReader, AifcCompressionTypes) {
  const Bytes s24 = fx::noise(240, 21), s32 = fx::noise(240, 22), s16 = fx::noise(240, 23);
  const Bytes floats = be_floats({0.25, -1.0, 1.5, -0.3}, 4), doubles = be_floats({0.25, -1.0, 1.5, -0.3}, 8);
  const Bytes float16 = fx::pcm16le({8192, -32768, 32767, -9830});
  const Bytes alaw = {0xD5, 0x55, 0xAA, 0x2A};
  const Bytes ulaw = fx::noise(120, 24);
  struct Case {
    const char* name;
    Bytes file;
    std::string report;
    std::uint16_t channels, bits;
    Bytes data;
  } cases[] = {
      {"NONE 16-bit", aifc(2, 16, "NONE", s16), " Stereo detected. 16-bit.", 2, 16, swap_pairs(s16)},
      {"twos 16-bit", aifc(1, 16, "twos", s16), " 16-bit.", 1, 16, swap_pairs(s16)},
      {"twos 8-bit", aifc(1, 8, "twos", s16), "", 1, 8, signed_to_unsigned(s16)},
      {"NONE 24-bit", aifc(2, 24, "NONE", s24), " Stereo detected. 24-bit.", 2, 16, top16(s24, 3, true)},
      {"NONE 32-bit", aifc(1, 32, "NONE", s32), " 32-bit.", 1, 16, top16(s32, 4, true)},
      {"sowt 16-bit", aifc(2, 16, "sowt", s16, ""), " Stereo detected. 16-bit.", 2, 16, s16},
      {"sowt 24-bit", aifc(1, 24, "sowt", s24, ""), " 24-bit.", 1, 16, top16(s24, 3, false)},
      {"in24", aifc(1, 24, "in24", s24), " 24-bit.", 1, 16, top16(s24, 3, true)},
      {"in32", aifc(1, 32, "in32", s32), " 32-bit.", 1, 16, top16(s32, 4, true)},
      {"fl32", aifc(1, 32, "fl32", floats, "32-bit float"), " Float.", 1, 16, float16},
      {"FL32", aifc(2, 32, "FL32", floats, "32-bit float"), " Stereo detected. Float.", 2, 16, float16},
      {"fl64", aifc(1, 64, "fl64", doubles, "64-bit float"), " Float.", 1, 16, float16},
      {"FL64", aifc(1, 64, "FL64", doubles), " Float.", 1, 16, float16},
      {"alaw", aifc(2, 16, "alaw", alaw, "aLaw 2:1"), " Stereo detected. A-law.", 2, 16,
       fx::pcm16le({8, -8, 32256, -32256})},
      {"ALAW", aifc(1, 8, "ALAW", alaw), " A-law.", 1, 16, fx::pcm16le({8, -8, 32256, -32256})},
      // One byte a sample, though the sample size says 16.
      {"ulaw", aifc(1, 16, "ulaw", ulaw, "uLaw 2:1"), "", 1, 16, fx::ulaw_expanded(ulaw)},
      {"ULAW", aifc(2, 8, "ULAW", ulaw), " Stereo detected.", 2, 16, fx::ulaw_expanded(ulaw)},
      {"raw", aifc(1, 8, "raw ", s16), "", 1, 8, s16},
      // AIFF itself: samples in the container's top bits.
      {"AIFF 32-bit", fx::iff_file("AIFF", {fx::comm_chunk(2, 1, 32, 8000.0), fx::ssnd_chunk(s32)}),
       " Stereo detected. 32-bit.", 2, 16, top16(s32, 4, true)},
      {"AIFF 12-bit", fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 12, 8000.0), fx::ssnd_chunk(s16)}), " 16-bit.",
       1, 16, swap_pairs(s16)},
      {"AIFF 20-bit", fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 20, 8000.0), fx::ssnd_chunk(s24)}), " 24-bit.",
       1, 16, top16(s24, 3, true)},
  };
  for (const auto& c : cases) {
    Converted r = convert(c.file, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.err, "") << c.name;
    // The floats hold 1.5, which is clipped.
    EXPECT_EQ(r.run.out, "File type aiff, speed 8000." + c.report + "\n" +
                             fx::narrowing_line(c.report, std::string(c.name).find("64") != std::string::npos ? 64 : 32) +
                             (c.report.find(" Float.") != std::string::npos ? "Clipped 1 sample beyond full scale.\n" : ""))
        << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(c.channels, 8000, c.bits, c.data)) << c.name;
  }
}

TEST(IffReader, WhatCannotBeReadIsRefused) {
  IffChunk comm18("COMM", fx::comm_chunk(1, 1, 16, 8000.0).data);
  struct Case {
    const char* name;
    Bytes file;
    std::string found;
  } cases[] = {
      {"ima4, three channels", aifc(3, 16, "ima4", kSamples, "IMA 4:1"), "an AIFF file of 3 channels; sonvix reads 1 or 2"},
      {"MAC3", aifc(1, 8, "MAC3", kSamples), "an AIFF-C file of compression type \"MAC3\" (MACE 3:1), which sonvix does not read"},
      {"MAC6", aifc(1, 8, "MAC6", kSamples), "an AIFF-C file of compression type \"MAC6\" (MACE 6:1), which sonvix does not read"},
      {"GSM", aifc(1, 16, "GSM ", kSamples), "an AIFF-C file of compression type \"GSM \" (GSM 6.10), which sonvix does not read"},
      {"unknown", aifc(1, 16, std::string("x\1\0y", 4), kSamples),
       "an AIFF-C file of compression type \"x??y\", which sonvix does not read"},
      {"AIFF-C COMM without a type", fx::iff_file("AIFC", {IffChunk("JUNK", fx::noise(100)), comm18, fx::ssnd_chunk(kSamples)}),
       "an AIFF-C COMM chunk of 18 bytes; expected at least 22"},
      {"three channels", fx::iff_file("AIFF", {fx::comm_chunk(3, 1, 16, 8000.0), fx::ssnd_chunk(kSamples)}),
       "an AIFF file of 3 channels; sonvix reads 1 or 2, and -k keeps them all"},
      {"no channels", aifc(0, 16, "NONE", kSamples), "an AIFF file of 0 channels; sonvix reads 1 or 2"},
      {"no bits", fx::iff_file("AIFF", {fx::comm_chunk(1, 1, 0, 8000.0), fx::ssnd_chunk(kSamples)}),
       "an AIFF file of 0-bit samples, which sonvix does not read"},
      {"40 bits", aifc(1, 40, "sowt", kSamples), "an AIFF file of 40-bit samples, which sonvix does not read"},
  };
  for (const auto& c : cases) {
    Converted r = convert(c.file, {});
    EXPECT_EQ(r.run.status, 1) << c.name;
    EXPECT_EQ(r.run.out, "") << c.name;
    EXPECT_EQ(r.run.err, "sonvix: in.bin: " + c.found + "\n") << c.name;
    EXPECT_FALSE(r.made_output) << c.name;
  }
  // Without a data chunk nothing is decoded, so nothing is refused.
  Converted r = convert(fx::iff_file("AIFC", {fx::aifc_comm_chunk(1, 1, 16, 8000.0, "ima4"), IffChunk("JUNK", fx::noise(120))}),
                        {"-v"});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.out, "8SVX/AIFF: data chunk not found\nFile type (null), speed 8000. 16-bit.\n");
}

// A stereo 8SVX BODY holds the left channel, then the right; Fibonacci-delta
// coding, VHDR compression 1, codes each half on its own. Both are read by
// the BODY's size: what follows it is not sound.
TEST(IffReader, SvxStereoAndFibonacciDelta) {
  const Bytes left = fx::noise(301, 31), right = fx::noise(301, 32);
  Bytes both = left;
  both.insert(both.end(), right.begin(), right.end());
  Bytes interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});

  std::vector<std::int8_t> tone_l, tone_r, dec_l, dec_r;
  for (int i = 0; i < 2000; ++i) {
    tone_l.push_back(static_cast<std::int8_t>(std::lround(90 * std::sin(i * 0.05))));
    tone_r.push_back(static_cast<std::int8_t>(std::lround(60 * std::sin(i * 0.11))));
  }
  const Bytes fib_l = fx::fibonacci_code(tone_l, &dec_l), fib_r = fx::fibonacci_code(tone_r, &dec_r);
  Bytes fib_both = fib_l;
  fib_both.insert(fib_both.end(), fib_r.begin(), fib_r.end());
  auto unsigned8 = [](const std::vector<std::int8_t>& s) {
    Bytes b;
    for (std::int8_t v : s) b.push_back(static_cast<std::uint8_t>(v) ^ 0x80);
    return b;
  };
  Bytes fib_interleaved;
  for (std::size_t i = 0; i < dec_l.size(); ++i) {
    fib_interleaved.insert(fib_interleaved.end(), {static_cast<std::uint8_t>(dec_l[i] ^ 0x80),
                                                   static_cast<std::uint8_t>(dec_r[i] ^ 0x80)});
  }
  const IffChunk after("ANNO", fx::noise(40, 33));
  struct Case {
    const char* name;
    Bytes file;
    std::string report;
    std::uint16_t channels;
    Bytes data;
  } cases[] = {
      {"stereo", fx::iff_file("8SVX", {fx::vhdr_chunk(8363), fx::chan_chunk(6), fx::body_chunk(both), after}),
       " Stereo detected.", 2, signed_to_unsigned(interleaved)},
      // An odd BODY: each half is half of it, the last byte is left.
      {"stereo, odd body", fx::iff_file("8SVX", {fx::vhdr_chunk(8363), fx::chan_chunk(6), fx::body_chunk(fx::tail(both, 1))}),
       " Stereo detected.", 2, [&] {
         Bytes odd = fx::tail(both, 1), out;
         for (std::size_t i = 0; i < 300; ++i) out.insert(out.end(), {odd[i], odd[300 + i]});
         return signed_to_unsigned(out);
       }()},
      // One channel is read as the file lays it out.
      {"one channel named", fx::iff_file("8SVX", {fx::vhdr_chunk(8363), fx::chan_chunk(4), fx::body_chunk(fx::tail(left, 1))}),
       "", 1, signed_to_unsigned(fx::tail(left, 1))},
      {"Fibonacci", fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 1), fx::body_chunk(fib_l), after}), "", 1, unsigned8(dec_l)},
      {"Fibonacci stereo", fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 1), fx::chan_chunk(6), fx::body_chunk(fib_both)}),
       " Stereo detected.", 2, fib_interleaved},
  };
  for (const auto& c : cases) {
    Converted r = convert(c.file, {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out, "File type 8svx, speed 8363." + c.report + "\n") << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(c.channels, 8363, 8, c.data)) << c.name;
  }
  ASSERT_EQ(dec_l.size(), 2 * (fib_l.size() - 2));

  // -m mixes the interleaved frames; a cut file gives the frames both halves hold.
  const Bytes stereo = cases[0].file;
  Converted mixed = convert(stereo, {"-m"});
  Bytes mix;
  for (std::size_t i = 0; i < left.size(); ++i) mix.push_back(static_cast<std::uint8_t>(((left[i] ^ 0x80) + (right[i] ^ 0x80)) >> 1));
  EXPECT_EQ(mixed.output, fx::pcm_output(1, 8363, 8, mix));
  const std::size_t body_at = stereo.size() - (8 + 40) - both.size();
  for (std::size_t keep : {301u + 10u, 301u + 300u, 2 * 301u}) {
    const Bytes cut(stereo.begin(), stereo.begin() + static_cast<long>(body_at + keep));
    const std::size_t frames = keep - 301;
    Converted r = convert(cut, {});
    EXPECT_EQ(r.run.status, 0) << keep;
    EXPECT_EQ(r.output, fx::pcm_output(2, 8363, 8, Bytes(cases[0].data.begin(), cases[0].data.begin() + 2 * static_cast<long>(frames))))
        << keep;
  }
  // Fibonacci-delta bodies of fewer than three bytes hold no sample.
  for (std::size_t n : {0u, 1u, 2u}) {
    Bytes tiny(fib_l.begin(), fib_l.begin() + static_cast<long>(n));
    Converted r = convert(fx::iff_file("8SVX", {IffChunk("JUNK", fx::noise(120)), fx::vhdr_chunk(8363, 1), fx::body_chunk(tiny)}));
    EXPECT_EQ(r.output, fx::pcm_output(1, 8363, 8, {})) << n;
  }
}

// A BODY read by its size, whatever the size says: the run ends with what
// both halves hold in the file, never more.
TEST(IffReader, BodySizesThatLie) {
  fx::TempDir d;
  for (bool fibonacci : {false, true}) {
    for (std::uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 301u, 100000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      IffChunk body = fx::body_chunk(fx::noise(300, 91));
      body.size = size;
      const Bytes file = fx::iff_file("8SVX", {fx::vhdr_chunk(8000, fibonacci ? 1 : 0), fx::chan_chunk(6),
                                              IffChunk("JUNK", fx::noise(60)), body});
      const std::string in = d.write("in.8svx", file), out = d.file("out.wav");
      unlink(out.c_str());
      sonvix_result r;
      ASSERT_EQ(sonvix_convert(in.c_str(), out.c_str(), nullptr, {}, {}, &r), 0) << size;
      // Two channels of at most the 300 bytes there, twice that decoded.
      EXPECT_LE(r.data_bytes, fibonacci ? 2 * 300u : 300u) << size;
    }
  }
}
