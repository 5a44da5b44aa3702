// -k: inputs written by sox and ffmpeg, converted with -k, decoded by sox at
// full precision on both sides and compared sample for sample; the output's
// header as ffmpeg and sndfile-info read it; the same frames through our own
// readers (sonvix_read_s32) on both sides; the inputs sox cannot read against
// our reader; the RF64 and JUNK layouts on small files, the limit lowered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"
#include "run/run.h"
#include "sonvix/sonvix.h"

using fx::Bytes;

namespace {

std::string sh(const std::string& cmd, const fx::TempDir& d) {
  auto r = fx::run_shell(cmd, d.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// The frames our reader gives, left-justified, with -k.
std::vector<std::int32_t> frames_s32(const std::string& path, unsigned* channels = nullptr) {
  sonvix_options o;
  sonvix_options_init(&o);
  o.keep = 1;
  sonvix_info info;
  sonvix_reader* r = sonvix_open(path.c_str(), &o, &info, {});
  EXPECT_NE(r, nullptr) << path << ": " << info.reason;
  std::vector<std::int32_t> all;
  if (!r) return all;
  if (channels) *channels = info.channels;
  std::vector<std::int32_t> chunk(1000 * info.channels);
  for (std::int64_t n; (n = sonvix_read_s32(r, chunk.data(), 1000)) > 0;) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + n * info.channels);
  }
  sonvix_close(r);
  return all;
}

std::vector<std::int32_t> s32_of(const Bytes& raw) {
  std::vector<std::int32_t> v(raw.size() / 4);
  std::memcpy(v.data(), raw.data(), v.size() * 4);
  return v;
}

struct Header {
  unsigned rate = 0, channels = 0, bits = 0;
  std::string layout;
};

// What ffprobe reads of the first stream.
Header ffprobe_header(const std::string& file, const fx::TempDir& d) {
  const std::string out = sh("ffprobe -v error -select_streams a:0 -show_entries "
                             "stream=sample_rate,channels,bits_per_sample,channel_layout -of default=nw=1 " + file, d);
  Header h;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("sample_rate=(\\d+)"))) h.rate = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex("channels=(\\d+)"))) h.channels = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex("bits_per_sample=(\\d+)"))) h.bits = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex("channel_layout=(.*)"))) h.layout = m[1];
  return h;
}

// What sndfile-info reads of the fmt chunk.
Header sndfile_header(const std::string& file, const fx::TempDir& d) {
  const std::string out = sh("sndfile-info " + file, d);
  Header h;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Sample Rate\\s*:\\s*(\\d+)"))) h.rate = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex("Channels\\s*:\\s*(\\d+)"))) h.channels = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex("Bit Width\\s*:\\s*(\\d+)"))) h.bits = std::stoul(m[1]);
  return h;
}

struct Row {
  const char* tool;    // the writer
  unsigned channels;
  unsigned rate;
  std::string write;   // src.wav -> the input
  const char* input;
  unsigned bits;       // of the output: the stored width, 16 for companded and coded
  bool is_float = false;
  std::string sox_type = "";  // how sox reads a headerless input
  std::string args = "";      // more switches for sonvix
};

const Row kRows[] = {
    {"sox", 1, 8000, "sox src.wav -b 8 -e unsigned in.wav", "in.wav", 8},
    {"sox", 2, 44100, "sox src.wav -b 16 in.aiff", "in.aiff", 16},
    {"sox", 4, 96000, "sox src.wav -b 24 in.aiff", "in.aiff", 24},
    {"sox", 2, 32000, "sox src.wav -b 24 in.aifc", "in.aifc", 24},
    {"sox", 6, 192000, "sox src.wav -b 32 -e signed in.au", "in.au", 32},
    {"sox", 6, 48000, "sox src.wav -b 24 in.wav", "in.wav", 24},
    {"sox", 2, 22050, "sox src.wav -e floating-point -b 32 in.au", "in.au", 32, true},
    {"sox", 1, 16000, "sox src.wav -e floating-point -b 64 in.aifc", "in.aifc", 64, true},
    {"sox", 1, 8000, "sox src.wav -e a-law in.wav", "in.wav", 16},
    {"sox", 2, 8000, "sox src.wav -e mu-law in.au", "in.au", 16},
    {"sox", 2, 22050, "sox src.wav -e ms-adpcm in.wav", "in.wav", 16},
    {"sox", 4, 16000, "sox src.wav -b 16 in.sph", "in.sph", 16},
    {"sox", 1, 11025, "sox src.wav -t raw -e unsigned -b 8 in.raw", "in.raw", 8, false,
     "-t raw -r 11025 -c 1 -e unsigned -b 8", "-r 11025"},
    {"ffmpeg", 4, 96000, "ffmpeg -v error -i src.wav -c:a pcm_s32le in.wav", "in.wav", 32},
    {"ffmpeg", 6, 44100, "ffmpeg -v error -i src.wav -c:a pcm_s16le in.wav", "in.wav", 16},
    {"ffmpeg", 2, 48000, "ffmpeg -v error -i src.wav -c:a pcm_f64le in.wav", "in.wav", 64, true},
    {"ffmpeg", 2, 44100, "ffmpeg -v error -i src.wav -c:a pcm_s24be in.aiff", "in.aiff", 24},
};

TEST(Keep, PeersDecodeTheOutputAsTheInputSampleForSample) {
  for (const char* tool : {"sox", "ffmpeg", "ffprobe", "sndfile-info"}) {
    if (!fx::have_tool(tool)) GTEST_SKIP() << tool << " not installed";
  }
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.write + " (" + std::to_string(row.channels) + " ch, " + std::to_string(row.rate) + ")");
    fx::TempDir d;
    sh("sox -D -n -r " + std::to_string(row.rate) + " -c " + std::to_string(row.channels) +
           " -e floating-point -b 32 src.wav synth 0.3 sine 440 sine 660 sine 1000 gain -1", d);
    sh(row.write, d);
    const auto run = fx::run_shell("\"$SONVIX\" " + std::string(row.input) + " out.wav -k " + row.args, d.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // sox's full-precision decoding of both.
    const std::string as = row.is_float ? " -t f64 " : " -t s32 ";
    sh("sox " + row.sox_type + " " + row.input + as + "a.raw", d);
    sh("sox out.wav" + as + "b.raw", d);
    const Bytes a = fx::read_file(d.file("a.raw")), b = fx::read_file(d.file("b.raw"));
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";

    for (const Header& h : {ffprobe_header("out.wav", d), sndfile_header("out.wav", d)}) {
      EXPECT_EQ(h.rate, row.rate);
      EXPECT_EQ(h.channels, row.channels);
      EXPECT_EQ(h.bits, row.bits);
    }
    // A channel mask the input states is kept.
    if (std::string(row.tool) == "ffmpeg" && std::string(row.input) == "in.wav") {
      EXPECT_EQ(ffprobe_header("out.wav", d).layout, ffprobe_header("in.wav", d).layout);
    }

    // Our own readers give the same frames of both files.
    if (row.sox_type.empty()) {
      const auto in = frames_s32(d.file(row.input));
      EXPECT_FALSE(in.empty());
      EXPECT_TRUE(in == frames_s32(d.file("out.wav")));
    }
  }
}

// Inputs sox cannot read, against our own reader's frames.
TEST(Keep, VocAndFibonacciOutputsHoldTheFramesOurReaderGives) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  Bytes pcm16;
  for (int i = 0; i < 3000; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(20000 * std::sin(i * 0.01)));
    pcm16.push_back(static_cast<std::uint8_t>(v));
    pcm16.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const Bytes voc16 = fx::voc_file(fx::make_voc({fx::voc_new_format(22050, 16, 2, 4, pcm16), fx::voc_terminator()}));
  const Bytes voc8 = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::voc_tone(4000, 300, 10000)),
                                                fx::voc_silence(99, 156), fx::voc_terminator()}));
  std::vector<std::int8_t> tone, decoded;
  for (int i = 0; i < 4001; ++i) tone.push_back(static_cast<std::int8_t>(std::lround(90 * std::sin(i * 0.05))));
  const Bytes fib = fx::iff_file("8SVX", {fx::vhdr_chunk(8000, 1), fx::body_chunk(fx::fibonacci_code(tone, &decoded))});
  const struct {
    const char* name;
    const Bytes* file;
    unsigned bits;
  } cases[] = {{"in16.voc", &voc16, 16}, {"in8.voc", &voc8, 8}, {"in.8svx", &fib, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir d;
    d.write(c.name, *c.file);
    const auto run = fx::run_shell(std::string("\"$SONVIX\" ") + c.name + " out.wav -k", d.path());
    ASSERT_EQ(run.status, 0) << run.err;
    sh("sox out.wav -t s32 b.raw", d);
    const auto ours = frames_s32(d.file(c.name));
    EXPECT_GE(ours.size(), 3000u);
    EXPECT_TRUE(ours == s32_of(fx::read_file(d.file("b.raw"))));
    EXPECT_EQ(sndfile_header("out.wav", d).bits, c.bits);
  }
}

TEST(Keep, SwitchesThatDropInformationAreAUsageError) {
  fx::TempDir d;
  d.write("in.raw", Bytes(4000, 0x80));
  for (const char* other : {"-8", "-m", "-a", "-kma"}) {
    SCOPED_TRACE(other);
    const auto r = fx::run_sonvix({"in.raw", "out.wav", "-k", other}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-k keeps every bit and channel of the input, and -8, -m and -a each drop some"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: sonvix input_file output_file"), std::string::npos);
    EXPECT_FALSE(fx::file_exists(d.file("out.wav")));
  }
}

TEST(Keep, MoreThanTwoChannelsWithoutItAreRefusedSayingItKeepsThem) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  for (const char* name : {"in.wav", "in.aiff", "in.sph"}) {
    SCOPED_TRACE(name);
    fx::TempDir d;
    sh(std::string("sox -n -r 8000 -c 4 -b 16 ") + name + " synth 0.1 sine 440", d);
    const auto r = fx::run_sonvix({name, "out.wav"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("4 channels; sonvix reads 1 or 2, and -k keeps them all"), std::string::npos) << r.err;
  }
}

// The output side with the RIFF limit lowered: what a 4 GiB input makes,
// on a few kilobytes.
struct Layout {
  Bytes file;
  int status;
};

Layout keep_output(const Bytes& samples, std::uint32_t riff_limit, bool size_known, std::size_t chunk = 0) {
  sonvix::Description d;
  d.sample = sonvix::linear_format(2, false);
  d.channels = 2;
  d.rate = 8000;
  d.file_bytes = size_known ? samples.size() : 0;
  d.data_bytes = samples.size();
  sonvix::Switches sw;
  sw.keep = true;
  sw.riff_limit = riff_limit;
  sonvix::OutputPlan plan = sonvix::plan_output(d, sw);
  if (chunk != 0) {
    // A chunk of -p between fmt and data: it counts against what RIFF states.
    std::vector<std::uint8_t> c{'J', 'U', 'N', 'K'};
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>((chunk - 8) >> (8 * i)));
    c.resize(chunk, 0xA5);
    sonvix::add_chunks(plan, std::move(c));
  }
  const sonvix::Input in = sonvix::Input::memory(samples);
  sonvix::ToEndStream stream(in, 0);
  sonvix::RunBuffers bufs;
  EXPECT_TRUE(bufs.allocate());
  std::FILE* out = std::tmpfile();
  sonvix::RunTotals totals;
  Layout l;
  l.status = sonvix::write_output(plan, stream, bufs, out, {"in", "out"}, {}, totals, UINT64_MAX, 1, 0);
  std::fflush(out);
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) l.file.push_back(static_cast<std::uint8_t>(c));
  std::fclose(out);
  return l;
}

std::uint64_t le(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

TEST(Keep, DataPastTheRiffLimitIsWrittenAsRf64) {
  Bytes samples(6000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  const struct {
    std::uint32_t limit;
    bool known;
    const char* form;
    const char* second;  // the chunk after WAVE
    std::size_t header;
    std::size_t chunk = 0;  // of -p, between fmt and data
  } cases[] = {
      {UINT32_MAX, true, "RIFF", "fmt ", 44},  // fits, known: plain RIFF
      {5000, true, "RF64", "ds64", 80},        // known to exceed: RF64 from the start
      {UINT32_MAX, false, "RIFF", "JUNK", 80}, // not known, fits: the JUNK stays
      {5000, false, "RF64", "ds64", 80},       // not known, outgrew it: JUNK became ds64
      {6036, true, "RIFF", "fmt ", 44},        // just fits
      {6036, true, "RF64", "ds64", 80 + 40, 40},  // the chunks of -p make it not fit
      {UINT32_MAX, true, "RIFF", "fmt ", 44 + 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + (c.known ? " known" : " not known") + " chunk " + std::to_string(c.chunk));
    const Layout l = keep_output(samples, c.limit, c.known, c.chunk);
    ASSERT_EQ(l.status, 0);
    ASSERT_EQ(l.file.size(), c.header + samples.size());
    EXPECT_EQ(std::string(l.file.begin(), l.file.begin() + 4), c.form);
    EXPECT_EQ(std::string(l.file.begin() + 12, l.file.begin() + 16), c.second);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), l.file.begin() + static_cast<long>(c.header)));
    const std::size_t data_size_at = c.header - 4;
    if (std::string(c.form) == "RF64") {
      EXPECT_EQ(le(l.file, 4, 4), 0xFFFFFFFFu);
      EXPECT_EQ(le(l.file, 16, 4), 28u);
      EXPECT_EQ(le(l.file, 20, 8), l.file.size() - 8);  // RIFF size
      EXPECT_EQ(le(l.file, 28, 8), samples.size());     // data size
      EXPECT_EQ(le(l.file, 36, 8), samples.size() / 4); // frames
      EXPECT_EQ(le(l.file, data_size_at, 4), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(le(l.file, 4, 4), l.file.size() - 8);
      EXPECT_EQ(le(l.file, data_size_at, 4), samples.size());
    }
  }
}

TEST(Keep, PeersReadTheRf64LayoutsLength) {
  if (!fx::have_tool("ffprobe") || !fx::have_tool("sndfile-info")) GTEST_SKIP() << "ffprobe or sndfile-info not installed";
  Bytes samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 13);
  for (bool known : {true, false}) {
    fx::TempDir d;
    d.write("out.wav", keep_output(samples, 5000, known).file);
    const std::string probe = sh("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1 out.wav", d);
    EXPECT_NE(probe.find("duration_ts=10000"), std::string::npos) << probe;
    const std::string info = sh("sndfile-info out.wav", d);
    EXPECT_NE(info.find("Frames      : 10000"), std::string::npos) << info;
    if (fx::have_tool("sox")) {
      sh("sox out.wav -t s16 b.raw", d);
      EXPECT_TRUE(fx::read_file(d.file("b.raw")) == samples);
    }
  }
}

// Our own reader reads the RF64 layouts back to the frames written.
TEST(Keep, OurReaderReadsTheRf64LayoutsBack) {
  Bytes samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 13);
  for (bool known : {true, false}) {
    const Bytes file = keep_output(samples, 5000, known).file;
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
    sonvix_options o;
    sonvix_options_init(&o);
    o.keep = 1;
    sonvix_info info;
    sonvix_reader* r = sonvix_open_memory(file.data(), file.size(), &o, &info, {nullptr, nullptr});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(info.format), "rf64");
    EXPECT_EQ(info.frames, 10000u);
    std::vector<std::int32_t> frames(2 * 10001);
    ASSERT_EQ(sonvix_read_s32(r, frames.data(), 10001), 10000);
    sonvix_close(r);
    for (std::size_t i = 0; i < 20000; ++i) {
      const auto v = static_cast<std::int16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
      ASSERT_EQ(frames[i], std::int32_t{v} * 65536) << i;
    }
  }
}

TEST(Keep, InfoReportsTheStoredFormAndTheOutputForm) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  fx::TempDir d;
  sh("sox -n -r 96000 -c 4 -b 24 in.aiff synth 0.1 sine 440", d);
  sonvix_options o;
  sonvix_options_init(&o);
  o.keep = 1;
  sonvix_info info;
  ASSERT_EQ(sonvix_probe(d.file("in.aiff").c_str(), &o, &info, {}, {}), 0);
  EXPECT_EQ(info.stored_channels, 4);
  EXPECT_EQ(info.stored_bits, 24);
  EXPECT_EQ(info.container_bytes, 3);
  EXPECT_EQ(info.is_float, 0);
  EXPECT_EQ(info.lossless, 1);
  EXPECT_EQ(info.output_form, SONVIX_FORM_RIFF);
  EXPECT_EQ(info.output.format_tag, 0xFFFE);
  EXPECT_EQ(info.output.bits, 24);
  EXPECT_EQ(info.output.channels, 4);
  EXPECT_EQ(info.output.rate, 96000u);
  EXPECT_EQ(info.output.data_bytes, info.frames * 12);
  // Without -k the same file is refused, and says what it holds.
  ASSERT_EQ(sonvix_probe(d.file("in.aiff").c_str(), nullptr, &info, {}, {}), 1);
  EXPECT_EQ(info.lossless, 0);
}

TEST(Keep, FramesLargerThanAPassAreRefused) {
  for (const std::uint16_t channels : {1024, 1025}) {
    SCOPED_TRACE(channels);
    const auto c = fx::convert(fx::pcm_wav(channels, 8000, 32, Bytes(4u * channels * 3, 1)), {"-k"});
    if (channels == 1024) {
      EXPECT_EQ(c.run.status, 0) << c.run.err;
      EXPECT_EQ(c.output.size(), 104u - 36u + 4u * channels * 3);
    } else {
      EXPECT_EQ(c.run.status, 1);
      EXPECT_NE(c.run.err.find("frames of 1025 channels of 4 bytes, larger than the 4096 bytes -k takes"),
                std::string::npos) << c.run.err;
      EXPECT_FALSE(c.made_output);
    }
  }
}

TEST(Keep, TwelveBitAiffKeepsItsContainerAndSaysItsValidBits) {
  Bytes samples;
  for (int i = 0; i < 400; ++i) {
    const auto v = static_cast<std::uint16_t>((i * 37 % 4096) << 4);  // 12 bits at the top of 16
    samples.push_back(static_cast<std::uint8_t>(v >> 8));
    samples.push_back(static_cast<std::uint8_t>(v));
  }
  const auto c = fx::convert(fx::iff_file("AIFF", {fx::comm_chunk(1, 400, 12, 8000.0), fx::ssnd_chunk(samples)}),
                             {"-k"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  ASSERT_EQ(c.output.size(), 68u + samples.size());
  const auto u16 = [&](std::size_t at) { return c.output[at] | c.output[at + 1] << 8; };
  EXPECT_EQ(u16(20), 0xFFFE);  // extensible
  EXPECT_EQ(u16(34), 16);      // container
  EXPECT_EQ(u16(38), 12);      // valid bits
  EXPECT_EQ(u16(40), 0x4);     // one channel: front centre
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    ASSERT_EQ(c.output[68 + i], samples[i + 1]);
    ASSERT_EQ(c.output[68 + i + 1], samples[i]);
  }
}

}  // namespace

#ifdef SONVIX_BATCH_BIN
namespace {

TEST(Keep, BatchRecordsSayLosslessAndTheForm) {
  if (!fx::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  fx::TempDir d;
  sh("mkdir archive && sox -n -r 48000 -c 4 -b 24 archive/a.aiff synth 0.1 sine 440", d);
  const auto run = fx::run_shell(std::string("'") + SONVIX_BATCH_BIN +
                                     "' -k -q archive -o out --report - && \"$SONVIX\" archive/a.aiff a.wav -k && "
                                     "cmp out/a.wav a.wav",
                                 d.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"lossless\":true,\"output_form\":\"riff\""), std::string::npos) << run.out;
  const auto refused = fx::run_shell(std::string("'") + SONVIX_BATCH_BIN + "' -k -8 archive -o out2", d.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("-k keeps every bit and channel"), std::string::npos) << refused.err;
}

}  // namespace
#endif
