// The streaming ADPCM encoder: PCM frames are gathered into work_buf until a
// block is full; each block is coded with the best of the seven coefficient
// pairs per channel. Block layout: see adpcm.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "adpcm/adpcm.h"
#include "formats/byte_writer.h"

namespace sonvix {

namespace {

constexpr std::size_t NUM_PAIRS = 7;
constexpr std::size_t FIRST_FRAMES = 5;
// The largest block adpcm_build_format makes: 2560 bytes, 2548 frames.
constexpr std::size_t MAX_FRAMES = 2560;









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

constexpr std::size_t LANES = 8;
using Codes = std::uint8_t[MAX_FRAMES][LANES];  // frame, then pair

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

// The trial step of every lane, exactly as adpcm_step and the division by
// delta would do it. The code comes from comparisons: (x - p) / delta
// truncated toward zero and limited to -8..7. delta is 16..32767, so every
// multiple below fits 32 bits, and the standard pairs keep the prediction's
// sum far below 2^31 (other pairs take run_trials_wide).
template <std::size_t N>
SONVIX_INLINE void trial_steps(Trials* const* t, const std::int32_t* const* x,
                               std::uint32_t frames, Codes* const* codes) {
  Vi s1[N], s2[N], delta[N];
  Vu err[N];
  for (std::size_t n = 0; n < N; ++n) {
    s1[n] = lanes(t[n]->s1);
    s2[n] = lanes(t[n]->s2);
    delta[n] = lanes(t[n]->delta);
    err[n] = Vu{};
  }
  const Vi c1 = lanes(t[0]->c1), c2 = lanes(t[0]->c2);
  const Vi one = splat(1), two = splat(2), four = splat(4), seven = splat(7), fifteen = splat(15);
  const Vi lo = splat(-32768), hi = splat(32767), floor16 = splat(16);
  for (std::uint32_t f = 2; f < frames; ++f) {
#pragma GCC unroll 4
    for (std::size_t n = 0; n < N; ++n) {
      const Vi xv = splat(x[n][f]);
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
      std::memcpy((*codes[n])[f], &nibbles, LANES);
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t k = 0; k < NUM_PAIRS; ++k) t[n]->err[k] = err[n][k];
  }
}

// One or two channels' trials over the same frames and pairs; two at once
// keep two chains in flight.
__attribute__((target("avx2"))) void run_trials_avx2(std::size_t jobs, Trials* const* t,
                                                     const std::int32_t* const* x,
                                                     std::uint32_t frames, Codes* const* codes) {
  if (jobs == 2) {
    trial_steps<2>(t, x, frames, codes);
  } else {
    trial_steps<1>(t, x, frames, codes);
  }
}

void run_trials_base(std::size_t jobs, Trials* const* t, const std::int32_t* const* x,
                     std::uint32_t frames, Codes* const* codes) {
  if (jobs == 2) {
    trial_steps<2>(t, x, frames, codes);
  } else {
    trial_steps<1>(t, x, frames, codes);
  }
}

// The same results either way; eight lanes in one register where the
// processor has them.
void run_trials(std::size_t jobs, Trials* const* t, const std::int32_t* const* x,
                std::uint32_t frames, Codes* const* codes) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    run_trials_avx2(jobs, t, x, frames, codes);
  } else {
    run_trials_base(jobs, t, x, frames, codes);
  }
}

bool small_pairs(const AdpcmFormat& fmt) {
  for (const AdpcmCoef& c : fmt.aCoef) {
    if (c.iCoef1 < -16384 || c.iCoef1 > 16384 || c.iCoef2 < -16384 || c.iCoef2 > 16384) {
      return false;
    }
  }
  return true;
}

// The prediction in 64 bits, for coefficient pairs whose sums can leave 32.
std::int32_t predict_wide(std::int32_t s1, std::int32_t s2, std::int32_t c1, std::int32_t c2) {
  return static_cast<std::int32_t>((std::int64_t{s1} * c1 + std::int64_t{s2} * c2) >> 8);
}

void run_trials_wide(Trials& t, const std::int32_t* x, std::uint32_t frames, Codes& codes) {
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    for (std::uint32_t f = 2; f < frames; ++f) {
      const std::int32_t p = predict_wide(t.s1[k], t.s2[k], t.c1[k], t.c2[k]);
      const std::int32_t code = std::clamp((x[f] - p) / t.delta[k], std::int32_t{-8}, std::int32_t{7});
      const std::int32_t v = std::clamp(p + code * t.delta[k], std::int32_t{-32768}, std::int32_t{32767});
      const auto diff = static_cast<std::uint32_t>(std::abs(v - x[f]));
      t.err[k] += (diff * diff) >> 7;
      const auto next = static_cast<std::int16_t>(
          (std::int32_t{adpcm_adapt_table[static_cast<std::size_t>(code & 15)]} * t.delta[k]) >> 8);
      t.delta[k] = next < 16 ? 16 : next;
      t.s2[k] = t.s1[k];
      t.s1[k] = v;
      codes[f][k] = static_cast<std::uint8_t>(code & 15);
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
                           std::uint32_t frames, const BlockJob& job, Codes* const* codes) {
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
        p[i] = static_cast<std::uint8_t>((c0[2 + 2 * i][b0] << 4) | c0[3 + 2 * i][b0]);
      }
    } else {
      const Codes& c1 = *codes[1];
      const std::size_t b1 = best[1];
      code_bytes = frames - 2;
      for (std::uint32_t i = 0; i < code_bytes; ++i) {
        p[i] = static_cast<std::uint8_t>((c0[2 + i][b0] << 4) | c1[2 + i][b1]);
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
      const std::uint8_t nibble = (*codes[c])[2 + i / s.channels][best[c]];
      s.reconstructed->push_back(adpcm_step(ch[c], nibble >= 8 ? nibble - 16 : nibble));
    }
  }
  return s.header_bytes + code_bytes;
}

// Codes `blocks` blocks of `frames` frames each, lying one after another at
// `in`, into `out`, and returns the bytes written. Two mono blocks, or the
// two channels of one stereo block, run their trials together.
std::uint32_t code_blocks(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                          const std::uint8_t* in, std::size_t blocks, std::uint32_t frames,
                          std::uint8_t* out) {
  const bool narrow_sums = small_pairs(fmt);
  BlockJob job[2];
  std::int32_t x[2][MAX_FRAMES];
  Codes codes[2];
  Trials* trials[2] = {};
  const std::int32_t* samples[2] = {x[0], x[1]};
  Codes* code_of[2] = {&codes[0], &codes[1]};
  std::size_t jobs = 0;
  const std::size_t block_in = std::size_t{frames} * s.frame_bytes;
  std::uint32_t written = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].in = in + b * block_in;
    start_block(s, fmt, frames, job[b]);
    for (std::size_t c = 0; c < s.channels; ++c, ++jobs) {
      for (std::uint32_t f = 0; f < frames; ++f) x[jobs][f] = sample_at(s, job[b].in, f, c);
      trials[jobs] = &job[b].trials[c];
    }
  }
  if (narrow_sums) {
    run_trials(jobs, trials, samples, frames, code_of);
  } else {
    for (std::size_t j = 0; j < jobs; ++j) run_trials_wide(*trials[j], x[j], frames, codes[j]);
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].out = out + written;
    written += finish_block(s, fmt, frames, job[b], code_of + b * s.channels);
  }
  return written;
}

}  // namespace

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
    // of code_block.
    if (fmt.wSamplesPerBlock == 0 || fmt.wSamplesPerBlock > MAX_FRAMES) return 0;
    state.samples_per_block = fmt.wSamplesPerBlock;
    state.frame_bytes = static_cast<std::uint16_t>((state.bits >> 3) << (state.channels >> 1));
    state.header_bytes = static_cast<std::uint16_t>(7 * state.channels);
    state.carry = 0;
    if (!state.work_buf.allocate(std::size_t{state.samples_per_block} * state.frame_bytes)) return 0;
  }

  const std::uint32_t block_bytes = std::uint32_t{state.samples_per_block} * state.frame_bytes;
  std::uint32_t pos = 0;
  std::uint32_t written = 0;
  while (pos < count || (count == 0 && state.carry != 0)) {
    // Whole blocks in the input are coded where they lie.
    if (state.carry == 0 && count - pos >= block_bytes) {
      const std::size_t blocks = state.channels == 1 && count - pos >= 2 * block_bytes ? 2 : 1;
      written += code_blocks(state, fmt, in + pos, blocks, state.samples_per_block, out + written);
      pos += static_cast<std::uint32_t>(blocks * block_bytes);
      continue;
    }
    std::uint32_t take = std::min(block_bytes - state.carry, count - pos);
    take -= take % state.frame_bytes;
    if (take != 0) std::memcpy(state.work_buf.data() + state.carry, in + pos, take);
    const std::uint32_t frames = (state.carry + take) / state.frame_bytes;
    pos += take;
    state.carry = 0;
    if (frames == 0) break;
    if (frames < state.samples_per_block && count != 0) {
      state.carry = frames * state.frame_bytes;
      return written;
    }
    written += code_blocks(state, fmt, state.work_buf.data(), 1, frames, out + written);
  }
  if (count == 0) {
    std::vector<std::int16_t>* reconstructed = state.reconstructed;
    state = AdpcmEncoderState{};
    state.reconstructed = reconstructed;
  }
  return written;
}

}  // namespace sonvix
