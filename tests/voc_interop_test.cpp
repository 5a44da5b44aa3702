// Creative Voice Files written by sox: converted here to the samples, rate
// and channels that sox itself reads from them.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/harness.h"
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
