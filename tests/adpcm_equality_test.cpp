// The fast encoder against the straightforward one it replaced: seven
// trials one after another through the same routine as the final pass, a
// division for every code. Both must give the same bytes and the same
// reconstruction for any signal, length, shape and split of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "adpcm/adpcm_testing.h"
#include "common/crew.h"
#include "fixtures/bytes.h"

using namespace sonvix;
using fx::Bytes;

namespace {

namespace ref {

constexpr std::size_t NUM_PAIRS = 7;
using Channels = std::array<AdpcmChannel, ADPCM_MAX_CHANNELS>;
using Errors = std::array<std::uint32_t, ADPCM_MAX_CHANNELS>;

struct Shape {
  std::size_t channels;
  std::size_t bits;
  std::size_t frame_bytes;
};

std::int16_t sample_at(const Shape& s, const Bytes& block, std::uint32_t frame, std::size_t c) {
  const std::uint8_t* p = block.data() + std::size_t{frame} * s.frame_bytes;
  if (s.bits == 8) return static_cast<std::int16_t>((p[c] - 128) * 256);
  p += 2 * c;
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

std::uint32_t code_frames(const Shape& s, const Bytes& block, std::uint32_t frames, Channels& ch,
                          Errors& err, Bytes* out, std::vector<std::int16_t>* rec) {
  std::uint32_t written = 0;
  bool high = true;
  std::uint8_t pending = 0;
  for (std::uint32_t f = 2; f < frames; ++f) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      const std::int32_t x = sample_at(s, block, f, c);
      const std::int32_t code =
          std::clamp((x - adpcm_predict(ch[c])) / ch[c].delta, std::int32_t{-8}, std::int32_t{7});
      const std::int16_t v = adpcm_step(ch[c], code);
      if (out) rec->push_back(v);
      const auto diff = static_cast<std::uint32_t>(std::abs(v - x));
      err[c] += (diff * diff) >> 7;
      if (out) {
        const auto nibble = static_cast<std::uint8_t>(code & 15);
        if (high) {
          pending = static_cast<std::uint8_t>(nibble << 4);
        } else {
          out->push_back(static_cast<std::uint8_t>(pending | nibble));
          ++written;
        }
        high = !high;
      }
    }
  }
  return written;
}

void code_block(const Shape& s, const AdpcmFormat& fmt, const Bytes& block, std::uint32_t frames,
                Bytes& out, std::vector<std::int16_t>& rec) {
  std::int16_t first[ADPCM_MAX_CHANNELS][5] = {};
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::uint32_t i = 0; i < 5 && i < frames; ++i) first[c][i] = sample_at(s, block, i, c);
  }
  auto start = [&](std::size_t k, std::size_t c) {
    AdpcmChannel ch;
    ch.coef1 = fmt.aCoef[k].iCoef1;
    ch.coef2 = fmt.aCoef[k].iCoef2;
    ch.delta = adpcm_first_delta(ch.coef1, ch.coef2, first[c]);
    ch.sample2 = first[c][0];
    ch.sample1 = first[c][1];
    return ch;
  };
  std::array<Errors, NUM_PAIRS> error_sum{};
  std::array<std::uint8_t, ADPCM_MAX_CHANNELS> best{};
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    Channels ch;
    for (std::size_t c = 0; c < s.channels; ++c) ch[c] = start(k, c);
    code_frames(s, block, frames, ch, error_sum[k], nullptr, nullptr);
  }
  Channels ch;
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::size_t k = 1; k < NUM_PAIRS; ++k) {
      if (error_sum[k][c] < error_sum[best[c]][c]) best[c] = static_cast<std::uint8_t>(k);
    }
    ch[c] = start(best[c], c);
  }
  auto put16 = [&](std::int16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  };
  for (std::size_t c = 0; c < s.channels; ++c) out.push_back(best[c]);
  for (std::size_t c = 0; c < s.channels; ++c) put16(ch[c].delta);
  for (std::size_t c = 0; c < s.channels; ++c) put16(ch[c].sample1);
  for (std::size_t c = 0; c < s.channels; ++c) put16(ch[c].sample2);
  for (std::size_t c = 0; c < s.channels; ++c) rec.push_back(ch[c].sample2);
  for (std::size_t c = 0; c < s.channels; ++c) rec.push_back(ch[c].sample1);
  Errors unused{};
  code_frames(s, block, frames, ch, unused, &out, &rec);
  if (frames > 2 && (frames - 2) * s.channels % 2 != 0) rec.pop_back();
}

struct Coded {
  Bytes blocks;
  std::vector<std::int16_t> rec;
};

// The stream in calls of the given sizes: each call drops its bytes past
// the last whole frame, a block is coded as soon as it is full, and what is
// left at the end becomes a shorter final block.
Coded encode(std::size_t channels, std::size_t bits, const AdpcmFormat& fmt, const Bytes& pcm,
             const std::vector<std::size_t>& calls) {
  const Shape s{channels, bits, bits / 8 * channels};
  Coded coded;
  Bytes block;
  std::size_t at = 0;
  for (std::size_t n : calls) {
    const std::size_t whole = n - n % s.frame_bytes;
    for (std::size_t i = 0; i < whole; i += s.frame_bytes) {
      block.insert(block.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at + i),
                   pcm.begin() + static_cast<std::ptrdiff_t>(at + i + s.frame_bytes));
      if (block.size() == fmt.wSamplesPerBlock * s.frame_bytes) {
        code_block(s, fmt, block, fmt.wSamplesPerBlock, coded.blocks, coded.rec);
        block.clear();
      }
    }
    at += n;
  }
  if (!block.empty()) {
    const auto frames = static_cast<std::uint32_t>(block.size() / s.frame_bytes);
    code_block(s, fmt, block, frames, coded.blocks, coded.rec);
  }
  return coded;
}

}  // namespace ref

// The encoder's trials: the AVX2 ones where the processor has them, or the
// generic vector ones.
enum class Trials { usual, generic };

ref::Coded fast_encode(std::uint16_t channels, std::uint16_t bits, const AdpcmFormat& fmt,
                       const Bytes& pcm, const std::vector<std::size_t>& calls, Trials trials) {
  const WaveFormat wf = WaveFormat::pcm(channels, 0, bits);
  ref::Coded coded;
  AdpcmEncoderSeams seams;
  seams.generic_trials = trials == Trials::generic;
  seams.reconstructed = &coded.rec;
  AdpcmEncoderState state;
  state.seams = &seams;
  std::size_t at = 0;
  Bytes out;
  for (std::size_t n : calls) {
    // Room for every block the call can complete.
    out.assign(n + 2 * fmt.wfx.nBlockAlign, 0);
    if (n != 0) {
      const std::uint32_t got = adpcm_encode(state, wf, pcm.data() + at, fmt, out.data(),
                                             static_cast<std::uint32_t>(n));
      coded.blocks.insert(coded.blocks.end(), out.begin(), out.begin() + got);
    }
    at += n;
  }
  out.assign(2 * fmt.wfx.nBlockAlign, 0);
  const std::uint32_t got = adpcm_encode(state, wf, pcm.data(), fmt, out.data(), 0);
  coded.blocks.insert(coded.blocks.end(), out.begin(), out.begin() + got);
  return coded;
}

// Signals of the kinds that steer the trials differently.
Bytes signal(int kind, std::size_t bytes, std::mt19937& rng) {
  Bytes b(bytes);
  switch (kind) {
    case 0:  // noise over the whole range
      for (auto& v : b) v = static_cast<std::uint8_t>(rng());
      break;
    case 1: {  // tones with a little noise, as music and speech are
      const double f1 = 50 + rng() % 2000, f2 = 50 + rng() % 5000;
      for (std::size_t i = 0; i < bytes; ++i) {
        const double t = static_cast<double>(i / 2) / 22050;
        const double v = 12000 * std::sin(6.283185307 * f1 * t) + 6000 * std::sin(6.283185307 * f2 * t) +
                         static_cast<double>(rng() % 512) - 256;
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
        b[i] = static_cast<std::uint8_t>(i % 2 == 0 ? s : s >> 8);
      }
      break;
    }
    case 2:  // full-scale square waves: predictions past the 16-bit range
      for (std::size_t i = 0; i < bytes; ++i) b[i] = (i / 37) % 2 ? 0xFF : (i % 2 ? 0x80 : 0x00);
      break;
    default:  // silence broken by steps and spikes
      for (std::size_t i = 0; i < bytes; ++i) b[i] = rng() % 50 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
      break;
  }
  return b;
}

// Random call sizes that add up to `total`, small ones among them, most
// cutting frames and blocks apart.
std::vector<std::size_t> random_calls(std::size_t total, std::mt19937& rng) {
  std::vector<std::size_t> calls;
  std::size_t left = total;
  while (left > 0) {
    const std::size_t n = std::min<std::size_t>(left, rng() % 3 == 0 ? rng() % 17 : rng() % 3000);
    if (n == 0) continue;
    calls.push_back(n);
    left -= n;
  }
  return calls;
}

struct Geometry {
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint32_t rate;
};

// A block whose starting delta wraps to 0 (possible only with large pairs)
// makes either encoder divide by zero: such input cannot be coded. The
// blocks are those of the frames the calls keep.
bool codable(const Geometry& g, const AdpcmFormat& fmt, const Bytes& pcm,
             const std::vector<std::size_t>& calls) {
  const ref::Shape s{g.channels, g.bits, std::size_t{g.bits} / 8 * g.channels};
  Bytes kept;
  std::size_t at = 0;
  for (std::size_t n : calls) {
    kept.insert(kept.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at),
                pcm.begin() + static_cast<std::ptrdiff_t>(at + n - n % s.frame_bytes));
    at += n;
  }
  const std::size_t frames = kept.size() / s.frame_bytes;
  for (std::size_t start = 0; start < frames; start += fmt.wSamplesPerBlock) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      std::int16_t first[5] = {};
      for (std::size_t i = 0; i < 5 && start + i < frames; ++i) {
        first[i] = ref::sample_at(s, kept, static_cast<std::uint32_t>(start + i), c);
      }
      for (const AdpcmCoef& pair : fmt.aCoef) {
        if (adpcm_first_delta(pair.iCoef1, pair.iCoef2, first) == 0) return false;
      }
    }
  }
  return true;
}

// Both encoders on every length of the shape and fmt record, whole and split.
void every_length_and_split(const Geometry& g, const AdpcmFormat& fmt, Trials trials = Trials::usual) {
  const std::size_t frame_bytes = g.bits / 8 * g.channels;
  std::mt19937 rng(g.channels * 1000 + g.bits * 10 + g.rate);
  // Every frame count up to a block and a few past it, then up to four
  // blocks in large steps; a trailing part of a frame at times.
  std::vector<std::size_t> lengths;
  const std::size_t spb = fmt.wSamplesPerBlock;
  for (std::size_t frames = 0; frames <= spb + 12; ++frames) {
    // Long blocks only near their ends and at every 13th length.
    if (spb < 600 || frames < 300 || frames + 12 > spb || frames % 13 == 0) lengths.push_back(frames);
  }
  for (std::size_t frames = std::size_t{fmt.wSamplesPerBlock} * 2 - 3; frames <= std::size_t{fmt.wSamplesPerBlock} * 4;
       frames += 97) {
    lengths.push_back(frames);
  }
  for (std::size_t frames : lengths) {
    const int kind = static_cast<int>(frames % 4);
    const std::size_t bytes = frames * frame_bytes + (frames % 5 == 0 ? rng() % frame_bytes : 0);
    const Bytes pcm = signal(kind, bytes, rng);
    const std::vector<std::size_t> whole = {bytes};
    const std::vector<std::size_t> split = random_calls(bytes, rng);
    if (!codable(g, fmt, pcm, whole) || !codable(g, fmt, pcm, split)) continue;
    const ref::Coded expected = ref::encode(g.channels, g.bits, fmt, pcm, whole);
    const ref::Coded got_whole = fast_encode(g.channels, g.bits, fmt, pcm, whole, trials);
    ASSERT_EQ(got_whole.blocks, expected.blocks) << frames << " frames, signal " << kind;
    ASSERT_EQ(got_whole.rec, expected.rec) << frames << " frames, signal " << kind;
    const ref::Coded expected_split = ref::encode(g.channels, g.bits, fmt, pcm, split);
    const ref::Coded got_split = fast_encode(g.channels, g.bits, fmt, pcm, split, trials);
    ASSERT_EQ(got_split.blocks, expected_split.blocks) << frames << " frames split, signal " << kind;
    ASSERT_EQ(got_split.rec, expected_split.rec) << frames << " frames split, signal " << kind;
  }
}

AdpcmFormat built_format(const Geometry& g) {
  AdpcmFormat fmt;
  EXPECT_EQ(adpcm_build_format(WaveFormat::pcm(g.channels, g.rate, g.bits), fmt), 1);
  return fmt;
}

const auto shapes = ::testing::Values(Geometry{1, 16, 11025}, Geometry{2, 16, 11025},
                                      Geometry{1, 8, 22050}, Geometry{2, 8, 8000},
                                      Geometry{1, 16, 44100}, Geometry{2, 16, 48000});

std::string shape_name(const ::testing::TestParamInfo<Geometry>& info) {
  return std::to_string(info.param.channels) + "ch" + std::to_string(info.param.bits) + "bit" +
         std::to_string(info.param.rate);
}

// The run's way with large inputs: passes grouped into calls of
// adpcm_encode_passes, lying one after another or apart, their blocks spread
// over a crew. Every pass must come out as a call of adpcm_encode for that
// pass alone would code it, and the whole as the straightforward encoder
// codes it.
void passes_on_threads(const Geometry& g, const AdpcmFormat& fmt, Trials trials) {
  const std::size_t frame_bytes = g.bits / 8 * g.channels;
  const std::size_t block_bytes = fmt.wSamplesPerBlock * frame_bytes;
  const WaveFormat wf = WaveFormat::pcm(g.channels, 0, g.bits);
  std::mt19937 rng(g.channels * 7 + g.bits + g.rate);
  Crew crew(4);
  for (int round = 0; round < 4; ++round) {
    const std::size_t bytes = (20 + rng() % 120) * block_bytes + rng() % block_bytes;
    const Bytes pcm = signal(round, bytes, rng);
    // Passes as the run's, now and then shorter, and some that end inside a frame.
    std::vector<std::size_t> calls;
    for (std::size_t left = bytes; left > 0;) {
      std::size_t n = rng() % 4 == 0 ? 1 + rng() % 5000 : 16384;
      if (rng() % 7 == 0) n += 1;
      calls.push_back(std::min(n, left));
      left -= calls.back();
    }

    // One call a pass, in this thread.
    std::vector<Bytes> alone;
    AdpcmEncoderState one;
    std::size_t at = 0;
    for (std::size_t n : calls) {
      Bytes out(n + 2 * fmt.wfx.nBlockAlign);
      const std::uint32_t got = adpcm_encode(one, wf, pcm.data() + at, fmt, out.data(), static_cast<std::uint32_t>(n));
      alone.emplace_back(out.begin(), out.begin() + got);
      at += n;
    }
    Bytes last(2 * fmt.wfx.nBlockAlign);
    last.resize(adpcm_encode(one, wf, nullptr, fmt, last.data(), 0));

    // Up to ADPCM_MAX_PASSES passes a call, on the crew.
    ref::Coded spread;
    AdpcmEncoderSeams seams;
    seams.generic_trials = trials == Trials::generic;
    seams.reconstructed = &spread.rec;
    AdpcmEncoderState many;
    many.crew = &crew;
    many.seams = &seams;
    at = 0;
    for (std::size_t first = 0; first < calls.size();) {
      const std::size_t n = std::min<std::size_t>(calls.size() - first, 1 + rng() % ADPCM_MAX_PASSES);
      std::vector<Bytes> apart(n);
      std::vector<AdpcmPass> passes(n);
      std::size_t total = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t len = calls[first + k];
        const std::uint8_t* p = pcm.data() + at;
        if (rng() % 3 == 0) {
          apart[k].assign(p, p + len);
          p = apart[k].data();
        }
        passes[k] = {p, static_cast<std::uint32_t>(len)};
        at += len;
        total += len;
      }
      Bytes out((total / block_bytes + 2) * fmt.wfx.nBlockAlign);
      const std::uint32_t got = adpcm_encode_passes(many, wf, fmt, passes, out.data());
      std::size_t placed = 0;
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(passes[k].out, out.data() + placed) << "pass " << first + k;
        ASSERT_EQ(Bytes(passes[k].out, passes[k].out + passes[k].coded), alone[first + k]) << "pass " << first + k;
        placed += passes[k].coded;
        spread.blocks.insert(spread.blocks.end(), passes[k].out, passes[k].out + passes[k].coded);
      }
      ASSERT_EQ(got, placed);
      first += n;
    }
    Bytes end(2 * fmt.wfx.nBlockAlign);
    end.resize(adpcm_encode(many, wf, nullptr, fmt, end.data(), 0));
    ASSERT_EQ(end, last);
    spread.blocks.insert(spread.blocks.end(), end.begin(), end.end());

    const ref::Coded expected = ref::encode(g.channels, g.bits, fmt, pcm, calls);
    ASSERT_EQ(spread.blocks, expected.blocks) << bytes << " bytes, signal " << round;
    ASSERT_EQ(spread.rec, expected.rec) << bytes << " bytes, signal " << round;
  }
}

class EncoderEquality : public ::testing::TestWithParam<Geometry> {};

TEST_P(EncoderEquality, SameBytesAndReconstructionForEveryLengthAndSplit) {
  every_length_and_split(GetParam(), built_format(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncoderEquality, shapes, shape_name);

// The trials of processors without AVX2.
class GenericEncoderEquality : public ::testing::TestWithParam<Geometry> {};

TEST_P(GenericEncoderEquality, SameBytesAndReconstructionForEveryLengthAndSplit) {
  every_length_and_split(GetParam(), built_format(GetParam()), Trials::generic);
}

INSTANTIATE_TEST_SUITE_P(Shapes, GenericEncoderEquality, shapes, shape_name);

class ThreadedEncoderEquality : public ::testing::TestWithParam<Geometry> {};

TEST_P(ThreadedEncoderEquality, PassesSpreadOverThreads) {
  passes_on_threads(GetParam(), built_format(GetParam()), Trials::usual);
  passes_on_threads(GetParam(), built_format(GetParam()), Trials::generic);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadedEncoderEquality, shapes, shape_name);

// Pairs beside the standard set, for records other than the program's own:
// the encoder takes those whose starting deltas cannot wrap, up to that
// limit, and refuses a record with any other pair.
AdpcmFormat with_pairs(const Geometry& g, const std::array<AdpcmCoef, 7>& pairs) {
  AdpcmFormat fmt = built_format(g);
  fmt.aCoef = pairs;
  return fmt;
}

// Each at the limit: a larger magnitude would let the starting delta wrap.
constexpr std::array<AdpcmCoef, 7> limit_pairs = {{{768, 0},
                                                   {-767, 0},
                                                   {0, 768},
                                                   {0, -767},
                                                   {384, -384},
                                                   {-384, 384},
                                                   {-383, -384}}};
constexpr std::array<std::array<AdpcmCoef, 7>, 3> refused_pairs = {{
    {{{-768, 0}, {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}}},
    {{{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {16384, -16384}}},
    {{{32767, -32768}, {-32768, 32767}, {16385, 0}, {0, -16385}, {256, 0}, {512, -256}, {-20000, 30000}}},
}};

class EncoderPairs : public ::testing::TestWithParam<Geometry> {};

TEST_P(EncoderPairs, LargestPairsTheTrialsTake) {
  every_length_and_split(GetParam(), with_pairs(GetParam(), limit_pairs));
  every_length_and_split(GetParam(), with_pairs(GetParam(), limit_pairs), Trials::generic);
}

TEST_P(EncoderPairs, OtherPairsAreRefused) {
  const Geometry g = GetParam();
  const Bytes pcm = fx::noise(20000, 3);
  for (const auto& pairs : refused_pairs) {
    const ref::Coded got = fast_encode(g.channels, g.bits, with_pairs(g, pairs), pcm, {pcm.size()}, Trials::usual);
    EXPECT_TRUE(got.blocks.empty());
    EXPECT_TRUE(got.rec.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncoderPairs,
                         ::testing::Values(Geometry{1, 16, 11025}, Geometry{2, 16, 11025}),
                         shape_name);

}  // namespace
