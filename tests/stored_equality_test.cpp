// The fixed-width decoders of stored samples (run/convert_stored.h) against
// the plain steps they stand in for: every float bit pattern, every 24-bit
// value, a dense set of doubles, in both byte orders, in the baseline and
// the AVX2 builds, at odd counts and odd addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/bytes.h"
#include "run/convert.h"
#include "run/convert_stored.h"

using namespace sonvix;

namespace {

struct Build {
  const char* name;
  StoredStep (*choose)(const SampleFormat&);
};
// The AVX2 build is left out where the processor lacks it, and the choice
// of the two where it is one of them.
std::vector<Build> builds() {
  std::vector<Build> b{{"plain", stored_step_plain}};
  const SampleFormat f = float_format(4, false);
  if (stored_step_avx2(f)) b.push_back({"avx2", stored_step_avx2});
  if (stored_step(f) != stored_step_plain(f) && stored_step(f) != stored_step_avx2(f)) {
    b.push_back({"chosen", stored_step});
  }
  return b;
}

// Values as `bytes`-byte words of the given order.
std::vector<std::uint8_t> store(const std::vector<std::uint64_t>& values, std::size_t bytes, bool big) {
  std::vector<std::uint8_t> out(values.size() * bytes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t k = 0; k < bytes; ++k) {
      out[i * bytes + k] = static_cast<std::uint8_t>(values[i] >> (8 * (big ? bytes - 1 - k : k)));
    }
  }
  return out;
}

// Runs a step and the reference over the same bytes placed `offset` bytes
// into buffers with room to widen, and says where they first differ.
std::string compare(StoredStep step, const SampleFormat& f, const std::vector<std::uint8_t>& in,
                    std::size_t offset) {
  std::vector<std::uint8_t> a(offset + 2 * in.size() + 16, 0xEE), b = a;
  std::copy(in.begin(), in.end(), a.begin() + static_cast<std::ptrdiff_t>(offset));
  std::copy(in.begin(), in.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  const std::size_t n = step(a.data() + offset, in.size());
  const std::size_t want = decode_stored_reference(std::span(b).subspan(offset), in.size(), f);
  if (n != want) return "returned " + std::to_string(n) + ", the reference " + std::to_string(want);
  const auto diff = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(offset + n), b.begin());
  if (diff.first == a.begin() + static_cast<std::ptrdiff_t>(offset + n)) return "";
  const std::size_t at = static_cast<std::size_t>(diff.first - a.begin()) - offset;
  return "output byte " + std::to_string(at) + " (sample " + std::to_string(at / 2) + ") differs";
}

const SampleFormat every_form[] = {float_format(4, false), float_format(4, true), float_format(8, false),
                                   float_format(8, true),  linear_format(3, false), linear_format(3, true),
                                   linear_format(4, false), linear_format(4, true), alaw_format(),
                                   ulaw_format()};

std::string form_name(const SampleFormat& f) {
  std::string s = f.companding == Companding::alaw ? "A-law"
                  : f.companding == Companding::ulaw ? "mu-law"
                  : f.is_float ? "float" + std::to_string(8 * f.bytes)
                               : "int" + std::to_string(8 * f.bytes);
  return s + (f.big_endian ? " be" : " le");
}

}  // namespace

// Every float: the reference's rule for each value once, then each build in
// each byte order over the same 65536 values, at an odd address. Threads
// share out the 65536 slices.
TEST(StoredEquality, EveryFloatBitPattern) {
  const auto all = builds();
  std::vector<std::pair<StoredStep, bool>> steps;
  for (const Build& b : all) {
    for (bool big : {false, true}) steps.emplace_back(b.choose(float_format(4, big)), big);
  }
#ifdef SONVIX_SANITIZED
  constexpr std::uint32_t stride = 61;  // a sanitized build takes one slice in 61
#else
  constexpr std::uint32_t stride = 1;
#endif
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint32_t> first_bad{0};
  auto work = [&] {
    std::vector<std::uint8_t> le(4 << 16), be(4 << 16), buf(4 * 65536 + 8);
    std::vector<std::uint8_t> want(2 << 16);
    for (std::uint32_t hi; (hi = next.fetch_add(stride)) < 65536;) {
      for (std::uint32_t lo = 0; lo < 65536; ++lo) {
        const std::uint32_t bits = hi << 16 | lo;
        for (int k = 0; k < 4; ++k) {
          le[4 * lo + k] = static_cast<std::uint8_t>(bits >> (8 * k));
          be[4 * lo + k] = static_cast<std::uint8_t>(bits >> (8 * (3 - k)));
        }
        const auto v = static_cast<std::uint16_t>(float_sample(std::bit_cast<float>(bits)));
        want[2 * lo] = static_cast<std::uint8_t>(v);
        want[2 * lo + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      const std::size_t offset = 1 + hi % 7;
      for (const auto& [step, big] : steps) {
        const auto& in = big ? be : le;
        std::copy(in.begin(), in.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
        const std::size_t n = step(buf.data() + offset, in.size());
        if (n != want.size() || !std::equal(want.begin(), want.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset))) {
          if (failures.fetch_add(1) == 0) first_bad = hi;
        }
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> crew;
  for (unsigned i = 0; i < threads; ++i) crew.emplace_back(work);
  for (auto& t : crew) t.join();
  EXPECT_EQ(failures.load(), 0u) << "first in the slice of floats with top 16 bits " << first_bad.load();

  // The rule used above is the reference's, sample by sample.
  std::vector<std::uint64_t> values;
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) values.push_back(rng());
  for (bool big : {false, true}) {
    auto in = store(values, 4, big);
    std::vector<std::uint8_t> buf = in;
    ASSERT_EQ(float_to_16_reference(buf, buf.size(), 4, big), 2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto v = static_cast<std::uint16_t>(float_sample(std::bit_cast<float>(static_cast<std::uint32_t>(values[i]))));
      ASSERT_EQ(buf[2 * i] | buf[2 * i + 1] << 8, v) << i;
    }
  }
}

// The count of samples clipped, by the rule it stands for: x * 32768 at
// least 32768.5 away from 0, NaN never. Every float bit pattern in slices
// (both byte orders), and doubles value by value at the edges.
bool clipped_by_rule(double x) {
  const double s = x * 32768;
  return s >= 32768.5 || s <= -32768.5;
}

TEST(StoredEquality, ClippedCountsByTheRule) {
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint64_t> failures{0};
  auto work = [&] {
    std::vector<std::uint8_t> le(4 << 16), be(4 << 16);
    for (std::uint32_t hi; (hi = next.fetch_add(1)) < 65536;) {
      std::uint64_t want = 0;
      for (std::uint32_t lo = 0; lo < 65536; ++lo) {
        const std::uint32_t bits = hi << 16 | lo;
        for (int k = 0; k < 4; ++k) {
          le[4 * lo + k] = static_cast<std::uint8_t>(bits >> (8 * k));
          be[4 * lo + k] = static_cast<std::uint8_t>(bits >> (8 * (3 - k)));
        }
        want += clipped_by_rule(std::bit_cast<float>(bits));
      }
      if (count_clipped(le.data(), le.size(), float_format(4, false)) != want ||
          count_clipped(be.data(), be.size(), float_format(4, true)) != want) {
        failures.fetch_add(1);
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> crew;
  for (unsigned i = 0; i < threads; ++i) crew.emplace_back(work);
  for (auto& t : crew) t.join();
  EXPECT_EQ(failures.load(), 0u) << "slices of floats counted wrong";

  const double edges[] = {1.0, -1.0, 32768.5 / 32768, -32768.5 / 32768, 0.0, -0.0, DBL_MAX, -DBL_MAX,
                          INFINITY, -INFINITY, DBL_TRUE_MIN, 2.0, -2.0};
  std::vector<std::uint64_t> values;
  for (double v : edges) {
    for (double w : {v, std::nextafter(v, -INFINITY), std::nextafter(v, INFINITY)}) {
      values.push_back(std::bit_cast<std::uint64_t>(w));
    }
  }
  for (std::uint64_t nan : {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull,
                            0xFFFFFFFFFFFFFFFFull}) {
    values.push_back(nan);
  }
  for (const std::uint64_t v : values) {
    for (bool big : {false, true}) {
      const auto in = store({v}, 8, big);
      EXPECT_EQ(count_clipped(in.data(), 8, float_format(8, big)), clipped_by_rule(std::bit_cast<double>(v)) ? 1u : 0u)
          << std::bit_cast<double>(v) << (big ? " big-endian" : "");
    }
  }
}

TEST(StoredEquality, EveryTwentyFourBitValue) {
  std::vector<std::uint64_t> values(1u << 24);
  for (std::uint32_t v = 0; v < values.size(); ++v) values[v] = v;
  for (const Build& b : builds()) {
    for (bool big : {false, true}) {
      const SampleFormat f = linear_format(3, big);
      EXPECT_EQ(compare(b.choose(f), f, store(values, 3, big), 3), "") << b.name << " " << form_name(f);
    }
  }
}

// Doubles: both sides of every half step of the 16-bit scale and of every
// whole step, from beyond -1 to beyond 1; zeros, subnormals, infinities,
// NaNs with and without payloads, values near full scale and huge ones;
// and random bit patterns.
TEST(StoredEquality, DenseDoubles) {
  std::vector<double> d;
  for (int k = -2 * 32770; k <= 2 * 32770; ++k) {
    const double v = k / 65536.0;
    d.push_back(v);
    d.push_back(std::nextafter(v, -INFINITY));
    d.push_back(std::nextafter(v, INFINITY));
  }
  const double specials[] = {0.0, -0.0, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN / 3,
                             DBL_MAX, -DBL_MAX, INFINITY, -INFINITY, 1.0, -1.0, 32767.0 / 32768,
                             -32767.0 / 32768, 32767.5 / 32768, -32767.5 / 32768, 32768.5 / 32768,
                             -32768.5 / 32768, 0x1p31, -0x1p31, 0x1p63, -0x1p63, 0x1p64, 1e300, -1e300,
                             0.5 / 32768 - 0x1p-60, 0.5 - 0x1p-54, FLT_MAX, -FLT_MAX};
  d.insert(d.end(), std::begin(specials), std::end(specials));
  std::vector<std::uint64_t> values;
  for (double v : d) values.push_back(std::bit_cast<std::uint64_t>(v));
  for (std::uint64_t nan : {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull,
                            0xFFF0000000000001ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}) {
    values.push_back(nan);
  }
  std::mt19937_64 rng(9);
  for (int i = 0; i < 1000000; ++i) values.push_back(rng());
  // Random values within full scale, where most samples lie.
  std::uniform_real_distribution<double> in_range(-1.01, 1.01);
  for (int i = 0; i < 1000000; ++i) values.push_back(std::bit_cast<std::uint64_t>(in_range(rng)));
  for (const Build& b : builds()) {
    for (bool big : {false, true}) {
      const SampleFormat f = float_format(8, big);
      EXPECT_EQ(compare(b.choose(f), f, store(values, 8, big), 5), "") << b.name << " " << form_name(f);
    }
  }
}

// Thirty-two-bit integers: the edges and random ones.
TEST(StoredEquality, ThirtyTwoBitIntegers) {
  std::vector<std::uint64_t> values{0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x8000FFFF};
  std::mt19937 rng(3);
  for (int i = 0; i < 1000000; ++i) values.push_back(rng());
  for (const Build& b : builds()) {
    for (bool big : {false, true}) {
      const SampleFormat f = linear_format(4, big);
      EXPECT_EQ(compare(b.choose(f), f, store(values, 4, big), 1), "") << b.name << " " << form_name(f);
    }
  }
}

// Every form and build at every count up to a few turns of the widest
// loop, a trailing part of a sample included, at each address offset
// within a vector's width: the turns, the tail after them and the
// boundary between them.
TEST(StoredEquality, OddCountsAndAddresses) {
  const std::vector<std::uint8_t> noise = fx::noise(600, 21);
  for (const Build& b : builds()) {
    for (const SampleFormat& f : every_form) {
      const StoredStep step = b.choose(f);
      ASSERT_NE(step, nullptr) << b.name << " " << form_name(f);
      for (std::size_t count = 0; count <= noise.size(); count += count < 200 ? 1 : 37) {
        const std::vector<std::uint8_t> in(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(count));
        for (std::size_t offset = 0; offset < 32; offset += count < 200 ? 7 : 1) {
          ASSERT_EQ(compare(step, f, in, offset), "")
              << b.name << " " << form_name(f) << ", " << count << " bytes at offset " << offset;
        }
      }
    }
  }
}

// The entry points the run calls give what the reference gives.
TEST(StoredEquality, DecodeStoredMatchesTheReference) {
  const std::vector<std::uint8_t> noise = fx::noise(16384, 4);
  for (const SampleFormat& f : every_form) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{8192}}) {
      std::vector<std::uint8_t> a(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(count));
      a.resize(2 * count + 8);
      std::vector<std::uint8_t> b = a;
      const std::size_t n = decode_stored(a, count, f);
      ASSERT_EQ(n, decode_stored_reference(b, count, f)) << form_name(f);
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin())) << form_name(f);
    }
  }
  // The results only: past them the buffers hold what each left there.
  auto same = [&](auto fast, auto reference, std::size_t count) {
    std::vector<std::uint8_t> a(noise), b(noise);
    a.resize(2 * a.size());
    b.resize(2 * b.size());
    const std::size_t n = fast(a, count);
    EXPECT_EQ(n, reference(b, count));
    a.resize(n);
    b.resize(n);
    EXPECT_EQ(a, b);
  };
  same([](std::span<std::uint8_t> b, std::size_t n) { return float_to_16(b, n, 8, true); },
       [](std::span<std::uint8_t> b, std::size_t n) { return float_to_16_reference(b, n, 8, true); }, 16384);
  same([](std::span<std::uint8_t> b, std::size_t n) { return narrow_to_16(b, n, 3, false); },
       [](std::span<std::uint8_t> b, std::size_t n) { return narrow_to_16_reference(b, n, 3, false); }, 16383);
  same(alaw_expand, alaw_expand_reference, 16384);
}
