// The streaming ADPCM encoder: PCM frames are gathered into work_buf until a
// block is full; each block is coded with the best of the seven coefficient
// pairs per channel, found by trials that run the pairs side by side
// (adpcm_trials.h). Block layout: see adpcm.cpp.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adpcm/adpcm.h"
#include "adpcm/adpcm_testing.h"
#include "adpcm/adpcm_trials.h"
#include "common/byte_writer.h"
#include "common/cpu.h"

namespace sonvix {

namespace {

using trials::MAX_FRAMES;
using trials::NUM_PAIRS;
using trials::Pair;
using trials::PairCodes;
using trials::Trials;

constexpr std::size_t FIRST_FRAMES = 5;

std::int16_t sample_at(const AdpcmEncoderState& s, const std::uint8_t* frames, std::uint32_t frame,
                       std::size_t channel) {
  const std::uint8_t* p = frames + std::size_t{frame} * s.frame_bytes;
  if (s.bits == 8) return static_cast<std::int16_t>((p[channel] - 128) * 256);
  p += 2 * channel;
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// One channel's samples of `frames` frames.
void channel_samples(const AdpcmEncoderState& s, const std::uint8_t* in, std::uint32_t frames,
                     std::size_t channel, std::int16_t* x) {
  if (s.bits == 16 && std::endian::native == std::endian::little) {
    if (s.channels == 1) {
      std::memcpy(x, in, std::size_t{frames} * 2);
      return;
    }
    for (std::uint32_t f = 0; f < frames; ++f) std::memcpy(x + f, in + 4 * f + 2 * channel, 2);
    return;
  }
  for (std::uint32_t f = 0; f < frames; ++f) x[f] = sample_at(s, in, f, channel);
}

// The same results either way.
void run_trials(const Pair& pair, std::uint32_t frames, bool avx2) {
#if SONVIX_AVX2_PATHS
  if (avx2) {
    trials::run_avx2(pair, frames);
    return;
  }
#else
  (void)avx2;
#endif
  trials::run_gnu_vector(pair, frames);
}

// The vector trials divide by comparisons, which needs a positive delta, and
// form the prediction's sums in 32 bits. A pair is taken when no five
// samples can give it a starting delta past 32767, where the delta would
// wrap: a frame adds at most 32768 plus the largest |prediction| to the sum
// of three frames that the delta is a twelfth of. Every pair of the
// standard set qualifies; pair 1, (512, -256), comes closest (32767). Then
// the predictions stay within ±98304 and their sums far inside 32 bits.
bool trial_pair(const AdpcmCoef& pair) {
  const auto largest = [](std::int64_t c) { return c >= 0 ? 32767 * c : -32768 * c; };
  const auto smallest = [](std::int64_t c) { return c >= 0 ? -32768 * c : 32767 * c; };
  const std::int64_t p_max = (largest(pair.iCoef1) + largest(pair.iCoef2)) >> 8;
  const std::int64_t p_min = (smallest(pair.iCoef1) + smallest(pair.iCoef2)) >> 8;
  const std::int64_t frame_max = std::max(32767 - p_min, p_max + 32768);
  return 3 * frame_max / 12 <= 32767;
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

// Writes a block whose trials have run and returns its size. Its channels
// are the pair's chains from `chain` on.
std::uint32_t finish_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                           std::uint32_t frames, const BlockJob& job, const PairCodes& codes,
                           std::size_t chain, std::vector<std::int16_t>* reconstructed) {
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
  // last code without a partner is not written. A code group holds two
  // frames.
  std::uint32_t code_bytes = 0;
  if (frames > 2) {
    const std::uint8_t* g0 = codes.bytes + PairCodes::base(chain, best[0]);
    if (s.channels == 1) {
      code_bytes = (frames - 2) / 2;
      for (std::uint32_t i = 0; i < code_bytes; ++i, g0 += 32) {
        p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g0[8] & 15));
      }
    } else {
      const std::uint8_t* g1 = codes.bytes + PairCodes::base(chain + 1, best[1]);
      code_bytes = frames - 2;
      std::uint32_t i = 0;
      for (; i + 2 <= code_bytes; i += 2, g0 += 32, g1 += 32) {
        p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g1[0] & 15));
        p[i + 1] = static_cast<std::uint8_t>((g0[8] << 4) | (g1[8] & 15));
      }
      if (i < code_bytes) p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g1[0] & 15));
    }
  }

  if (reconstructed) {
    // Replays the written codes as the decoder will.
    AdpcmChannel ch[ADPCM_MAX_CHANNELS];
    for (std::size_t c = 0; c < s.channels; ++c) {
      ch[c].coef1 = fmt.aCoef[best[c]].iCoef1;
      ch[c].coef2 = fmt.aCoef[best[c]].iCoef2;
      ch[c].delta = best_delta[c];
      ch[c].sample2 = job.first[c][0];
      ch[c].sample1 = job.first[c][1];
      reconstructed->push_back(job.first[c][0]);
    }
    for (std::size_t c = 0; c < s.channels; ++c) reconstructed->push_back(job.first[c][1]);
    const std::uint32_t written_codes = code_bytes * 2;
    for (std::uint32_t i = 0; i < written_codes; ++i) {
      const std::size_t c = i % s.channels;
      const std::uint8_t nibble = codes.at(2 + i / s.channels, chain + c, best[c]);
      reconstructed->push_back(adpcm_step(ch[c], nibble >= 8 ? nibble - 16 : nibble));
    }
  }
  return s.header_bytes + code_bytes;
}

// What every block of a call is coded with.
struct Coding {
  const AdpcmEncoderState& state;
  const AdpcmFormat& fmt;
  bool avx2;
  std::vector<std::int16_t>* reconstructed;
};

// Codes `blocks` blocks (one or two) of `frames` frames each into `out`, one
// after another, and returns the bytes written. Two mono blocks, or the two
// channels of one stereo block, run their trials together.
std::uint32_t code_blocks(const Coding& k, const std::uint8_t* const* in, std::size_t blocks,
                          std::uint32_t frames, std::uint8_t* out) {
  const AdpcmEncoderState& s = k.state;
  BlockJob job[2];
  alignas(32) std::int16_t x[2][MAX_FRAMES];
  PairCodes codes;
  Pair pair = {0, {}, {x[0], x[1]}, &codes};
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].in = in[b];
    start_block(s, k.fmt, frames, job[b]);
    for (std::size_t c = 0; c < s.channels; ++c, ++pair.chains) {
      channel_samples(s, job[b].in, frames, c, x[pair.chains]);
      pair.t[pair.chains] = &job[b].trials[c];
    }
  }
  run_trials(pair, frames, k.avx2);
  std::uint32_t written = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].out = out + written;
    written += finish_block(s, k.fmt, frames, job[b], codes, b * s.channels, k.reconstructed);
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
    // of code_blocks, and the trials take only some pairs.
    if (fmt.wSamplesPerBlock == 0 || fmt.wSamplesPerBlock > MAX_FRAMES) return 0;
    if (!std::all_of(fmt.aCoef.begin(), fmt.aCoef.end(), trial_pair)) return 0;
    state.samples_per_block = fmt.wSamplesPerBlock;
    state.frame_bytes = static_cast<std::uint16_t>((state.bits >> 3) << (state.channels >> 1));
    state.header_bytes = static_cast<std::uint16_t>(7 * state.channels);
    state.carry = 0;
    if (!state.work_buf.allocate(std::size_t{state.samples_per_block} * state.frame_bytes)) return 0;
  }

  const AdpcmEncoderSeams none;
  const AdpcmEncoderSeams& seams = state.seams ? *state.seams : none;
  const Coding coding{state, fmt, !seams.generic_trials && cpu_has_avx2(), seams.reconstructed};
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
    written += code_blocks(coding, ready, blocks, frames, out + written);
  }
  if (count == 0) {
    const AdpcmEncoderSeams* kept = state.seams;
    state = AdpcmEncoderState{};
    state.seams = kept;
  }
  return written;
}

}  // namespace sonvix
