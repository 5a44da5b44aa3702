// The forms beyond the first set, written by sox and ffmpeg: each file is
// converted here and compared, sample for sample, with the writing side's
// own decoding of it (sox's, but for the AIFF-C A-law and mu-law files sox
// cannot read, which ffmpeg decodes). Mono and stereo, two rates each, with
// and without -8.
//
// sox decodes to 32 bits: the 16 bits kept here are its top 16, the 8 bits
// of -8 its top 8. Float is held to the rounding rule, within one step, on
// sox's 64-bit float decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/harness.h"
#include "fixtures/wav.h"

using fx::Bytes;

namespace {

enum class Compare { linear, floating, eight };

struct Row {
  const char* tool;  // the writer
  std::string write;  // src.wav -> the peer file
  const char* file;
  Compare compare;
  const char* report;  // the report's tail after the rate and the channels
  bool ffmpeg_decodes = false;
};

struct Layout {
  int channels;
  unsigned rate;
};

const Layout kLayouts[] = {{1, 8000}, {1, 44100}, {2, 11025}, {2, 48000}};

std::vector<std::int64_t> ints(const Bytes& b, std::size_t bytes) {
  std::vector<std::int64_t> v;
  for (std::size_t i = 0; i + bytes <= b.size(); i += bytes) {
    std::uint64_t u = 0;
    for (std::size_t k = 0; k < bytes; ++k) u |= std::uint64_t{b[i + k]} << (8 * k);
    v.push_back(bytes == 4 ? static_cast<std::int32_t>(u) : static_cast<std::int64_t>(u));
  }
  return v;
}

std::vector<double> doubles(const Bytes& b) {
  std::vector<double> v(b.size() / 8);
  std::memcpy(v.data(), b.data(), v.size() * 8);
  return v;
}

// The rounding rule: nearest, halves away from zero, clipped.
long rounded(double x) {
  const double s = x * 32768;
  if (s != s) return 0;
  return std::lround(std::fmax(-32768.0, std::fmin(32767.0, s)));
}

std::string sh(const std::string& cmd, const fx::TempDir& d) {
  auto r = fx::run_shell(cmd, d.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (!fx::have_tool(row.tool) || !fx::have_tool("sox") || (row.ffmpeg_decodes && !fx::have_tool("ffmpeg"))) {
      GTEST_SKIP() << "sox or ffmpeg not installed";
    }
    for (const Layout& l : kLayouts) {
      const std::string what = row.write + " (" + std::to_string(l.channels) + " ch, " + std::to_string(l.rate) + ")";
      fx::TempDir d;
      sh("sox -D -n -r " + std::to_string(l.rate) + " -c " + std::to_string(l.channels) +
             " -e floating-point -b 32 src.wav synth 0.7 sine 440 sine 660 gain -0.5",
         d);
      sh(row.write, d);
      const std::string peer = row.file;
      if (row.compare == Compare::eight) {
        sh("sox -D " + peer + " -t raw -e unsigned -b 8 ref.raw", d);
      } else if (row.ffmpeg_decodes) {
        sh("ffmpeg -nostdin -v error -i " + peer + (row.compare == Compare::floating ? " -f f64le" : " -f s32le") + " ref.raw", d);
      } else if (row.compare == Compare::linear) {
        sh("sox -D " + peer + " -t raw -e signed -b 32 -L ref.raw", d);
      } else {
        sh("sox -D " + peer + " -t raw -e floating-point -b 64 -L ref.raw", d);
      }
      const Bytes ref = fx::read_file(d.file("ref.raw"));
      ASSERT_FALSE(ref.empty()) << what;

      auto r = fx::run_sonvix({"-v", peer, "out.wav"}, d.path());
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      const std::string stereo = l.channels == 2 ? " Stereo detected." : "";
      EXPECT_NE(r.out.find(", speed "), std::string::npos) << what;
      // The writers' commands say a float's width as -b 64, f64 or fl64.
      const bool wide_float = row.write.find("-b 64") != std::string::npos || row.write.find("_f64") != std::string::npos ||
                              row.write.find("fl64") != std::string::npos;
      EXPECT_EQ(r.out.substr(r.out.find('.', r.out.find(", speed ")) + 1),
                stereo + row.report + "\n" + fx::narrowing_line(row.report, wide_float ? 64 : 32))
          << what;
      auto r8 = fx::run_sonvix({peer, "out8.wav", "-8"}, d.path());
      ASSERT_EQ(r8.status, 0) << what << "\n" << r8.err;
      const auto out = fx::read_wave(fx::read_file(d.file("out.wav")));
      const auto out8 = fx::read_wave(fx::read_file(d.file("out8.wav")));
      ASSERT_TRUE(out && out8) << what;
      EXPECT_EQ(out->channels, l.channels) << what;
      // An 8-bit stereo Creative Voice File keeps its rate in a time
      // constant, which neither side reads back exactly.
      const bool voc = std::string(row.file) == "peer.voc";
      if (!voc) {
        EXPECT_EQ(out->rate, l.rate) << what;
      }
      if (!row.ffmpeg_decodes && (!voc || row.compare != Compare::eight || l.channels == 1)) {
        const unsigned sox_rate = static_cast<unsigned>(std::stoul(sh("sox --i -r " + peer, d)));
        EXPECT_LE(std::abs(static_cast<long>(out->rate) - static_cast<long>(sox_rate)), 1) << what;
      }

      if (row.compare == Compare::eight) {
        EXPECT_EQ(out->bits, 8) << what;
        EXPECT_TRUE(out->data == ref) << what;
        EXPECT_TRUE(out8->data == ref) << what;
        continue;
      }
      EXPECT_EQ(out->bits, 16) << what;
      EXPECT_EQ(out8->bits, 8) << what;
      const std::vector<std::int16_t> got = fx::samples16(out->data);
      const Bytes& got8 = out8->data;
      std::vector<long> want;
      if (row.compare == Compare::linear) {
        for (std::int64_t v : ints(ref, 4)) want.push_back(v >> 16);
      } else {
        for (double v : doubles(ref)) want.push_back(rounded(v));
      }
      ASSERT_EQ(got.size(), want.size()) << what;
      ASSERT_EQ(got8.size(), want.size()) << what;
      const long tolerance = row.compare == Compare::floating ? 1 : 0;
      std::size_t off = 0, off8 = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::abs(got[i] - want[i]) > tolerance) ++off;
        // -8 keeps the high byte of the 16-bit sample, made unsigned.
        const long high = ((want[i] >> 8) & 0xFF) ^ 0x80;
        if (std::abs(static_cast<long>(got8[i]) - high) > tolerance) ++off8;
      }
      EXPECT_EQ(off, 0u) << what;
      EXPECT_EQ(off8, 0u) << what;
    }
  }
}

std::string sox_to(const std::string& args, const std::string& file) { return "sox -D src.wav " + args + " " + file; }
std::string ffmpeg_to(const std::string& codec, const std::string& file, const std::string& format = "") {
  return "ffmpeg -nostdin -v error -i src.wav -c:a " + codec + (format.empty() ? "" : " -f " + format) + " " + file;
}

}  // namespace

TEST(FormatsInterop, Wave) {
  check_rows({
      {"sox", sox_to("-e signed -b 24", "peer.wav"), "peer.wav", Compare::linear, " 24-bit."},
      {"sox", sox_to("-e signed -b 32", "peer.wav"), "peer.wav", Compare::linear, " 32-bit."},
      {"sox", sox_to("-e floating-point -b 32", "peer.wav"), "peer.wav", Compare::floating, " Float."},
      {"sox", sox_to("-e floating-point -b 64", "peer.wav"), "peer.wav", Compare::floating, " Float."},
      {"sox", sox_to("-e a-law", "peer.wav"), "peer.wav", Compare::linear, " A-law."},
      {"sox", sox_to("-e u-law", "peer.wav"), "peer.wav", Compare::linear, ""},
      // ffmpeg writes the wider forms in the extensible record.
      {"ffmpeg", ffmpeg_to("pcm_s24le", "peer.wav"), "peer.wav", Compare::linear, " 24-bit."},
      {"ffmpeg", ffmpeg_to("pcm_s32le", "peer.wav"), "peer.wav", Compare::linear, " 32-bit."},
      {"ffmpeg", ffmpeg_to("pcm_f32le", "peer.wav"), "peer.wav", Compare::floating, " Float."},
      {"ffmpeg", ffmpeg_to("pcm_f64le", "peer.wav"), "peer.wav", Compare::floating, " Float."},
      {"ffmpeg", ffmpeg_to("pcm_alaw", "peer.wav"), "peer.wav", Compare::linear, " A-law."},
      {"ffmpeg", ffmpeg_to("pcm_mulaw", "peer.wav"), "peer.wav", Compare::linear, ""},
  });
}

// The 64-bit forms of WAVE, as ffmpeg (-rf64 always, -f w64), sox (w64)
// and libsndfile (rf64, w64) write them, decoded by sox; float Wave64 by
// ffmpeg, whose decoding is the stored values: sox reads such files through
// libsndfile, which takes ffmpeg's extensible record for 32-bit integers and
// gives libsndfile's own files other values than they hold.
TEST(FormatsInterop, Rf64AndWave64) {
  const auto rf64 = [](const std::string& codec) {
    return "ffmpeg -nostdin -v error -i src.wav -c:a " + codec + " -rf64 always peer.wav";
  };
  check_rows({
      {"ffmpeg", rf64("pcm_u8"), "peer.wav", Compare::eight, ""},
      {"ffmpeg", rf64("pcm_s16le"), "peer.wav", Compare::linear, " 16-bit."},
      {"ffmpeg", rf64("pcm_s24le"), "peer.wav", Compare::linear, " 24-bit."},
      {"ffmpeg", rf64("pcm_f32le"), "peer.wav", Compare::floating, " Float."},
      {"ffmpeg", rf64("pcm_alaw"), "peer.wav", Compare::linear, " A-law."},
      {"ffmpeg", rf64("pcm_mulaw"), "peer.wav", Compare::linear, ""},
      {"ffmpeg", ffmpeg_to("pcm_u8", "peer.w64", "w64"), "peer.w64", Compare::eight, ""},
      {"ffmpeg", ffmpeg_to("pcm_s16le", "peer.w64", "w64"), "peer.w64", Compare::linear, " 16-bit."},
      {"ffmpeg", ffmpeg_to("pcm_s32le", "peer.w64", "w64"), "peer.w64", Compare::linear, " 32-bit."},
      {"ffmpeg", ffmpeg_to("pcm_f32le", "peer.w64", "w64"), "peer.w64", Compare::floating, " Float.", true},
      {"sox", sox_to("-e signed -b 24", "peer.w64"), "peer.w64", Compare::linear, " 24-bit."},
      {"sox", sox_to("-e u-law", "peer.w64"), "peer.w64", Compare::linear, ""},
      {"sndfile-convert", "sndfile-convert -pcm16 src.wav peer.rf64", "peer.rf64", Compare::linear, " 16-bit."},
      {"sndfile-convert", "sndfile-convert -float32 src.wav peer.w64", "peer.w64", Compare::floating, " Float.", true},
  });
}

TEST(FormatsInterop, Au) {
  std::vector<Row> rows;
  // sox writes both byte orders; the samples follow the header's.
  for (const char* order : {"-B", "-L"}) {
    const std::string o = order;
    rows.push_back({"sox", sox_to(o + " -e signed -b 24", "peer.au"), "peer.au", Compare::linear, " 24-bit."});
    rows.push_back({"sox", sox_to(o + " -e signed -b 32", "peer.au"), "peer.au", Compare::linear, " 32-bit."});
    rows.push_back({"sox", sox_to(o + " -e floating-point -b 32", "peer.au"), "peer.au", Compare::floating, " Float."});
    rows.push_back({"sox", sox_to(o + " -e floating-point -b 64", "peer.au"), "peer.au", Compare::floating, " Float."});
    rows.push_back({"sox", sox_to(o + " -e a-law", "peer.au"), "peer.au", Compare::linear, " A-law."});
  }
  rows.push_back({"ffmpeg", ffmpeg_to("pcm_s24be", "peer.au"), "peer.au", Compare::linear, " 24-bit."});
  rows.push_back({"ffmpeg", ffmpeg_to("pcm_s32be", "peer.au"), "peer.au", Compare::linear, " 32-bit."});
  rows.push_back({"ffmpeg", ffmpeg_to("pcm_f32be", "peer.au"), "peer.au", Compare::floating, " Float."});
  rows.push_back({"ffmpeg", ffmpeg_to("pcm_f64be", "peer.au"), "peer.au", Compare::floating, " Float."});
  rows.push_back({"ffmpeg", ffmpeg_to("pcm_alaw", "peer.au"), "peer.au", Compare::linear, " A-law."});
  check_rows(rows);
}

TEST(FormatsInterop, AiffAndAifc) {
  check_rows({
      {"sox", sox_to("-e signed -b 24", "peer.aiff"), "peer.aiff", Compare::linear, " 24-bit."},
      {"sox", sox_to("-e signed -b 32", "peer.aiff"), "peer.aiff", Compare::linear, " 32-bit."},
      {"sox", sox_to("-e signed -b 16 -t aifc", "peer.aifc"), "peer.aifc", Compare::linear, " 16-bit."},
      {"sox", sox_to("-e signed -b 24 -t aifc", "peer.aifc"), "peer.aifc", Compare::linear, " 24-bit."},
      {"sox", sox_to("-e signed -b 32 -t aifc", "peer.aifc"), "peer.aifc", Compare::linear, " 32-bit."},
      {"sox", sox_to("-e floating-point -b 32 -t aifc", "peer.aifc"), "peer.aifc", Compare::floating, " Float."},
      {"sox", sox_to("-e floating-point -b 64 -t aifc", "peer.aifc"), "peer.aifc", Compare::floating, " Float."},
      // ffmpeg writes little-endian PCM, float and the companded forms as AIFF-C.
      {"ffmpeg", ffmpeg_to("pcm_s16le", "peer.aif", "aiff"), "peer.aif", Compare::linear, " 16-bit."},
      {"ffmpeg", ffmpeg_to("pcm_s24be", "peer.aif", "aiff"), "peer.aif", Compare::linear, " 24-bit."},
      {"ffmpeg", ffmpeg_to("pcm_s32be", "peer.aif", "aiff"), "peer.aif", Compare::linear, " 32-bit."},
      {"ffmpeg", ffmpeg_to("pcm_f32be", "peer.aif", "aiff"), "peer.aif", Compare::floating, " Float."},
      {"ffmpeg", ffmpeg_to("pcm_f64be", "peer.aif", "aiff"), "peer.aif", Compare::floating, " Float."},
      {"ffmpeg", ffmpeg_to("pcm_alaw", "peer.aif", "aiff"), "peer.aif", Compare::linear, " A-law.", true},
      {"ffmpeg", ffmpeg_to("pcm_mulaw", "peer.aif", "aiff"), "peer.aif", Compare::linear, "", true},
  });
}

TEST(FormatsInterop, SvxStereo) {
  check_rows({{"sox", sox_to("-b 8", "peer.8svx"), "peer.8svx", Compare::eight, ""}});
}

// ffmpeg writes a sound block and then a continuation block per packet: the
// block headers between them are no samples.
TEST(FormatsInterop, CreativeVoiceBlocks) {
  check_rows({
      {"ffmpeg", ffmpeg_to("pcm_u8", "peer.voc", "voc"), "peer.voc", Compare::eight, ""},
      {"ffmpeg", ffmpeg_to("pcm_s16le", "peer.voc", "voc"), "peer.voc", Compare::linear, " 16-bit."},
      {"ffmpeg", ffmpeg_to("pcm_alaw", "peer.voc", "voc"), "peer.voc", Compare::linear, " A-law."},
      {"ffmpeg", ffmpeg_to("pcm_mulaw", "peer.voc", "voc"), "peer.voc", Compare::linear, ""},
  });
}

// Files of formats no reader reads, as ffmpeg and sox write them: refused by
// their signature, nothing written. A codec this ffmpeg lacks skips its row.
TEST(FormatsInterop, ForeignFilesAreRefused) {
  if (!fx::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* file;
    const char* codec;
    const char* found;
  } cases[] = {
      {"x.flac", "flac", "a FLAC file"},
      {"x.ogg", "libvorbis", "an Ogg file"},
      {"x.opus", "libopus", "an Ogg file"},
      {"x.mp3", "libmp3lame", "an MP3 file (ID3 tag)"},
      {"x.m4a", "aac", "an MP4 (M4A) file"},
      {"x.mka", "pcm_s16le", "a Matroska (WebM) file"},
      {"x.webm", "libopus", "a Matroska (WebM) file"},
      {"x.wv", "wavpack", "a WavPack file"},
      {"x.caf", "pcm_s16le", "a Core Audio (CAF) file"},
      {"x.wma", "wmav2", "an ASF (WMA) file"},
      {"x.avi", "pcm_s16le", "a RIFF file of form \"AVI \""},
  };
  bool made_any = false;
  for (const auto& c : cases) {
    fx::TempDir d;
    auto made = fx::run_shell(std::string("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5:r=22050 -c:a ") + c.codec +
                                  " " + c.file,
                              d.path());
    if (made.status != 0) continue;
    auto r = fx::run_sonvix({c.file, "out.wav"}, d.path());
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, std::string("sonvix: ") + c.file + ": " + c.found + ", which sonvix does not read\n") << c.file;
    EXPECT_FALSE(fx::file_exists(d.file("out.wav"))) << c.file;
    made_any = true;
  }
  if (!made_any) GTEST_SKIP() << "this ffmpeg writes none of these files";
  if (fx::have_tool("sox")) {
    fx::TempDir d;
    sh("sox -n -r 8000 x.flac synth 0.2 sine 440", d);
    EXPECT_EQ(fx::run_sonvix({"x.flac", "out.wav"}, d.path()).err,
              "sonvix: x.flac: a FLAC file, which sonvix does not read\n");
  }
}
