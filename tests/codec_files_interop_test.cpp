// Whole conversions of IMA ADPCM WAVE, AIFF-C ima4 and GSM WAVE files that
// sox and ffmpeg wrote: sonvix's output holds the samples the writer's own
// decoding gives (sox for the WAVE files, ffmpeg for ima4, as
// docs/design.md says why), and with -8, -m or -a it is, byte for byte, what
// sonvix makes of a PCM file of those samples. The reading handle gives the
// same frames. Damaged copies of each file never crash either.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/codecs.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"
#include "sonvix/sonvix.h"

using fx::Bytes;

namespace {

struct Writer {
  const char* name;
  std::vector<const char*> tools;  // what writing and decoding need
  const char* encode;              // in.wav to the coded file
  const char* coded;               // its name
  const char* decode;              // the coded file to peer.raw, s16le
  const char* encoder;             // an ffmpeg encoder that must be built in, or nullptr
  std::uint16_t encoding;          // sonvix_info's
  const char* format;              // and its format name
  bool seeks;                      // the handle seeks to any frame
  bool only_8000 = false;          // the encoder takes no other rate
};

const char* kSoxDecode = "sox -V1 %s -t raw -e signed -b 16 -L peer.raw";
const char* kFfmpegDecode = "ffmpeg -nostdin -v error -i %s -f s16le peer.raw";

const Writer kWriters[] = {
    {"sox ima-adpcm", {"sox"}, "sox -V1 in.wav -e ima-adpcm a.wav", "a.wav", kSoxDecode, nullptr,
     SONVIX_ENC_IMA_ADPCM, "wav-ima", true},
    {"ffmpeg adpcm_ima_wav", {"ffmpeg", "sox"}, "ffmpeg -nostdin -v error -i in.wav -c:a adpcm_ima_wav a.wav", "a.wav",
     kSoxDecode, nullptr, SONVIX_ENC_IMA_ADPCM, "wav-ima", true},
    {"ffmpeg adpcm_ima_qt", {"ffmpeg"}, "ffmpeg -nostdin -v error -i in.wav -c:a adpcm_ima_qt -f aiff a.aif", "a.aif",
     kFfmpegDecode, nullptr, SONVIX_ENC_IMA_ADPCM, "aifc-ima4", false},
    // The 64-bit forms carry the same blocks; their format is the form's.
    {"ffmpeg adpcm_ima_wav rf64", {"ffmpeg", "sox"}, "ffmpeg -nostdin -v error -i in.wav -c:a adpcm_ima_wav -rf64 always a.wav",
     "a.wav", kSoxDecode, nullptr, SONVIX_ENC_IMA_ADPCM, "rf64", true},
    {"sox ima-adpcm w64", {"sox"}, "sox -V1 in.wav -e ima-adpcm a.w64", "a.w64", kSoxDecode, nullptr,
     SONVIX_ENC_IMA_ADPCM, "w64", true},
    {"ffmpeg adpcm_ms w64", {"ffmpeg", "sox"}, "ffmpeg -nostdin -v error -i in.wav -c:a adpcm_ms -f w64 a.w64", "a.w64",
     kSoxDecode, nullptr, SONVIX_ENC_ADPCM, "w64", true},
    {"sox gsm-full-rate", {"sox"}, "sox -V1 in.wav -e gsm-full-rate a.wav", "a.wav", kSoxDecode, nullptr,
     SONVIX_ENC_GSM, "wav-gsm", false},
    {"ffmpeg libgsm_ms", {"ffmpeg", "sox"}, "ffmpeg -nostdin -v error -i in.wav -c:a libgsm_ms a.wav", "a.wav",
     kSoxDecode, "libgsm_ms", SONVIX_ENC_GSM, "wav-gsm", false, true},
};

struct Tone {
  std::uint16_t channels;
  std::uint32_t rate;
  std::size_t frames;
};
// Two rates each; the long one is past the point where the run spreads its
// blocks over threads. Not whole blocks, so the data end in a short one.
const Tone kTones[] = {{1, 8000, 12345}, {2, 11025, 9001}, {1, 44100, 600011}, {2, 22050, 300007}};

bool available(const Writer& w) {
  for (const char* tool : w.tools) {
    if (!fx::have_tool(tool)) {
      std::cout << "skipped " << w.name << ": " << tool << " not installed\n";
      return false;
    }
  }
  if (w.encoder && fx::run_shell(std::string("ffmpeg -hide_banner -encoders | grep -q ' ") + w.encoder + " '", ".").status != 0) {
    std::cout << "skipped " << w.name << ": ffmpeg has no " << w.encoder << " encoder\n";
    return false;
  }
  return true;
}

Bytes tone_wav(const Tone& t) {
  const Bytes hiss = fx::noise(t.frames * t.channels, 93);
  auto s = fx::sine(t.frames, 440, t.rate, 14000, t.channels);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(s[i] + (hiss[i] - 128) * 20);
  return fx::pcm_wav(t.channels, t.rate, 16, fx::pcm16le(s));
}

std::string with_name(const char* pattern, const char* name) {
  std::string s(pattern);
  return s.replace(s.find("%s"), 2, name);
}

// One writer's file of one tone, and the writer's decoding of it.
struct Coded {
  Bytes file;
  std::vector<std::int16_t> peer;
};

Coded code(const Writer& w, const Tone& t) {
  fx::TempDir d;
  d.write("in.wav", tone_wav(t));
  Coded c;
  if (fx::run_shell(w.encode, d.path()).status != 0) {
    ADD_FAILURE() << w.encode;
    return c;
  }
  c.file = fx::read_file(d.file(w.coded));
  const auto r = fx::run_shell(with_name(w.decode, w.coded), d.path());
  EXPECT_EQ(r.status, 0) << w.name << ": " << r.err;
  c.peer = fx::samples16(fx::read_file(d.file("peer.raw")));
  return c;
}

std::vector<std::int16_t> read_all(sonvix_reader* r, std::size_t channels) {
  std::vector<std::int16_t> all, part(1000 * channels);
  for (std::int64_t n; (n = sonvix_read_s16(r, part.data(), 1000)) > 0;) {
    all.insert(all.end(), part.begin(), part.begin() + n * static_cast<std::int64_t>(channels));
  }
  return all;
}

}  // namespace

TEST(CodecFiles, ConvertedAsTheirWritersDecodeThem) {
  for (const Writer& w : kWriters) {
    if (!available(w)) continue;
    for (const Tone& t : kTones) {
      // GSM WAVE files are mono, as both tools write them.
      if (t.channels == 2 && w.encoding == SONVIX_ENC_GSM) continue;
      if (w.only_8000 && t.rate != 8000) continue;
      const std::string what = std::string(w.name) + ", " + std::to_string(t.channels) + " ch " + std::to_string(t.rate);
      const Coded c = code(w, t);
      ASSERT_FALSE(c.peer.empty()) << what;
      ASSERT_GE(c.peer.size(), t.frames * t.channels * 9 / 10) << what;
      const Bytes pcm = fx::pcm_wav(t.channels, t.rate, 16, fx::pcm16le(c.peer));

      const fx::Converted plain = fx::convert(c.file, {"-v"});
      ASSERT_EQ(plain.run.status, 0) << what << "\n" << plain.run.err;
      EXPECT_EQ(plain.output, fx::pcm_output(t.channels, t.rate, 16, fx::pcm16le(c.peer))) << what;
      for (const std::vector<std::string>& args : {std::vector<std::string>{"-8"}, {"-m"}, {"-a"}, {"-8", "-m"}}) {
        if (t.frames > 100000 && args.size() > 1) continue;
        EXPECT_EQ(fx::convert(c.file, args).output, fx::convert(pcm, args).output) << what << " " << args[0];
      }

      sonvix_info info;
      sonvix_reader* r = sonvix_open_memory(c.file.data(), c.file.size(), nullptr, &info, {});
      ASSERT_NE(r, nullptr) << what;
      EXPECT_EQ(info.encoding, w.encoding) << what;
      EXPECT_STREQ(info.format, w.format) << what;
      EXPECT_EQ(info.bits, w.encoding == SONVIX_ENC_GSM ? 0 : 4) << what;
      EXPECT_EQ(info.frames * t.channels, c.peer.size()) << what;
      EXPECT_EQ(read_all(r, t.channels), c.peer) << what;
      // Back to the start always; to a frame inside a block where blocks
      // stand alone.
      ASSERT_EQ(sonvix_seek_frame(r, 0), 0) << what;
      EXPECT_EQ(read_all(r, t.channels), c.peer) << what;
      const std::uint64_t at = info.frames / 3 + 7;
      if (w.seeks) {
        ASSERT_EQ(sonvix_seek_frame(r, at), 0) << what;
        EXPECT_EQ(read_all(r, t.channels),
                  std::vector<std::int16_t>(c.peer.begin() + static_cast<long>(at * t.channels), c.peer.end()))
            << what;
      } else {
        EXPECT_EQ(sonvix_seek_frame(r, at), -1) << what;
      }
      sonvix_close(r);
    }
  }
}

// Cut and damaged copies are refused or converted, never a crash: through
// the program for the cuts, through the handle (in this process, so the
// sanitizers see it) for random damage.
TEST(CodecFiles, CutAndDamagedFilesNeverCrash) {
  std::mt19937 rng(17);
  for (const Writer& w : kWriters) {
    if (!available(w)) continue;
    const Coded c = code(w, {1, 8000, 4000});
    ASSERT_GT(c.file.size(), 600u) << w.name;
    for (std::size_t cut : {std::size_t{20}, std::size_t{50}, std::size_t{133}, c.file.size() / 2 + 1, c.file.size() - 1}) {
      const Bytes part(c.file.begin(), c.file.begin() + static_cast<long>(cut));
      const fx::Converted r = fx::convert(part, {"-v"});
      EXPECT_TRUE(r.run.status == 0 || r.run.status == 1 || r.run.status == 3) << w.name << " cut at " << cut << ": " << r.run.status;
    }
    for (int trial = 0; trial < 300; ++trial) {
      Bytes bad = c.file;
      // Mostly the headers, where a wrong field does the most harm.
      const std::size_t span = trial % 2 ? std::min<std::size_t>(bad.size(), 120) : bad.size();
      for (int k = 0; k < 1 + trial % 6; ++k) bad[rng() % span] = static_cast<std::uint8_t>(rng());
      if (trial % 5 == 0) bad.resize(rng() % bad.size());
      sonvix_info info;
      sonvix_options o;
      sonvix_options_init(&o);
      o.force_mono = trial % 3 == 0;
      o.force_8bit = trial % 4 == 0;
      sonvix_reader* r = sonvix_open_memory(bad.data(), bad.size(), &o, &info, {});
      if (!r) continue;
      const std::size_t got = read_all(r, info.channels).size();
      EXPECT_LE(got, info.frames * info.channels) << w.name << " trial " << trial;
      sonvix_close(r);
    }
  }
}
