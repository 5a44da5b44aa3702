// sndt and sndr files written by sox: converted here to the samples and rate
// that sox itself reads from them.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/harness.h"

using fx::Bytes;

namespace {

std::string sh(const std::string& cmd, const fx::TempDir& d) {
  auto r = fx::run_shell(cmd, d.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

}  // namespace

TEST(SmallInterop, SoxSndtAndSndrConvertToWhatSoxReads) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  struct Case {
    const char* format;
    unsigned rate;
  } cases[] = {{"sndt", 8000}, {"sndt", 11025}, {"sndt", 22050}, {"sndt", 44100},
               {"sndr", 4000}, {"sndr", 11025}, {"sndr", 22050}, {"sndr", 25000}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.format) + " " + std::to_string(c.rate);
    const std::string in = std::string("in.") + c.format;
    fx::TempDir d;
    sh("sox -n -r " + std::to_string(c.rate) +
           " -c 1 -b 8 -e unsigned src.wav synth 0.3 sine 440 && " + "sox src.wav -t " + c.format +
           " " + in,
       d);
    sh(std::string("sox -t ") + c.format + " " + in + " -t raw -e unsigned -b 8 ref.raw", d);
    const unsigned sox_rate = static_cast<unsigned>(std::stoul(sh("sox --i -r " + in, d)));
    ASSERT_EQ(sox_rate, c.rate) << name;

    auto r = fx::run_sonvix({"-v", in, "out.wav"}, d.path());
    ASSERT_EQ(r.status, 0) << name << r.err;
    // sndt files carry a text line of their own before the report.
    const std::string report =
        "File type " + std::string(c.format) + ", speed " + std::to_string(c.rate) + ".\n";
    ASSERT_GE(r.out.size(), report.size()) << name;
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << name;
    EXPECT_EQ(fx::read_file(d.file("out.wav")),
              fx::pcm_output(1, sox_rate, 8, fx::read_file(d.file("ref.raw"))))
        << name;
  }
}
