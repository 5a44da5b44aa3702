// The fast block decoder against a straightforward one: every byte read with
// a bound check, every sample through adpcm_step. Both must return the same
// count and leave the same bytes in the output area, whatever the record,
// the blocks, their length and the room given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "adpcm/adpcm.h"
#include "common/crew.h"
#include "fixtures/bytes.h"

using namespace sonvix;
using fx::Bytes;

namespace {

std::uint16_t u16_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::int16_t s16_at(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(u16_at(b, at)); }

std::uint32_t reference_decode(const Bytes& fmt, const Bytes& block, std::uint16_t bits, Bytes& out) {
  // A record without wNumCoef holds no pairs, so no block can be decoded.
  if (fmt.size() < ADPCM_COEF_AT) return 0;
  const std::size_t channels = u16_at(fmt, 2);
  const std::size_t spb = u16_at(fmt, ADPCM_SAMPLES_PER_BLOCK_AT);
  const std::size_t pairs = std::min<std::size_t>(u16_at(fmt, ADPCM_NUM_COEF_AT), (fmt.size() - ADPCM_COEF_AT) / 4);
  if (channels < 1 || channels > 2) return 0;
  const std::size_t frame_bytes = (bits == 8 ? 1 : 2) * channels;
  const std::size_t header_bytes = 7 * channels;
  std::size_t at = 0;
  std::size_t written = 0;
  auto put = [&](std::int16_t v) {
    if (bits == 8) {
      out.at(written++) = static_cast<std::uint8_t>((v >> 8) + 128);
    } else {
      out.at(written++) = static_cast<std::uint8_t>(v);
      out.at(written++) = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
  };
  while (block.size() - at >= header_bytes) {
    AdpcmChannel ch[2];
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t predictor = block.at(at + c);
      if (predictor >= pairs) return 0;
      ch[c].coef1 = s16_at(fmt, ADPCM_COEF_AT + 4 * predictor);
      ch[c].coef2 = s16_at(fmt, ADPCM_COEF_AT + 4 * predictor + 2);
      ch[c].delta = s16_at(block, at + channels + 2 * c);
      ch[c].sample1 = s16_at(block, at + 3 * channels + 2 * c);
      ch[c].sample2 = s16_at(block, at + 5 * channels + 2 * c);
    }
    at += header_bytes;
    if (out.size() - written < 2 * frame_bytes) return static_cast<std::uint32_t>(written);
    for (std::size_t c = 0; c < channels; ++c) put(ch[c].sample2);
    for (std::size_t c = 0; c < channels; ++c) put(ch[c].sample1);
    const std::size_t codes = spb > 2 ? (spb - 2) * channels : 0;
    for (std::size_t k = 0; k < codes; ++k) {
      if (k % channels == 0 && out.size() - written < frame_bytes) return static_cast<std::uint32_t>(written);
      if (at + k / 2 >= block.size()) return static_cast<std::uint32_t>(written);
      const std::uint8_t b = block.at(at + k / 2);
      const int nibble = k % 2 == 0 ? b >> 4 : b & 15;
      put(adpcm_step(ch[k % channels], nibble >= 8 ? nibble - 16 : nibble));
    }
    at += (codes + 1) / 2;
  }
  return static_cast<std::uint32_t>(written);
}

std::uint32_t pick(std::mt19937& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

// Mostly ordinary numbers, often the extremes that overflow a narrow sum.
std::int16_t any_s16(std::mt19937& rng) {
  switch (pick(rng, 0, 5)) {
    case 0: return -32768;
    case 1: return 32767;
    case 2: return static_cast<std::int16_t>(pick(rng, 0, 40));
    default: return static_cast<std::int16_t>(pick(rng, 0, 65535));
  }
}

// A number of magnitude m (at most 32768) and either sign where it fits.
std::int16_t with_sign(std::mt19937& rng, std::uint32_t m) {
  const auto v = static_cast<std::int32_t>(m);
  return static_cast<std::int16_t>(m == 32768 || pick(rng, 0, 1) == 0 ? -v : v);
}

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Case {
  Bytes fmt;
  Bytes blocks;
  std::uint16_t bits;
  std::size_t room;
  std::uint32_t need;  // what the reference writes with room for all
};

Case random_case(std::mt19937& rng) {
  Case k;
  const std::uint16_t channels = pick(rng, 0, 19) == 0 ? std::uint16_t{3} : static_cast<std::uint16_t>(pick(rng, 1, 2));
  std::uint16_t spb;
  switch (pick(rng, 0, 3)) {
    case 0: spb = static_cast<std::uint16_t>(pick(rng, 0, 8)); break;
    case 1: spb = static_cast<std::uint16_t>(pick(rng, 0, 600)); break;
    case 2: spb = 2036; break;
    default: spb = static_cast<std::uint16_t>(pick(rng, 0, 65535)); break;
  }
  const std::uint32_t num_coef = pick(rng, 0, 10);
  const std::uint32_t held = pick(rng, 0, 3) == 0 ? pick(rng, 0, 10) : num_coef;
  const bool standard = pick(rng, 0, 1) == 0;
  k.fmt.assign(ADPCM_COEF_AT + 4 * held, 0);
  put16(k.fmt, 0, 2);
  put16(k.fmt, 2, channels);
  put16(k.fmt, ADPCM_SAMPLES_PER_BLOCK_AT, spb);
  put16(k.fmt, ADPCM_NUM_COEF_AT, num_coef);
  put16(k.fmt, 12, 1);  // a block align the parser takes; the decoder never reads it
  for (std::size_t p = 0; p < held; ++p) {
    std::int16_t c1 = any_s16(rng);
    std::int16_t c2 = any_s16(rng);
    if (standard && p < adpcm_coef1.size()) {
      c1 = adpcm_coef1[p];
      c2 = adpcm_coef2[p];
    } else if (pick(rng, 0, 2) == 0) {
      // |c1| + |c2| either side of 63488, where the decoder's arithmetic
      // changes.
      const std::uint32_t m1 = pick(rng, 30721, 32768);
      c1 = with_sign(rng, m1);
      c2 = with_sign(rng, 63488 + pick(rng, 0, 1) - m1);
    } else if (pick(rng, 0, 1) == 0) {
      // Multiples of 256, whose prediction sums leave nothing below the
      // point, so any rounding slip shows.
      c1 = static_cast<std::int16_t>(256 * (static_cast<int>(pick(rng, 0, 255)) - 128));
      c2 = static_cast<std::int16_t>(256 * (static_cast<int>(pick(rng, 0, 255)) - 128));
    }
    put16(k.fmt, ADPCM_COEF_AT + 4 * p, static_cast<std::uint16_t>(c1));
    put16(k.fmt, ADPCM_COEF_AT + 4 * p + 2, static_cast<std::uint16_t>(c2));
  }
  if (pick(rng, 0, 9) == 0) k.fmt.resize(pick(rng, 0, ADPCM_COEF_AT + 4));

  const std::size_t pairs = std::min<std::size_t>(num_coef, held);
  const std::size_t codes = spb > 2 ? (spb - 2u) * std::size_t{channels} : 0;
  const std::size_t block_bytes = 7u * channels + (codes + 1) / 2;
  for (std::uint32_t n = pick(rng, 1, 3); n > 0 && k.blocks.size() < 3000; --n) {
    const std::size_t at = k.blocks.size();
    k.blocks.resize(at + std::min<std::size_t>(block_bytes, 3000));
    for (std::size_t c = 0; c < channels; ++c) {
      const bool valid = pairs > 0 && pick(rng, 0, 29) != 0;
      k.blocks[at + c] = static_cast<std::uint8_t>(valid ? pick(rng, 0, static_cast<std::uint32_t>(pairs - 1))
                                                         : pick(rng, 0, 255));
      // Now and then the largest step with both samples at one end of the
      // range: the largest sums a pair can make.
      const bool edge = pick(rng, 0, 3) == 0;
      const std::int16_t end = pick(rng, 0, 1) == 0 ? std::int16_t{-32768} : std::int16_t{32767};
      put16(k.blocks, at + channels + 2 * c, static_cast<std::uint16_t>(edge ? 32767 : any_s16(rng)));
      put16(k.blocks, at + 3 * channels + 2 * c, static_cast<std::uint16_t>(edge ? end : any_s16(rng)));
      put16(k.blocks, at + 5 * channels + 2 * c, static_cast<std::uint16_t>(edge ? end : any_s16(rng)));
    }
    // Codes that make the step grow, stay at its floor, or wander.
    const std::uint32_t style = pick(rng, 0, 2);
    for (std::size_t i = at + 7u * channels; i < k.blocks.size(); ++i) {
      if (style == 0) {
        k.blocks[i] = static_cast<std::uint8_t>(rng());
      } else {
        const std::uint8_t small[] = {0x00, 0x01, 0x0F, 0x10, 0xF0, 0xF1, 0x1F, 0x11};
        const std::uint8_t large[] = {0x77, 0x88, 0x78, 0x87, 0x7F, 0x81};
        k.blocks[i] = style == 1 ? small[pick(rng, 0, 7)] : large[pick(rng, 0, 5)];
      }
    }
  }
  switch (pick(rng, 0, 3)) {
    case 0: k.blocks.resize(pick(rng, 0, 7u * channels + 4)); break;
    case 1: k.blocks.resize(pick(rng, 0, static_cast<std::uint32_t>(k.blocks.size()))); break;
    default: break;
  }
  k.bits = pick(rng, 0, 1) == 0 ? 8 : 16;
  return k;
}

// The cases with their room: the room an input needs (no byte decodes to
// more than four), then a random amount around it.
std::vector<Case> cases(int n) {
  std::mt19937 rng(20240611);
  std::vector<Case> all;
  for (int i = 0; i < n; ++i) {
    Case k = random_case(rng);
    Bytes full(4 * k.blocks.size() + 16, 0xEE);
    const std::uint32_t need = reference_decode(k.fmt, k.blocks, k.bits, full);
    switch (pick(rng, 0, 3)) {
      case 0: k.room = need; break;
      case 1: k.room = pick(rng, 0, need + 8); break;
      case 2: k.room = pick(rng, 0, 16); break;
      default: k.room = need + pick(rng, 0, 64); break;
    }
    k.need = need;
    all.push_back(std::move(k));
  }
  return all;
}

struct Tally {
  int decoded = 0;
  int cut_short = 0;
  int refused = 0;
};

// Cases [from, to): the decoder's count and bytes against the reference's.
Tally check(const std::vector<Case>& all, std::size_t from, std::size_t to) {
  Tally t;
  for (std::size_t i = from; i < to; ++i) {
    const Case& k = all[i];
    Bytes expected(k.room, 0xEE);
    const std::uint32_t want = reference_decode(k.fmt, k.blocks, k.bits, expected);
    // A record the parser refuses never reaches the decoder: the run
    // refuses the file first.
    const AdpcmParsed rec = adpcm_parse_input(k.fmt, UINT64_MAX);
    if (!rec.ok) {
      ++t.refused;
      continue;
    }
    Bytes got(k.room, 0xEE);
    const std::uint32_t n = adpcm_decode_block(rec.input, k.blocks, k.bits, got);
    EXPECT_EQ(n, want) << "case " << i;
    EXPECT_EQ(got, expected) << "case " << i;
    if (n != want || got != expected) break;
    t.decoded += want > 0;
    t.cut_short += want > 0 && want < k.need;
  }
  return t;
}

TEST(DecoderEquality, MatchesTheStraightforwardDecoder) {
  const std::vector<Case> all = cases(10000);
  const Tally t = check(all, 0, all.size());
  // The generator must reach the decoding paths, not only the refusals.
  EXPECT_GT(t.decoded, 4000);
  EXPECT_GT(t.cut_short, 1000);
  EXPECT_GT(t.refused, 0);
}

// The decoder keeps nothing between calls: calls in many threads at once
// give what they give one at a time.
TEST(DecoderEquality, MatchesOnManyThreadsAtOnce) {
  const std::vector<Case> all = cases(10000);
  constexpr unsigned parts = 16;
  Tally tallies[parts];
  Crew crew(4);
  crew.run(parts, [&](unsigned part) {
    tallies[part] = check(all, all.size() * part / parts, all.size() * (part + 1) / parts);
  });
  int decoded = 0;
  for (const Tally& t : tallies) decoded += t.decoded;
  EXPECT_GT(decoded, 4000);
}

}  // namespace
