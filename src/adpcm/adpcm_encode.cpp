// The streaming ADPCM encoder: PCM frames are gathered into work_buf until a
// block is full; each block is coded with the best of the seven coefficient
// pairs per channel. Block layout: see adpcm.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONVIX_HAVE_AVX2_PATH 1
#endif

#include "adpcm/adpcm.h"
#include "formats/byte_writer.h"

namespace sonvix {

namespace {

constexpr std::size_t NUM_PAIRS = 7;
constexpr std::size_t FIRST_FRAMES = 5;
// The largest block adpcm_build_format makes: 2560 bytes, 2548 frames.
constexpr std::size_t MAX_FRAMES = 2560;
constexpr std::size_t LANES = 8;

// Set by tests, so the portable trials run on processors with AVX2 too.
bool portable_only = false;

std::int16_t sample_at(const AdpcmEncoderState& s, const std::uint8_t* frames, std::uint32_t frame,
                       std::size_t channel) {
  const std::uint8_t* p = frames + std::size_t{frame} * s.frame_bytes;
  if (s.bits == 8) return static_cast<std::int16_t>((p[channel] - 128) * 256);
  p += 2 * channel;
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// The seven trials of one channel. Their chains do not depend on each
// other, so they run side by side, one to a vector lane (the eighth lane
// repeats the first and is ignored); each trial keeps its codes, so the
// winner's are written without coding again.
struct Trials {
  std::int32_t s1[NUM_PAIRS];
  std::int32_t s2[NUM_PAIRS];
  std::int32_t delta[NUM_PAIRS];
  std::int32_t c1[NUM_PAIRS];
  std::int32_t c2[NUM_PAIRS];
  std::uint32_t err[NUM_PAIRS];
  std::int16_t start_delta[NUM_PAIRS];
};

// Every lane's code (its low four bits; the rest is don't-care) for the
// frames from the third on, four frames to a 32-byte group: lanes 0-3 in the
// first half, 4-7 in the second, each half frame by frame. That is the order
// in which the vector code gathers them, one store per group.
struct Codes {
  static constexpr std::size_t GROUPS = (MAX_FRAMES - 2 + 3) / 4;
  alignas(32) std::uint8_t bytes[GROUPS * 32];

  static std::size_t offset(std::uint32_t frame, std::size_t lane) {
    const std::uint32_t i = frame - 2;
    return std::size_t{i / 4} * 32 + lane / 4 * 16 + i % 4 * 4 + lane % 4;
  }
  std::uint8_t at(std::uint32_t frame, std::size_t lane) const {
    return static_cast<std::uint8_t>(bytes[offset(frame, lane)] & 15);
  }
  void set(std::uint32_t frame, std::size_t lane, std::uint8_t code) {
    bytes[offset(frame, lane)] = code;
  }
};

// One channel of one block for the trials: its state in, errors out.
struct Chain {
  Trials* t;
  const std::int32_t* x;  // the channel's samples, frame by frame
  Codes* codes;
};

typedef std::int32_t Vi __attribute__((vector_size(32)));
typedef std::uint32_t Vu __attribute__((vector_size(32)));
typedef std::int8_t Vb __attribute__((vector_size(8)));

// The vectors never cross a call: everything below is inlined.
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define SONVIX_INLINE __attribute__((always_inline)) inline

SONVIX_INLINE Vi splat(std::int32_t v) { return Vi{v, v, v, v, v, v, v, v}; }
SONVIX_INLINE Vi lanes(const std::int32_t (&a)[NUM_PAIRS]) {
  return Vi{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[0]};
}
// b where the mask is set, else c.
SONVIX_INLINE Vi select(Vi mask, Vi b, Vi c) { return (b & mask) | (c & ~mask); }

// The portable trials, in plain vector arithmetic (two SSE2 halves on a
// processor without AVX2): exactly as adpcm_step and the division by delta
// would do it. The code comes from comparisons: (x - p) / delta truncated
// toward zero and limited to -8..7. delta is 1..32767, so every multiple
// below fits 32 bits, and pairs inside ±16384 keep the prediction's sum
// below 2^31 (other pairs take run_trials_wide).
template <std::size_t N>
SONVIX_INLINE void portable_steps(const Chain* ch, std::uint32_t frames) {
  Vi s1[N], s2[N], delta[N];
  Vu err[N];
  for (std::size_t n = 0; n < N; ++n) {
    s1[n] = lanes(ch[n].t->s1);
    s2[n] = lanes(ch[n].t->s2);
    delta[n] = lanes(ch[n].t->delta);
    err[n] = Vu{};
  }
  const Vi c1 = lanes(ch[0].t->c1), c2 = lanes(ch[0].t->c2);
  const Vi one = splat(1), two = splat(2), four = splat(4), seven = splat(7), fifteen = splat(15);
  const Vi lo = splat(-32768), hi = splat(32767), floor16 = splat(16);
  for (std::uint32_t f = 2; f < frames; ++f) {
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      const Vi xv = splat(ch[n].x[f]);
      const Vi p = (s1[n] * c1 + s2[n] * c2) >> 8;
      const Vi diff = xv - p;
      const Vi neg = diff >> 31;  // all ones for a negative difference
      Vi a = (diff ^ neg) - neg;
      const Vi d = delta[n];
      const Vi d4 = d << 2, d2 = d << 1;
      Vi m = a >= d4;
      Vi q = m & four;
      a -= m & d4;
      m = a >= d2;
      q |= m & two;
      a -= m & d2;
      m = a >= d;
      q |= m & one;
      a -= m & d;
      // q is min(|diff| / delta, 7); only the negative side reaches 8.
      q += neg & (q == seven) & (a >= d) & one;
      const Vi code = (q ^ neg) - neg;
      Vi v = p + code * d;
      v = select(v < lo, lo, v);
      v = select(v > hi, hi, v);
      const Vi e = v - xv;
      const Vi en = e >> 31;
      const Vu ae = (Vu)((e ^ en) - en);
      err[n] += (ae * ae) >> 7;
      // The adaptation factor of the code depends on its magnitude q alone:
      // 230 up to 3, then 307, 409, 512, 614 and 768.
      const Vi factor = splat(230) + ((q >= four) & splat(77)) + ((q >= splat(5)) & splat(102)) +
                        ((q >= splat(6)) & splat(103)) + ((q >= seven) & splat(102)) +
                        ((q >= splat(8)) & splat(154));
      // The new delta keeps its low 16 bits, signed, and is at least 16.
      Vi next = (factor * d) >> 8;
      next = (next << 16) >> 16;
      delta[n] = select(next < floor16, floor16, next);
      s2[n] = s1[n];
      s1[n] = v;
      const Vb nibbles = __builtin_convertvector(code & fifteen, Vb);
      std::uint8_t* g = ch[n].codes->bytes + Codes::offset(f, 0);
      std::memcpy(g, &nibbles, 4);
      std::memcpy(g + 16, reinterpret_cast<const std::uint8_t*>(&nibbles) + 4, 4);
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t k = 0; k < NUM_PAIRS; ++k) ch[n].t->err[k] = err[n][k];
  }
}

void run_trials_portable(std::size_t jobs, const Chain* ch, std::uint32_t frames) {
  if (jobs == 2) {
    portable_steps<2>(ch, frames);
  } else {
    portable_steps<1>(ch, frames);
  }
}

#ifdef SONVIX_HAVE_AVX2_PATH

#define SONVIX_AVX2 __attribute__((target("avx2")))
#define SONVIX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The AVX2 trials work on 256 times the samples. Then the prediction's
// floor is a mask, not a shift, and the low byte of |diff| is free to count
// the code while the three compare-and-subtract stages divide by delta:
// each stage takes away 256*k*delta - k, so it adds k to the low byte. What
// is left, 256 * remainder + q, gives the reconstruction without a multiply
// (x minus or plus the remainder), the code (its low byte, signed) and the
// adaptation factor (a table look-up by the low byte).

// Both 128-bit halves of a pshufb mask or table are the same; Z is a zero byte.
constexpr char Z = static_cast<char>(0x80);
#define SONVIX_DWORDS(b0, b1, b2, b3)                                                    \
  b0, b1, b2, b3, (b0) | 4, (b1) | 4, (b2) | 4, (b3) | 4, (b0) | 8, (b1) | 8, (b2) | 8, \
      (b3) | 8, (b0) | 12, (b1) | 12, (b2) | 12, (b3) | 12
#define SONVIX_HALVES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

// The adaptation factor of q = 0..7: its low bytes, then its high bytes.
#define SONVIX_FACTOR_BYTES                                                                   \
  static_cast<char>(0xE6), static_cast<char>(0xE6), static_cast<char>(0xE6),                  \
      static_cast<char>(0xE6), 0x33, static_cast<char>(0x99), 0x00, 0x66, 0, 0, 0, 0, 1, 1, 2, 2

struct Avx2Consts {
  __m256i coef;      // per lane: c1 in the low 16 bits, c2 in the high
  __m256i floor256;  // clears the low byte: 256 * floor(sum / 256)
  __m256i one;
  __m256i vmax;      // the clamp of 256 * v + 128
  __m256i vmin;
  __m256i bytes12;   // bytes 1 and 2 of each lane to its low 16 bits
  __m256i s1_up;     // the low 16 bits of each lane to its high 16 bits
  __m256i times256;  // the low 16 bits of each lane to bits 8-23
  __m256i q_twice;   // the low byte of each lane to its bytes 0 and 1
  __m256i q_high;    // + 8 on byte 1: the high byte's half of the table
  __m256i factor;
  __m256i factor8;   // the factor of q = 8
  __m256i delta16;
  __m256i slot[4];   // each lane's low byte to its place in a code group
};

// One channel's trials while the frames go by.
struct Avx2Chain {
  __m256i s;      // per lane: sample1 in the low 16 bits, sample2 in the high
  __m256i delta;  // 16..32767
  __m256i err;
  __m256i codes;  // the code group being filled
};

SONVIX_AVX2_INLINE __m256i blend_sign(__m256i a, __m256i b, __m256i sign) {
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(sign)));
}

// One frame of every trial of a chain. xf holds 256 x and 256 x + 128.
SONVIX_AVX2_INLINE void avx2_step(Avx2Chain& c, const Avx2Consts& k, const std::int32_t* xf,
                                  __m256i slot) {
  const __m256i x = _mm256_set1_epi32(xf[0]);
  const __m256i xmid = _mm256_set1_epi32(xf[1]);
  const __m256i t1 = _mm256_sub_epi32(_mm256_shuffle_epi8(c.delta, k.times256), k.one);
  const __m256i t2 = _mm256_add_epi32(t1, t1);
  const __m256i t4 = _mm256_add_epi32(t2, t2);
  const __m256i p = _mm256_and_si256(_mm256_madd_epi16(c.s, k.coef), k.floor256);
  const __m256i diff = _mm256_sub_epi32(x, p);
  // Unsigned minimum: a stage that overshoots wraps to a huge value.
  __m256i a = _mm256_abs_epi32(diff);
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t4));
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t2));
  a = _mm256_min_epu32(a, _mm256_sub_epi32(a, t1));
  // A fourth stage for the negative side alone, which reaches -8; its sign
  // bit marks the lanes that took it.
  const __m256i a8 = _mm256_sub_epi32(a, t1);
  const __m256i eight = _mm256_andnot_si256(a8, diff);
  const __m256i code = _mm256_sign_epi32(blend_sign(a, a8, eight), diff);
  // 256 v + 128: the code's low byte (at most 8 either way) cannot borrow
  // from v.
  __m256i v = _mm256_sub_epi32(xmid, code);
  v = _mm256_max_epi32(_mm256_min_epi32(v, k.vmax), k.vmin);
  c.s = _mm256_or_si256(_mm256_shuffle_epi8(c.s, k.s1_up), _mm256_shuffle_epi8(v, k.bytes12));
  // |v - x| is bytes 1 and 2 of |(256 v + 128 +- small) - (256 x + 128)|.
  const __m256i u = _mm256_shuffle_epi8(_mm256_abs_epi32(_mm256_sub_epi32(v, xmid)), k.bytes12);
  c.err = _mm256_add_epi32(c.err, _mm256_srli_epi32(_mm256_mullo_epi32(u, u), 7));
  const __m256i ctrl = _mm256_or_si256(_mm256_shuffle_epi8(a, k.q_twice), k.q_high);
  const __m256i factor = blend_sign(_mm256_shuffle_epi8(k.factor, ctrl), k.factor8, eight);
  // The new delta: bytes 1 and 2 of factor * delta, signed, at least 16.
  const __m256i prod = _mm256_madd_epi16(factor, c.delta);
  c.delta = _mm256_max_epi16(_mm256_shuffle_epi8(prod, k.bytes12), k.delta16);
  c.codes = _mm256_or_si256(c.codes, _mm256_shuffle_epi8(code, slot));
}

SONVIX_AVX2_INLINE __m256i avx2_lanes(const std::int32_t (&a)[NUM_PAIRS]) {
  return _mm256_setr_epi32(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[0]);
}

SONVIX_AVX2_INLINE __m256i avx2_pairs(const std::int32_t (&lo)[NUM_PAIRS],
                                      const std::int32_t (&hi)[NUM_PAIRS]) {
  std::int32_t w[NUM_PAIRS];
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    w[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(lo[k]) & 0xFFFF) |
                                     (static_cast<std::uint32_t>(hi[k]) << 16));
  }
  return avx2_lanes(w);
}

template <std::size_t N>
SONVIX_AVX2_INLINE void avx2_trials(const Chain* ch, std::uint32_t frames) {
  Avx2Consts k;
  k.coef = avx2_pairs(ch[0].t->c1, ch[0].t->c2);
  k.floor256 = _mm256_set1_epi32(~0xFF);
  k.one = _mm256_set1_epi32(1);
  k.vmax = _mm256_set1_epi32(32767 * 256 + 128);
  k.vmin = _mm256_set1_epi32(-32768 * 256 + 128);
  k.bytes12 = SONVIX_HALVES(SONVIX_DWORDS(1, 2, Z, Z));
  k.s1_up = SONVIX_HALVES(SONVIX_DWORDS(Z, Z, 0, 1));
  k.times256 = SONVIX_HALVES(SONVIX_DWORDS(Z, 0, 1, Z));
  k.q_twice = SONVIX_HALVES(SONVIX_DWORDS(0, 0, Z, Z));
  k.q_high = _mm256_set1_epi32(static_cast<int>(0x80800800u));
  k.factor = SONVIX_HALVES(SONVIX_FACTOR_BYTES);
  k.factor8 = _mm256_set1_epi32(768);
  k.delta16 = _mm256_set1_epi32(16);
  k.slot[0] = SONVIX_HALVES(0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
  k.slot[1] = SONVIX_HALVES(Z, Z, Z, Z, 0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z);
  k.slot[2] = SONVIX_HALVES(Z, Z, Z, Z, Z, Z, Z, Z, 0, 4, 8, 12, Z, Z, Z, Z);
  k.slot[3] = SONVIX_HALVES(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, 4, 8, 12);

  alignas(32) std::int32_t scaled[N][MAX_FRAMES][2];
  Avx2Chain c[N];
  for (std::size_t n = 0; n < N; ++n) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      scaled[n][f][0] = ch[n].x[f] * 256;
      scaled[n][f][1] = ch[n].x[f] * 256 + 128;
    }
    c[n].s = avx2_pairs(ch[n].t->s1, ch[n].t->s2);
    c[n].delta = avx2_lanes(ch[n].t->delta);
    c[n].err = _mm256_setzero_si256();
    c[n].codes = _mm256_setzero_si256();
  }

  const std::uint32_t steps = frames > 2 ? frames - 2 : 0;
  std::uint32_t i = 0;
  for (; i + 4 <= steps; i += 4) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) {
#pragma GCC unroll 4
      for (std::size_t n = 0; n < N; ++n) avx2_step(c[n], k, scaled[n][2 + i + j], k.slot[j]);
    }
    for (std::size_t n = 0; n < N; ++n) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(ch[n].codes->bytes + i / 4 * 32), c[n].codes);
      c[n].codes = _mm256_setzero_si256();
    }
  }
  if (i < steps) {
    for (std::size_t j = 0; i + j < steps; ++j) {
      for (std::size_t n = 0; n < N; ++n) avx2_step(c[n], k, scaled[n][2 + i + j], k.slot[j]);
    }
    for (std::size_t n = 0; n < N; ++n) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(ch[n].codes->bytes + i / 4 * 32), c[n].codes);
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    alignas(32) std::uint32_t err[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(err), c[n].err);
    for (std::size_t p = 0; p < NUM_PAIRS; ++p) ch[n].t->err[p] = err[p];
  }
}

SONVIX_AVX2 void run_trials_avx2(std::size_t jobs, const Chain* ch, std::uint32_t frames) {
  if (jobs == 2) {
    avx2_trials<2>(ch, frames);
  } else {
    avx2_trials<1>(ch, frames);
  }
}

#endif  // SONVIX_HAVE_AVX2_PATH

// The same results either way.
void run_trials(std::size_t jobs, const Chain* ch, std::uint32_t frames) {
#ifdef SONVIX_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !portable_only) {
    run_trials_avx2(jobs, ch, frames);
    return;
  }
#endif
  run_trials_portable(jobs, ch, frames);
}

bool small_pairs(const AdpcmFormat& fmt) {
  for (const AdpcmCoef& c : fmt.aCoef) {
    if (c.iCoef1 < -16384 || c.iCoef1 > 16384 || c.iCoef2 < -16384 || c.iCoef2 > 16384) {
      return false;
    }
  }
  return true;
}

// The vector trials divide by comparisons, which needs a positive delta; a
// starting delta past 32767 wraps (possible only with large pairs).
bool positive_deltas(const Trials& t) {
  return std::all_of(std::begin(t.start_delta), std::end(t.start_delta),
                     [](std::int16_t d) { return d > 0; });
}

// The prediction in 64 bits, for coefficient pairs whose sums can leave 32.
std::int32_t predict_wide(std::int32_t s1, std::int32_t s2, std::int32_t c1, std::int32_t c2) {
  return static_cast<std::int32_t>((std::int64_t{s1} * c1 + std::int64_t{s2} * c2) >> 8);
}

void run_trials_wide(const Chain& ch, std::uint32_t frames) {
  Trials& t = *ch.t;
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    for (std::uint32_t f = 2; f < frames; ++f) {
      const std::int32_t x = ch.x[f];
      const std::int32_t p = predict_wide(t.s1[k], t.s2[k], t.c1[k], t.c2[k]);
      const std::int32_t code = std::clamp((x - p) / t.delta[k], std::int32_t{-8}, std::int32_t{7});
      const std::int32_t v = std::clamp(p + code * t.delta[k], std::int32_t{-32768}, std::int32_t{32767});
      const auto diff = static_cast<std::uint32_t>(std::abs(v - x));
      t.err[k] += (diff * diff) >> 7;
      const auto next = static_cast<std::int16_t>(
          (std::int32_t{adpcm_adapt_table[static_cast<std::size_t>(code & 15)]} * t.delta[k]) >> 8);
      t.delta[k] = next < 16 ? 16 : next;
      t.s2[k] = t.s1[k];
      t.s1[k] = v;
      ch.codes->set(f, k, static_cast<std::uint8_t>(code & 15));
    }
  }
}

// One block being coded: its first five frames and, per channel, the
// trials, the samples and the codes.
struct BlockJob {
  const std::uint8_t* in;
  std::uint8_t* out;
  std::int16_t first[ADPCM_MAX_CHANNELS][FIRST_FRAMES];
  Trials trials[ADPCM_MAX_CHANNELS];
};

void start_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt, std::uint32_t frames,
                 BlockJob& job) {
  // A final block of fewer than five frames (or of one frame, which still
  // writes a sample1) takes silence for the frames it lacks, so it never
  // depends on what earlier blocks left in work_buf.
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::uint32_t i = 0; i < FIRST_FRAMES; ++i) {
      job.first[c][i] = i < frames ? sample_at(s, job.in, i, c) : std::int16_t{0};
    }
    Trials& t = job.trials[c];
    for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
      t.c1[k] = fmt.aCoef[k].iCoef1;
      t.c2[k] = fmt.aCoef[k].iCoef2;
      t.start_delta[k] = adpcm_first_delta(fmt.aCoef[k].iCoef1, fmt.aCoef[k].iCoef2, job.first[c]);
      t.delta[k] = t.start_delta[k];
      t.s2[k] = job.first[c][0];
      t.s1[k] = job.first[c][1];
      t.err[k] = 0;
    }
  }
}

// Writes a block whose trials have run and returns its size.
std::uint32_t finish_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                           std::uint32_t frames, const BlockJob& job, const Codes* const* codes) {
  std::uint8_t best[ADPCM_MAX_CHANNELS] = {};
  std::int16_t best_delta[ADPCM_MAX_CHANNELS] = {};
  for (std::size_t c = 0; c < s.channels; ++c) {
    // A tie goes to the lowest pair.
    const Trials& t = job.trials[c];
    std::size_t b = 0;
    for (std::size_t k = 1; k < NUM_PAIRS; ++k) {
      if (t.err[k] < t.err[b]) b = k;
    }
    best[c] = static_cast<std::uint8_t>(b);
    best_delta[c] = t.start_delta[b];
  }

  ByteWriter head({job.out, std::size_t{s.header_bytes}});
  for (std::size_t c = 0; c < s.channels; ++c) head.u8(best[c]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(best_delta[c]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(job.first[c][1]);
  for (std::size_t c = 0; c < s.channels; ++c) head.s16le(job.first[c][0]);
  std::uint8_t* p = job.out + head.pos();

  // The winners' codes, channel 0 first within a frame, two to a byte; a
  // last code without a partner is not written.
  const Codes& c0 = *codes[0];
  const std::size_t b0 = best[0];
  std::uint32_t code_bytes = 0;
  if (frames > 2) {
    if (s.channels == 1) {
      code_bytes = (frames - 2) / 2;
      for (std::uint32_t i = 0; i < code_bytes; ++i) {
        p[i] = static_cast<std::uint8_t>((c0.at(2 + 2 * i, b0) << 4) | c0.at(3 + 2 * i, b0));
      }
    } else {
      const Codes& c1 = *codes[1];
      const std::size_t b1 = best[1];
      code_bytes = frames - 2;
      for (std::uint32_t i = 0; i < code_bytes; ++i) {
        p[i] = static_cast<std::uint8_t>((c0.at(2 + i, b0) << 4) | c1.at(2 + i, b1));
      }
    }
  }

  if (s.reconstructed) {
    // Replays the written codes as the decoder will.
    AdpcmChannel ch[ADPCM_MAX_CHANNELS];
    for (std::size_t c = 0; c < s.channels; ++c) {
      ch[c].coef1 = fmt.aCoef[best[c]].iCoef1;
      ch[c].coef2 = fmt.aCoef[best[c]].iCoef2;
      ch[c].delta = best_delta[c];
      ch[c].sample2 = job.first[c][0];
      ch[c].sample1 = job.first[c][1];
      s.reconstructed->push_back(job.first[c][0]);
    }
    for (std::size_t c = 0; c < s.channels; ++c) s.reconstructed->push_back(job.first[c][1]);
    const std::uint32_t written_codes = code_bytes * 2;
    for (std::uint32_t i = 0; i < written_codes; ++i) {
      const std::size_t c = i % s.channels;
      const std::uint8_t nibble = codes[c]->at(2 + i / s.channels, best[c]);
      s.reconstructed->push_back(adpcm_step(ch[c], nibble >= 8 ? nibble - 16 : nibble));
    }
  }
  return s.header_bytes + code_bytes;
}

// Codes `blocks` blocks (one or two) of `frames` frames each into `out`, one
// after another, and returns the bytes written. Two mono blocks, or the two
// channels of one stereo block, run their trials together.
std::uint32_t code_blocks(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                          const std::uint8_t* const* in, std::size_t blocks, std::uint32_t frames,
                          std::uint8_t* out) {
  BlockJob job[2];
  alignas(32) std::int32_t x[2][MAX_FRAMES];
  Codes codes[2];
  Chain chains[2] = {};
  const Codes* code_of[2] = {&codes[0], &codes[1]};
  std::size_t jobs = 0;
  bool narrow = small_pairs(fmt);
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].in = in[b];
    start_block(s, fmt, frames, job[b]);
    for (std::size_t c = 0; c < s.channels; ++c, ++jobs) {
      for (std::uint32_t f = 0; f < frames; ++f) x[jobs][f] = sample_at(s, job[b].in, f, c);
      chains[jobs] = {&job[b].trials[c], x[jobs], &codes[jobs]};
      narrow = narrow && positive_deltas(job[b].trials[c]);
    }
  }
  if (narrow) {
    run_trials(jobs, chains, frames);
  } else {
    for (std::size_t j = 0; j < jobs; ++j) run_trials_wide(chains[j], frames);
  }
  std::uint32_t written = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].out = out + written;
    written += finish_block(s, fmt, frames, job[b], code_of + b * s.channels);
  }
  return written;
}

}  // namespace

void adpcm_encoder_force_portable(bool on) { portable_only = on; }

std::uint32_t adpcm_encode(AdpcmEncoderState& state, const WaveFormat& pcm,
                           const std::uint8_t* in, const AdpcmFormat& fmt,
                           std::uint8_t* out, std::uint32_t count) {
  if (!state.work_buf.allocated()) {
    // Frames of other shapes cannot be coded: the block header and the
    // channel state hold two channels, and samples are 8 or 16 bits.
    if (pcm.nChannels < 1 || pcm.nChannels > 2 ||
        (pcm.wBitsPerSample != 8 && pcm.wBitsPerSample != 16)) {
      return 0;
    }
    state.channels = static_cast<std::uint8_t>(pcm.nChannels);
    state.bits = static_cast<std::uint8_t>(pcm.wBitsPerSample);
    // Blocks beyond what adpcm_build_format makes do not fit the scratch
    // of code_blocks.
    if (fmt.wSamplesPerBlock == 0 || fmt.wSamplesPerBlock > MAX_FRAMES) return 0;
    state.samples_per_block = fmt.wSamplesPerBlock;
    state.frame_bytes = static_cast<std::uint16_t>((state.bits >> 3) << (state.channels >> 1));
    state.header_bytes = static_cast<std::uint16_t>(7 * state.channels);
    state.carry = 0;
    if (!state.work_buf.allocate(std::size_t{state.samples_per_block} * state.frame_bytes)) return 0;
  }

  const std::uint32_t spb = state.samples_per_block;
  const std::uint32_t block_bytes = spb * state.frame_bytes;
  std::uint32_t pos = 0;
  std::uint32_t written = 0;
  while (pos < count || (count == 0 && state.carry != 0)) {
    const std::uint8_t* ready[2] = {};
    std::size_t blocks = 0;
    std::uint32_t frames = spb;
    if (state.carry == 0 && count - pos >= block_bytes) {
      // Whole blocks in the input are coded where they lie.
      ready[blocks++] = in + pos;
      pos += block_bytes;
    } else {
      std::uint32_t take = std::min(block_bytes - state.carry, count - pos);
      take -= take % state.frame_bytes;
      if (take != 0) std::memcpy(state.work_buf.data() + state.carry, in + pos, take);
      frames = (state.carry + take) / state.frame_bytes;
      pos += take;
      state.carry = 0;
      if (frames == 0) break;
      if (frames < spb && count != 0) {
        state.carry = frames * state.frame_bytes;
        return written;
      }
      ready[blocks++] = state.work_buf.data();
    }
    // A mono block has a partner when the input holds another whole one:
    // two chains in flight instead of one.
    if (state.channels == 1 && frames == spb && count - pos >= block_bytes) {
      ready[blocks++] = in + pos;
      pos += block_bytes;
    }
    written += code_blocks(state, fmt, ready, blocks, frames, out + written);
  }
  if (count == 0) {
    std::vector<std::int16_t>* reconstructed = state.reconstructed;
    state = AdpcmEncoderState{};
    state.reconstructed = reconstructed;
  }
  return written;
}

}  // namespace sonvix
