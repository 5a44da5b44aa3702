// Microsoft ADPCM against independent peers: sox, ffmpeg and libsndfile's
// sndfile-convert read what -a writes, and the program decodes what they write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"

using fx::Bytes;

namespace {

// Each noise byte is centred on 128 and scaled to at most amp: with amp 3000, byte 0 adds -3000
// and byte 255 adds 127 * 3000 / 128 = 2976. The sum is cast, not clamped, so the base signal's
// peak plus amp has to stay within 16 bits. Noise shorter than the signal starts over; it must not
// be empty.
std::vector<std::int16_t> mix(std::vector<std::int16_t> a, const Bytes& noise, int amp) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::int16_t>(a[i] + (noise[i % noise.size()] - 128) * amp / 128);
  }
  return a;
}

struct Signal {
  const char* name;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  Bytes pcm;
};

std::vector<Signal> signals() {
  std::vector<std::int16_t> square;
  // Half periods of 23 samples: 0 to 22 are -32768, 23 to 45 are 32767. The jumps between them are
  // the largest that 16 bits allow.
  for (int i = 0; i < 30000; ++i) square.push_back(i / 23 % 2 ? 32767 : -32768);
  const Bytes hiss = fx::noise(70001, 51);
  return {
      {"speech-like mono 11025", 1, 11025, 16,
       fx::pcm16le(mix(fx::sine(40000, 310, 11025, 12000), hiss, 3000))},
      {"music-like stereo 22050", 2, 22050, 16,
       fx::pcm16le(mix(fx::sine(30001, 523, 22050, 16000, 2), hiss, 6000))},
      {"noise stereo 44100", 2, 44100, 16, fx::pcm16le(mix(std::vector<std::int16_t>(80000), hiss, 20000))},
      {"8-bit mono 8000", 1, 8000, 8, fx::noise(20000, 52)},
      {"8-bit stereo 16000", 2, 16000, 8, fx::noise(30000, 53)},
      {"full-scale square mono 22050", 1, 22050, 16, fx::pcm16le(square)},
  };
}

// The command must leave its samples in peer.raw inside d. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value, so after a failure the read still happens and
// the caller compares whatever it yields.
Bytes run_peer(const fx::TempDir& d, const std::string& command) {
  auto r = fx::run_shell(command, d.path());
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  // Read without complaint: nothing on the error stream at error level.
  EXPECT_EQ(r.err, "") << command;
  return fx::read_file(d.file("peer.raw"));
}

// The peers write headerless signed 16-bit samples, the form fx::samples16 takes. -V1 and -v error
// hold back messages below error level; without them a mere warning could break run_peer's check
// for an empty error stream.
const char* kSox = "sox -V1 a.wav -t raw -e signed -b 16 -L peer.raw";
const char* kFfmpeg = "ffmpeg -nostdin -v error -i a.wav -f s16le peer.raw";
const char* kSndfile = "sndfile-convert -pcm16 a.wav peer.raw";

}  // namespace

// sox and ffmpeg keep a delta that grows past 16 bits (ffmpeg caps it),
// where we and libsndfile keep its low 16 bits: a block with a delta of 11000
// and code -8 shows it. In the blocks around it all four agree.
TEST(AdpcmInterop, DeltaCut) {
  // The width of 0 plays no part: building the ADPCM format reads the tag, channels and rate.
  const auto pcm = sonvix::WaveFormat::pcm(1, 8000, 0);
  sonvix::AdpcmFormat fmt;
  sonvix::adpcm_build_format(pcm, fmt);
  const auto rec = fmt.to_bytes();
  Bytes quiet = fx::adpcm_code(1, 8000, 16, fx::pcm16le(fx::sine(500, 300, 8000, 3000))).blocks;
  // Pair 0 predicts the previous sample. From 0, code -8 gives -8 * 11000, clamped to -32768, and
  // the delta becomes 768 * 11000 / 256 = 33000. Cut to 16 bits that is negative and is raised to
  // the minimum of 16; kept whole, the next code 7 adds 7 * 33000 and the sample clamps to 32767.
  Bytes cut = fx::adpcm_block({0}, {11000}, {0}, {0}, {0x87, 0x77, 0x11});
  cut.resize(256, 0x11);
  Bytes blocks = quiet;
  blocks.insert(blocks.end(), cut.begin(), cut.end());
  // Each block restarts from its own header, so the block after the cut one shows that the
  // disagreement does not spread.
  blocks.insert(blocks.end(), quiet.begin(), quiet.end());

  fx::TempDir d;
  d.write("a.wav", fx::adpcm_wav(Bytes(rec.begin(), rec.end()), blocks));
  ASSERT_EQ(fx::run_sonvix({"a.wav", "ours.wav"}, d.path()).status, 0);
  const auto ours = fx::samples16(fx::wav_parts(fx::read_file(d.file("ours.wav"))).data);
  ASSERT_EQ(ours.size(), 1500u);
  // Samples 500 and 501 are the middle block's two header samples, so 502 takes code -8 and 503
  // takes code 7.
  EXPECT_EQ(ours[502], -32768);
  EXPECT_EQ(ours[503], -32768 + 7 * 16);  // the delta fell back to 16
  struct Case {
    const char* tool;
    const char* command;
    bool cuts;
  } cases[] = {{"sndfile-convert", kSndfile, true}, {"sox", kSox, false}, {"ffmpeg", kFfmpeg, false}};
  for (const auto& c : cases) {
    if (!fx::have_tool(c.tool)) {
      std::cout << "skipped: " << c.tool << " not installed\n";
      continue;
    }
    // The tools share one directory, so a leftover peer.raw would pass for the output of a tool
    // that wrote nothing.
    unlink(d.file("peer.raw").c_str());
    const auto got = fx::samples16(run_peer(d, c.command));
    ASSERT_EQ(got.size(), ours.size()) << c.tool;
    EXPECT_EQ(std::equal(got.begin(), got.begin() + 500, ours.begin()), true) << c.tool;
    EXPECT_EQ(std::equal(got.begin() + 1000, got.end(), ours.begin() + 1000), true) << c.tool;
    EXPECT_EQ(got[503], c.cuts ? ours[503] : 32767) << c.tool;
  }
}

TEST(AdpcmInterop, SoxDecodesOurStreamExactly) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  for (const Signal& s : signals()) {
    fx::TempDir d;
    d.write("in.wav", fx::pcm_wav(s.channels, s.rate, s.bits, s.pcm));
    ASSERT_EQ(fx::run_sonvix({"-a", "in.wav", "a.wav"}, d.path()).status, 0);
    // The program's file and this in-process coding are two runs over the same PCM. Equality
    // therefore checks the peer's decoding and also that -a writes what the codec produces, the
    // short final block included.
    fx::AdpcmCoded coded = fx::adpcm_code(s.channels, s.rate, s.bits, s.pcm);
    EXPECT_EQ(fx::samples16(run_peer(d, kSox)), coded.decoded) << s.name;
  }
}

TEST(AdpcmInterop, SndfileDecodesOurFullBlocks) {
  if (!fx::have_tool("sndfile-convert")) GTEST_SKIP() << "sndfile-convert not installed";
  for (const Signal& s : signals()) {
    fx::TempDir d;
    d.write("in.wav", fx::pcm_wav(s.channels, s.rate, s.bits, s.pcm));
    ASSERT_EQ(fx::run_sonvix({"-a", "in.wav", "a.wav"}, d.path()).status, 0);
    fx::AdpcmCoded coded = fx::adpcm_code(s.channels, s.rate, s.bits, s.pcm);
    // libsndfile leaves out a final block shorter than wSamplesPerBlock, so
    // only the full blocks are compared.
    const std::size_t align = coded.fmt[12] | (coded.fmt[13] << 8);
    const std::size_t spb = coded.fmt[18] | (coded.fmt[19] << 8);
    // The division comes first so that it drops the short block. The stereo noise has 40000 frames
    // in blocks of 2036, so 19 full blocks give 19 * 2036 * 2 = 77368 samples to compare.
    const std::size_t full = coded.blocks.size() / align * spb * s.channels;
    std::vector<std::int16_t> want(coded.decoded.begin(), coded.decoded.begin() + static_cast<long>(full));
    EXPECT_EQ(fx::samples16(run_peer(d, kSndfile)), want) << s.name;
  }
}

TEST(AdpcmInterop, FfmpegReadsOurStream) {
  if (!fx::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  for (const Signal& s : signals()) {
    fx::TempDir d;
    d.write("in.wav", fx::pcm_wav(s.channels, s.rate, s.bits, s.pcm));
    ASSERT_EQ(fx::run_sonvix({"-a", "in.wav", "a.wav"}, d.path()).status, 0);
    fx::AdpcmCoded coded = fx::adpcm_code(s.channels, s.rate, s.bits, s.pcm);
    const std::vector<std::int16_t> got = fx::samples16(run_peer(d, kFfmpeg));
    ASSERT_EQ(got.size(), coded.decoded.size()) << s.name;
    // ffmpeg divides the prediction sum with truncation toward zero where we
    // shift (flooring), so pairs 3 to 6 may differ by the rounding. Pairs 0
    // (256, 0), 1 (512, -256) and 2 (0, 0) make every sum a multiple of 256,
    // so channels of blocks coded with them must agree sample for sample
    // (none of these streams takes a delta past 16 bits; DeltaCut below).
    const std::size_t align = coded.fmt[12] | (coded.fmt[13] << 8);
    const std::size_t spb = coded.fmt[18] | (coded.fmt[19] << 8);
    const std::size_t frames = coded.decoded.size() / s.channels;
    int compared = 0;
    // The condition admits a short final block; the min in the frame loop then stops at the last
    // decoded frame.
    for (std::size_t b = 0; b * align < coded.blocks.size(); ++b) {
      for (std::size_t c = 0; c < s.channels; ++c) {
        // A block opens with one predictor byte per channel, so one channel can be skipped while
        // the other is still compared.
        if (coded.blocks[b * align + c] > 2) continue;
        for (std::size_t f = b * spb; f < std::min(frames, (b + 1) * spb); ++f) {
          ASSERT_EQ(got[f * s.channels + c], coded.decoded[f * s.channels + c])
              << s.name << " block " << b << " channel " << c << " frame " << f;
        }
        ++compared;
      }
    }
    // Without this, a stream coded entirely with pairs 3 to 6 would pass with nothing compared.
    EXPECT_GT(compared, 0) << s.name;
  }
}

TEST(AdpcmInterop, WeDecodeWhatPeersWrite) {
  struct Writer {
    std::string tool;
    std::string encode;  // in.wav -> peer.wav
    std::string decode;  // peer.wav -> peer.raw
  } writers[] = {
      {"sox", "sox -V1 in.wav -e ms-adpcm peer.wav", "sox -V1 peer.wav -t raw -e signed -b 16 -L peer.raw"},
      {"ffmpeg", "ffmpeg -nostdin -v error -i in.wav -c:a adpcm_ms peer.wav",
       "ffmpeg -nostdin -v error -i peer.wav -f s16le peer.raw"},
      {"sndfile-convert", "sndfile-convert -ms-adpcm in.wav peer.wav", "sndfile-convert -pcm16 peer.wav peer.raw"},
  };
  const Bytes hiss = fx::noise(70001, 61);
  struct Input {
    std::uint16_t channels;
    std::uint32_t rate;
    Bytes pcm;
  } inputs[] = {
      {1, 11025, fx::pcm16le(mix(fx::sine(30000, 440, 11025, 14000), hiss, 2000))},
      {2, 22050, fx::pcm16le(mix(fx::sine(25000, 1000, 22050, 20000, 2), hiss, 5000))},
      {1, 44100, fx::pcm16le(mix(fx::sine(50000, 200, 44100, 30000), hiss, 1000))},
  };
  for (const Writer& w : writers) {
    if (!fx::have_tool(w.tool)) {
      std::cout << "skipped: " << w.tool << " not installed\n";
      continue;
    }
    for (const Input& in : inputs) {
      fx::TempDir d;
      d.write("in.wav", fx::pcm_wav(in.channels, in.rate, 16, in.pcm));
      // The order matters: the decode command reads the peer.wav that the encode command makes.
      for (const auto& cmd : {w.encode, w.decode}) {
        auto r = fx::run_shell(cmd, d.path());
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
      }
      const Bytes peer_wav = fx::read_file(d.file("peer.wav"));
      // Tag 2 is Microsoft ADPCM. Had the tool written plain PCM, the comparison below could hold
      // without a block being decoded.
      ASSERT_EQ(fx::wav_parts(peer_wav).fmt.at(0), 2) << w.tool;
      auto r = fx::run_sonvix({"peer.wav", "ours.wav"}, d.path());
      EXPECT_EQ(r.status, 0) << w.tool;
      EXPECT_EQ(r.err, "") << w.tool;
      // The tool's own decoding is the reference, and the whole file is compared, header as well
      // as samples.
      EXPECT_EQ(fx::read_file(d.file("ours.wav")),
                fx::pcm_output(in.channels, in.rate, 16, fx::read_file(d.file("peer.raw"))))
          << w.tool << " " << in.channels << " " << in.rate;
    }
  }
}
