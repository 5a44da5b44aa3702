// The fact chunk of -a output: the number of sample frames the ADPCM blocks
// hold, checked against our own decoder and, where it counts the same
// frames, against sndfile-info.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/harness.h"
#include "fixtures/wav.h"

using fx::Bytes;

namespace {

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The "Frames" line of sndfile-info's summary, or -1.
long sndfile_frames(const fx::TempDir& d, const std::string& file) {
  const auto r = fx::run_shell("sndfile-info '" + file + "'", d.path());
  const auto at = r.out.find("\nFrames");
  if (at == std::string::npos) return -1;
  return std::stol(r.out.substr(r.out.find(':', at) + 1));
}

}  // namespace

TEST(AdpcmFact, CountsTheFramesOfEveryBlock) {
  // At 11025 Hz a block holds 500 frames, one or two channels. A short last
  // block holds its header's two frames (a lone frame gets a silent second)
  // and a frame a code; with one channel a last code without a partner in
  // its byte is not written.
  struct Case {
    std::uint16_t channels, bits;
    std::size_t frames;
    std::uint32_t fact;
  } cases[] = {
      {1, 16, 0, 0},       {1, 16, 1500, 1500}, {1, 16, 1801, 1800}, {1, 8, 1802, 1802},
      {1, 8, 1501, 1502},  {2, 16, 1000, 1000}, {2, 16, 1301, 1301}, {2, 8, 1001, 1002},
      {2, 8, 1500, 1500},
  };
  const bool sndfile = fx::have_tool("sndfile-info");
  if (!sndfile) std::cout << "sndfile-info not installed: compared with our decoder only\n";
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.channels) + " channels, " + std::to_string(c.bits) +
                             " bits, " + std::to_string(c.frames) + " frames";
    fx::TempDir d;
    // A filler chunk makes the empty input long enough to be read.
    d.write("in.wav", fx::pcm_wav(c.channels, 11025, c.bits, fx::noise(c.frames * c.channels * c.bits / 8, 9),
                                  {{"JUNK", Bytes(100), std::nullopt, true}}));
    ASSERT_EQ(fx::run_sonvix({"in.wav", "a.wav", "-a"}, d.path()).status, 0) << name;
    const Bytes adpcm = fx::read_file(d.file("a.wav"));
    ASSERT_GE(adpcm.size(), 90u) << name;
    EXPECT_EQ(u32_at(adpcm, 78), c.fact) << name;
    if (c.frames == 0) {
      EXPECT_EQ(adpcm.size(), 90u) << name;  // too short to read back
      continue;
    }

    ASSERT_EQ(fx::run_sonvix({"a.wav", "back.wav"}, d.path()).status, 0) << name;
    const auto back = fx::read_wave(fx::read_file(d.file("back.wav")));
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->data.size() / (2u * c.channels), u32_at(adpcm, 78)) << name << ": our decoder";
    // libsndfile leaves a short last block out of its count.
    if (sndfile && c.frames % 500 == 0) {
      EXPECT_EQ(sndfile_frames(d, "a.wav"), static_cast<long>(u32_at(adpcm, 78))) << name << ": sndfile-info";
    }
  }
}
