// The Creative ADPCM decoder against the rule as its format's descriptions
// state it: every state under every code of every pack's widths, and whole
// streams, cut into calls of any size, against a plain loop of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "adpcm/creative.h"

using namespace sonvix;

namespace {

// One code as the descriptions put it, with branches.
std::int16_t described_step(CreativeChannel& ch, unsigned code, const CreativeCode& shape) {
  const unsigned top = 1u << (shape.bits - 1);
  const unsigned magnitude = code & (top - 1);
  const int difference = static_cast<int>(magnitude) << (ch.step + shape.shift);
  int value = code & top ? ch.predictor - difference : ch.predictor + difference;
  if (value > 127) value = 127;
  if (value < -128) value = -128;
  ch.predictor = value;
  if (magnitude >= shape.raise) {
    if (ch.step < 3) ++ch.step;
  } else if (magnitude == 0) {
    if (ch.step > 0) --ch.step;
  }
  return static_cast<std::int16_t>(value * 128);
}

TEST(Creative, EveryStateUnderEveryCode) {
  for (const CreativePack& pack : creative_packs) {
    for (std::size_t k = 0; k < pack.count; ++k) {
      const CreativeCode& shape = pack.codes[k];
      for (int predictor = -128; predictor <= 127; ++predictor) {
        for (int step = 0; step <= 3; ++step) {
          for (unsigned code = 0; code < (1u << shape.bits); ++code) {
            CreativeChannel ours{predictor, step}, described{predictor, step};
            const std::int16_t got = creative_step(ours, code, shape);
            ASSERT_EQ(got, described_step(described, code, shape))
                << "bits " << int{shape.bits} << ", predictor " << predictor << ", step " << step << ", code " << code;
            ASSERT_EQ(ours.predictor, described.predictor);
            ASSERT_EQ(ours.step, described.step);
          }
        }
      }
    }
  }
}

// Random bytes, references first, decoded in calls of random sizes with
// random room, against one loop of described steps; the state carries.
TEST(Creative, StreamsInCallsOfAnySize) {
  std::mt19937 rng(5);
  struct Case {
    unsigned pack;
    std::size_t channels;
  } cases[] = {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 1}, {3, 2}, {3, 4}};
  for (const auto& c : cases) {
    const CreativePack& p = creative_packs[c.pack - 1];
    std::vector<std::uint8_t> bytes(20000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::vector<std::int16_t> want;
    std::vector<CreativeChannel> described(c.channels);
    for (std::size_t i = 0; i < c.channels; ++i) want.push_back(static_cast<std::int16_t>((bytes[i] - 128) * 128));
    for (std::size_t at = c.channels; at < bytes.size(); ++at) {
      for (std::size_t k = 0; k < p.count; ++k) {
        const CreativeCode& shape = p.codes[k];
        want.push_back(described_step(described[k % c.channels], (bytes[at] >> shape.at) & ((1u << shape.bits) - 1u),
                                      shape));
      }
    }
    std::vector<CreativeChannel> ours(c.channels);
    std::size_t references = c.channels;
    std::vector<std::int16_t> got;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t take = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 700);
      std::vector<std::int16_t> out(rng() % 3000);
      const std::size_t n = creative_decode(c.pack, ours, references, {bytes.data() + at, take}, out);
      // What the call took: the references it gave, then a byte per pack's codes.
      const std::size_t refs = std::min(n, at < c.channels ? c.channels - at : 0);
      ASSERT_EQ((n - refs) % p.count, 0u);
      at += refs + (n - refs) / p.count;
      got.insert(got.end(), out.begin(), out.begin() + static_cast<long>(n));
    }
    ASSERT_EQ(got, want) << "pack " << c.pack << ", " << c.channels << " channels";
  }
}

}  // namespace
