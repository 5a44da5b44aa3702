// The measures: the meter's envelope, levels and flags on made signals, and
// a conversion's measures against a meter's over the frames a handle reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"
#include "sonvix/sonvix.h"

namespace {

using Samples = std::vector<std::int16_t>;

sonvix_measures measure(const Samples& v, unsigned channels, unsigned bits = 16, std::uint64_t frames = 0,
                        std::size_t piece = 1000) {
  sonvix_meter* m = sonvix_meter_new(channels, bits, frames);
  EXPECT_NE(m, nullptr);
  sonvix_measures out{};
  if (!m) return out;
  // In pieces that do not fall on spans or windows.
  for (std::size_t at = 0; at < v.size() / channels;) {
    const std::size_t n = std::min(piece, v.size() / channels - at);
    sonvix_meter_add_s16(m, v.data() + at * channels, n);
    at += n;
  }
  sonvix_meter_get(m, &out);
  sonvix_meter_free(m);
  return out;
}

Samples tone(std::size_t n, double amp, double freq = 440, double rate = 22050, double offset = 0) {
  Samples s;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate) + offset;
    s.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0))));
  }
  return s;
}

Samples swapped(Samples s) {
  for (auto& x : s) {
    const auto u = static_cast<std::uint16_t>(x);
    x = static_cast<std::int16_t>(static_cast<std::uint16_t>((u << 8) | (u >> 8)));
  }
  return s;
}

Samples white(std::size_t n, double amp, std::uint32_t seed = 7) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-amp, amp);
  Samples s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<std::int16_t>(std::lround(d(g))));
  return s;
}

// 8-bit samples as a handle gives them: the byte's offset from 128, times 256.
Samples bytes8(const fx::Bytes& b) {
  Samples s;
  for (const auto x : b) s.push_back(static_cast<std::int16_t>((x - 128) * 256));
  return s;
}

fx::Bytes text_bytes(std::size_t n) {
  static const char* const kWords[] = {"the", "archive", "holds", "sound", "of", "many", "old", "disks,",
                                       "and", "a", "few", "files", "that", "are", "not.", "Each\n"};
  std::mt19937 g(3);
  std::string s;
  while (s.size() < n) s += std::string(kWords[g() % 16]) + " ";
  return fx::Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// What each signal is flagged with: sound gets nothing, and each kind of
// fault its own flag.
TEST(Measure, FlagsOfMadeSignals) {
  struct Case {
    const char* name;
    Samples samples;
    unsigned channels, bits;
    std::uint32_t flags;
  };
  Samples dither;
  for (std::size_t i = 0; i < 20000; ++i) dither.push_back(static_cast<std::int16_t>(i % 3) - 1);
  Samples stereo;
  for (const auto x : tone(20000, 12000)) stereo.insert(stereo.end(), {x, static_cast<std::int16_t>(-x / 2)});
  const Samples chord = [] {
    Samples a = tone(30000, 6000, 261), b = tone(30000, 6000, 329), c = tone(30000, 6000, 392);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int16_t>(a[i] + b[i] + c[i]);
    return a;
  }();
  const Case cases[] = {
      {"tone", tone(20000, 20000), 1, 16, 0},
      {"tone at full scale", tone(20000, 32767), 1, 16, 0},
      {"low tone at 8 kHz", tone(20000, 20000, 100, 8000), 1, 16, 0},
      {"tone near the top of 8 kHz", tone(20000, 20000, 3000, 8000), 1, 16, 0},
      {"stereo tone", stereo, 2, 16, 0},
      {"chord", chord, 1, 16, 0},
      {"8-bit tone", bytes8([] {
         fx::Bytes b;
         for (const auto x : tone(8000, 100 * 256, 500, 11025)) b.push_back(static_cast<std::uint8_t>((x >> 8) + 128));
         return b;
       }()),
       1, 8, 0},
      {"zeros", Samples(20000, 0), 1, 16, SONVIX_FLAG_SILENT},
      {"one-step dither", dither, 1, 16, SONVIX_FLAG_SILENT},
      {"8-bit silence of 0x80 and 0x7F", bytes8(fx::Bytes(5000, 0x80)), 1, 8, SONVIX_FLAG_SILENT},
      {"tone clipped", tone(20000, 50000), 1, 16, SONVIX_FLAG_CLIPPED},
      {"tone with an offset", tone(20000, 10000, 440, 22050, 8000), 1, 16, SONVIX_FLAG_DC_OFFSET},
      {"white noise", white(20000, 20000), 1, 16, SONVIX_FLAG_NOISE_LIKE},
      {"8-bit random bytes", bytes8(fx::noise(20000)), 1, 8, SONVIX_FLAG_NOISE_LIKE},
      {"byte-swapped tone", swapped(tone(20000, 20000)), 1, 16, SONVIX_FLAG_NOISE_LIKE},
      {"byte-swapped quiet tone", swapped(tone(20000, 300)), 1, 16, SONVIX_FLAG_NOISE_LIKE},
      {"text as 8-bit samples", bytes8(text_bytes(20000)), 1, 8, SONVIX_FLAG_NOISE_LIKE | SONVIX_FLAG_DC_OFFSET},
  };
  for (const Case& c : cases) {
    const std::uint64_t frames = c.samples.size() / c.channels;
    for (const std::uint64_t expected : {frames, std::uint64_t{0}}) {
      const sonvix_measures m = measure(c.samples, c.channels, c.bits, expected);
      EXPECT_EQ(m.flags, c.flags) << c.name << " (flatness " << m.flatness << ", swapped " << m.swapped
                                  << ", frames expected " << expected << ")";
      EXPECT_EQ(m.frames, frames) << c.name;
    }
  }
}

// Levels, counts and envelope of signals whose values are known.
TEST(Measure, LevelsAndCounts) {
  const sonvix_measures t = measure(tone(22050, 16384), 1);
  EXPECT_NEAR(t.peak_dbfs, -6.02, 0.01);
  EXPECT_NEAR(t.rms_dbfs, -9.03, 0.01);
  EXPECT_NEAR(t.dc_offset, 0, 1e-4);
  EXPECT_EQ(t.clipped_samples, 0u);

  const sonvix_measures z = measure(Samples(1000, 0), 1);
  EXPECT_EQ(z.peak_dbfs, -INFINITY);
  EXPECT_EQ(z.rms_dbfs, -INFINITY);
  EXPECT_EQ(z.silence, 1.0);
  EXPECT_EQ(z.flatness, -1);  // all windows quiet

  // Full scale: runs of three or more count whole; one or two do not.
  Samples c(100, 0);
  for (std::size_t i = 10; i < 15; ++i) c[i] = 32767;      // 5
  for (std::size_t i = 20; i < 22; ++i) c[i] = -32768;     // 2: not
  for (std::size_t i = 30; i < 33; ++i) c[i] = -32768;     // 3
  c[40] = 32767, c[41] = -32768, c[42] = 32767;            // signs alternate: not
  c[50] = 32767, c[52] = 32767, c[54] = 32767;             // one apart: 3
  c[60] = 32767, c[63] = 32767, c[66] = 32767;             // two apart: not
  for (std::size_t i = 97; i < 100; ++i) c[i] = 32767;     // 3, across pieces
  EXPECT_EQ(measure(c, 1, 16, 100, 98).clipped_samples, 14u);
  // In 8 bits, full scale is 127 steps up.
  EXPECT_EQ(measure(Samples(10, 127 * 256), 1, 8).clipped_samples, 10u);
  EXPECT_EQ(measure(Samples(10, 127 * 256), 1, 16).clipped_samples, 0u);
  // Per channel: a run in one channel is not broken by the other's samples.
  Samples st;
  for (int i = 0; i < 4; ++i) st.insert(st.end(), {32767, 0});
  EXPECT_EQ(measure(st, 2).clipped_samples, 4u);

  Samples dc(1000, 3277);
  EXPECT_NEAR(measure(dc, 1).dc_offset, 0.1, 1e-4);
  Samples half(1000, 0);
  std::fill(half.begin(), half.begin() + 250, 5000);
  EXPECT_DOUBLE_EQ(measure(half, 1).silence, 0.75);
}

// The envelope: 200 spans of equal frames (the frames count given), one
// pair a frame for fewer frames, values rounded away from zero.
TEST(Measure, Envelope) {
  Samples ramp;
  for (int i = 0; i < 1000; ++i) ramp.push_back(static_cast<std::int16_t>(i * 32));
  const sonvix_measures m = measure(ramp, 1, 16, 1000, 333);
  ASSERT_EQ(m.spans, 200);
  for (int i = 0; i < 200; ++i) {
    // Span i holds frames 5i to 5i + 4.
    EXPECT_EQ(m.peaks[0][2 * i], (5 * i * 32 * 127 + 32767) / 32768) << i;
    EXPECT_EQ(m.peaks[0][2 * i + 1], ((5 * i + 4) * 32 * 127 + 32767) / 32768) << i;
  }
  // Without the count, spans are near-equal and cover every frame.
  const sonvix_measures g = measure(ramp, 1, 16, 0, 333);
  ASSERT_EQ(g.spans, 200);
  EXPECT_EQ(g.peaks[0][0], 0);
  EXPECT_EQ(g.peaks[0][399], 124);  // (999 * 32) scaled

  const Samples few = {0, 1, -1, 32767, -32768, 300};
  const sonvix_measures f = measure(few, 1, 16, 6);
  ASSERT_EQ(f.spans, 6);
  const int want[] = {0, 0, 1, 1, -1, -1, 127, 127, -127, -127, 2, 2};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f.peaks[0][i], want[i]) << i;
  EXPECT_EQ(measure(few, 1, 16, 0).spans, 6);
  EXPECT_EQ(measure({}, 1, 16, 0).spans, 0);

  // More channels than an envelope holds: the first ones get one, the levels
  // count them all.
  Samples ten(10 * 500, 0);
  for (std::size_t i = 0; i < 500; ++i) ten[i * 10 + 9] = 16384;
  const sonvix_measures t = measure(ten, 10);
  EXPECT_EQ(t.channels, 10);
  EXPECT_EQ(t.envelope_channels, SONVIX_MEASURE_CHANNELS);
  EXPECT_NEAR(t.peak_dbfs, -6.02, 0.01);
  EXPECT_EQ(sonvix_meter_new(0, 16, 0), nullptr);
  EXPECT_EQ(sonvix_meter_new(1, 12, 0), nullptr);
}

// A conversion measures what it writes: the same measures as a meter over
// the frames a handle reads, whatever the path through the loops.
TEST(Measure, ConversionMeasuresWhatAHandleReads) {
  fx::TempDir dir;
  struct Case {
    const char* name;
    fx::Bytes file;
    std::function<void(sonvix_options&)> set;
  };
  const fx::Bytes speechy = fx::pcm16le(tone(30000, 9000, 300, 22050));
  const auto adpcm = fx::adpcm_code(1, 22050, 16, fx::pcm16le(tone(600000, 12000, 300, 22050)));
  const Case cases[] = {
      {"16-bit stereo", fx::pcm_wav(2, 44100, 16, fx::pcm16le(fx::sine(30000, 440, 44100, 20000, 2))), {}},
      {"8-bit", fx::pcm_wav(1, 11025, 8, fx::noise(30000)), {}},
      {"16-bit to 8", fx::pcm_wav(1, 22050, 16, speechy), [](sonvix_options& o) { o.force_8bit = 1; }},
      {"mixed to mono", fx::pcm_wav(2, 44100, 16, fx::pcm16le(fx::sine(30000, 440, 44100, 20000, 2))),
       [](sonvix_options& o) { o.force_mono = 1; }},
      {"mu-law", [] {
         fx::AuFile au;
         au.samples = fx::ulaw_bytes(fx::sine(30000, 440, 8000, 20000));
         return fx::au_file(au);
       }(), {}},
      {"ADPCM in, on threads", fx::adpcm_wav(adpcm.fmt, adpcm.blocks), [](sonvix_options& o) { o.threads = 2; }},
      // -k writes 24 bits and floats; both are measured at the 16 bits a
      // handle's read_s16 gives.
      {"24-bit kept", [] {
         fx::Bytes b;
         const auto s16 = fx::sine(30000, 440, 48000, 20000, 2);
         for (std::size_t i = 0; i < s16.size(); ++i) {
           const auto v = static_cast<std::uint32_t>(s16[i] * 256 + static_cast<int>(i % 256));
           for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
         }
         return fx::pcm_wav(2, 48000, 24, b);
       }(), [](sonvix_options& o) { o.keep = 1; }},
      {"float kept", [] {
         fx::AuFile au;
         au.encoding = 6;
         au.rate = 22050;
         std::vector<double> v;
         for (std::size_t i = 0; i < 30000; ++i) v.push_back(0.7 * std::sin(static_cast<double>(i) * 0.05));
         au.samples = fx::float_bytes(v, 4, true);
         return fx::au_file(au);
       }(), [](sonvix_options& o) { o.keep = 1; }},
      {"ADPCM out, on threads", fx::pcm_wav(1, 22050, 16, fx::pcm16le(tone(600000, 12000, 300, 22050))),
       [](sonvix_options& o) {
         o.adpcm_out = 1;
         o.threads = 2;
       }},
  };
  for (const Case& c : cases) {
    const std::string in = dir.file("in"), out = dir.file("out.wav");
    unlink(out.c_str());
    fx::write_file(in, c.file);
    sonvix_options o;
    sonvix_options_init(&o);
    if (c.set) c.set(o);
    sonvix_measures conv;
    o.measures = &conv;
    sonvix_result res;
    ASSERT_EQ(sonvix_convert(in.c_str(), out.c_str(), &o, {nullptr, nullptr}, {nullptr, nullptr}, &res), 0) << c.name;

    // With -a the encoder takes 16-bit samples, which a handle of the input gives.
    o.measures = nullptr;
    sonvix_info info;
    sonvix_reader* r = sonvix_open(in.c_str(), &o, &info, {nullptr, nullptr});
    ASSERT_NE(r, nullptr) << c.name;
    sonvix_meter* m = sonvix_meter_new(info.channels, info.output.bits == 8 ? 8 : 16, info.frames);
    std::vector<std::int16_t> buf(4000 * info.channels);
    for (std::int64_t n; (n = sonvix_read_s16(r, buf.data(), 4000)) > 0;) {
      sonvix_meter_add_s16(m, buf.data(), static_cast<std::size_t>(n));
    }
    sonvix_measures read;
    sonvix_meter_get(m, &read);
    sonvix_meter_free(m);
    sonvix_close(r);
    EXPECT_EQ(conv.frames, info.frames) << c.name;
    EXPECT_EQ(std::memcmp(&conv, &read, sizeof conv), 0)
        << c.name << ": flags " << conv.flags << " and " << read.flags << ", peak " << conv.peak_dbfs << " and "
        << read.peak_dbfs << ", flatness " << conv.flatness << " and " << read.flatness;
  }
  // A conversion that writes nothing leaves the record empty.
  sonvix_options o;
  sonvix_options_init(&o);
  sonvix_measures m;
  m.frames = 99;
  o.measures = &m;
  EXPECT_NE(sonvix_convert(dir.file("missing").c_str(), dir.file("x.wav").c_str(), &o, {nullptr, nullptr},
                           {nullptr, nullptr}, nullptr),
            0);
  EXPECT_EQ(m.frames, 0u);
  EXPECT_EQ(m.flatness, -1);
}

#include "run/measure_lanes.h"

// The SSE2 inner loop gives what the plain one gives, at every length and
// for the values at the edges.
TEST(Measure, LanesEqualThePlainForm) {
  std::mt19937 g(5);
  std::vector<std::int16_t> v(sonvix::LANE_RUN);
  for (auto& x : v) x = static_cast<std::int16_t>(g());
  for (std::size_t i = 0; i < v.size(); i += 13) v[i] = INT16_MIN;
  for (std::size_t i = 5; i < v.size(); i += 17) v[i] = INT16_MAX;
  for (std::size_t i = 7; i < v.size(); i += 11) v[i] = static_cast<std::int16_t>(g() % 600) - 300;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                              std::size_t{1001}, sonvix::LANE_RUN}) {
    for (const auto& [step, top] : {std::pair<std::int16_t, std::int16_t>{1, 32767}, {256, 32512}}) {
      sonvix::LaneSums a, b;
      for (std::size_t k = 0; k < sonvix::MEASURE_LANES; ++k) a.lo[k] = b.lo[k] = 100, a.hi[k] = b.hi[k] = -100;
      sonvix::lane_sums_plain(v.data(), n, step, top, a);
      sonvix::lane_sums_sse2(v.data(), n, step, top, b);
      EXPECT_EQ(std::memcmp(a.lo, b.lo, sizeof a.lo), 0) << n;
      EXPECT_EQ(std::memcmp(a.hi, b.hi, sizeof a.hi), 0) << n;
      EXPECT_EQ(a.sum, b.sum) << n;
      EXPECT_EQ(a.squares, b.squares) << n;
      EXPECT_EQ(a.silent, b.silent) << n;
      EXPECT_EQ(a.full, b.full) << n;
    }
  }
  // All at the bottom: the largest squares and sums.
  std::vector<std::int16_t> low(sonvix::LANE_RUN, INT16_MIN);
  sonvix::LaneSums a, b;
  for (std::size_t k = 0; k < sonvix::MEASURE_LANES; ++k) a.lo[k] = b.lo[k] = 0, a.hi[k] = b.hi[k] = 0;
  sonvix::lane_sums_plain(low.data(), low.size(), 1, 32767, a);
  sonvix::lane_sums_sse2(low.data(), low.size(), 1, 32767, b);
  EXPECT_EQ(b.squares, std::uint64_t{1} << 42);
  EXPECT_EQ(a.squares, b.squares);
  EXPECT_EQ(a.sum, b.sum);
  EXPECT_EQ(b.full, sonvix::LANE_RUN);
}
