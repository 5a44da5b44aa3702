// NIST SPHERE files: those sox writes convert to sox's own decoding, and
// what the reader does not read is refused by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/harness.h"

using fx::Bytes;

namespace {

// A SPHERE file of 1024 header bytes with these field lines, then `samples`.
Bytes sph_file(const std::vector<std::string>& fields, const Bytes& samples, const char* size = "   1024") {
  std::string head = std::string("NIST_1A\n") + size + "\n";
  for (const auto& f : fields) head += f + "\n";
  head += "end_head\n";
  Bytes b(head.begin(), head.end());
  b.resize(1024, ' ');
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// The samples of a WAVE file as 32-bit values, most significant bits kept.
std::vector<std::int32_t> top_bits(const Bytes& s32le) {
  std::vector<std::int32_t> v(s32le.size() / 4);
  std::memcpy(v.data(), s32le.data(), v.size() * 4);
  return v;
}

}  // namespace

// sox's files in each form it writes: the output's samples are the top bits
// of sox's full-precision decoding, the rate and channels as sox gives them.
TEST(Sphere, FilesWrittenBySox) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  struct Case {
    const char* args;
    int bits;  // of the output
  } cases[] = {
      {"-r 16000 -c 1 -b 16", 16},       {"-B -r 22050 -c 2 -b 16", 16}, {"-r 8000 -c 1 -b 8", 8},
      {"-r 8000 -c 2 -e u-law", 16},     {"-r 44100 -c 2 -b 24", 16},    {"-B -r 11025 -c 1 -b 32", 16},
  };
  for (const auto& c : cases) {
    fx::TempDir d;
    const std::string write = std::string("sox -n ") + c.args + " in.sph synth 0.2 sine 440 gain -3";
    ASSERT_EQ(fx::run_shell(write, d.path()).status, 0) << c.args;
    ASSERT_EQ(fx::run_shell("sox -D in.sph -t raw -e signed -b 32 -L ref.raw", d.path()).status, 0);
    const auto r = fx::run_sonvix({"in.sph", "out.wav", "-v"}, d.path());
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_NE(r.out.find("File type sph, speed "), std::string::npos) << r.out;
    ASSERT_EQ(fx::run_shell("sox -D out.wav -t raw -e signed -b 32 -L got.raw", d.path()).status, 0);
    const auto ref = top_bits(fx::read_file(d.file("ref.raw")));
    const auto got = top_bits(fx::read_file(d.file("got.raw")));
    ASSERT_EQ(got.size(), ref.size()) << c.args;
    const int shift = 32 - c.bits;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(got[i] >> shift, ref[i] >> shift) << c.args << " sample " << i;
    }
    const auto sox_rate = fx::run_shell("sox --i -r in.sph", d.path()).out;
    const auto our_rate = fx::run_shell("sox --i -r out.wav", d.path()).out;
    EXPECT_EQ(our_rate, sox_rate) << c.args;
  }
}

// What the reader does not read, named; a header it cannot size is malformed.
TEST(Sphere, RefusalsNameWhatWasFound) {
  const Bytes pcm(400, 0x11);
  struct Case {
    const char* name;
    Bytes file;
    std::string err;
  } cases[] = {
      {"shorten", sph_file({"sample_coding -s26 pcm,embedded-shorten-v2.00", "channel_count -i 1"}, pcm),
       "a NIST SPHERE file of sample_coding \"pcm,embedded-shorten-v2.00\", which sonvix does not read"},
      {"three channels", sph_file({"channel_count -i 3", "sample_n_bytes -i 2"}, pcm),
       "a NIST SPHERE file of 3 channels; sonvix reads 1 or 2, and -k keeps them all"},
      {"eight-byte samples", sph_file({"sample_n_bytes -i 8"}, pcm),
       "a NIST SPHERE file of 8-byte samples, which sonvix does not read"},
      {"no header size", sph_file({"sample_n_bytes -i 2"}, pcm, "       "), "a NIST SPHERE header of no size"},
  };
  for (const auto& c : cases) {
    const fx::Converted r = fx::convert(c.file, {}, "in.sph");
    EXPECT_EQ(r.run.status, 1) << c.name;
    EXPECT_EQ(r.run.err, "sonvix: in.sph: " + c.err + "\n") << c.name;
    EXPECT_FALSE(r.made_output) << c.name;
  }
}

// The fields the header leaves out have their defaults (16-bit, little-endian,
// pcm, one channel); the header's size, not its end, says where the samples
// start; cut and damaged headers refuse or convert, and never crash.
TEST(Sphere, DefaultsAndDamagedHeaders) {
  const Bytes s16 = {0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00};
  const Bytes file = sph_file({"sample_rate -i 8000"}, s16);
  const fx::Converted r = fx::convert(file, {});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.output, fx::pcm_output(1, 8000, 16, s16));
  for (std::size_t n = 132; n < file.size(); n += 37) {
    const fx::Converted cut = fx::convert(Bytes(file.begin(), file.begin() + static_cast<long>(n)), {});
    EXPECT_TRUE(cut.run.status == 0 || cut.run.status == 1) << n;
  }
  for (std::size_t at = 8; at < 60; ++at) {
    Bytes bad = file;
    bad[at] = static_cast<std::uint8_t>(at * 37);
    const fx::Converted b = fx::convert(bad, {});
    EXPECT_TRUE(b.run.status == 0 || b.run.status == 1) << at;
  }
}
