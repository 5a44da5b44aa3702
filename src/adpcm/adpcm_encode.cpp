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
#include "common/crew.h"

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
void run_trials(const Pair* pairs, std::size_t n, std::uint32_t frames, bool avx2) {
#if SONVIX_AVX2_PATHS
  if (avx2) {
    trials::run_avx2(pairs, n, frames);
    return;
  }
#else
  (void)avx2;
#endif
  for (std::size_t i = 0; i < n; ++i) trials::run_gnu_vector(pairs[i], frames);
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

// The code bytes of a block of `frames` frames: a last code without a
// partner is not written.
std::uint32_t block_code_bytes(const AdpcmEncoderState& s, std::uint32_t frames) {
  return frames > 2 ? (frames - 2) * s.channels / 2 : 0;
}

// Writes a block whose trials have run and returns its size. Its channels
// are the pair's chains from `chain` on.
std::uint32_t finish_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt,
                           std::uint32_t frames, const BlockJob& job, const PairCodes& codes,
                           std::size_t chain, std::int16_t* reconstructed) {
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

  // The winners' codes, channel 0 first within a frame, two to a byte. A
  // code group holds two frames.
  const std::uint32_t code_bytes = block_code_bytes(s, frames);
  if (code_bytes != 0) {
    const std::uint8_t* g0 = codes.bytes + PairCodes::base(chain, best[0]);
    if (s.channels == 1) {
      for (std::uint32_t i = 0; i < code_bytes; ++i, g0 += 32) {
        p[i] = static_cast<std::uint8_t>((g0[0] << 4) | (g0[8] & 15));
      }
    } else {
      const std::uint8_t* g1 = codes.bytes + PairCodes::base(chain + 1, best[1]);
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
      *reconstructed++ = job.first[c][0];
    }
    for (std::size_t c = 0; c < s.channels; ++c) *reconstructed++ = job.first[c][1];
    const std::uint32_t written_codes = code_bytes * 2;
    for (std::uint32_t i = 0; i < written_codes; ++i) {
      const std::size_t c = i % s.channels;
      const std::uint8_t nibble = codes.at(2 + i / s.channels, chain + c, best[c]);
      *reconstructed++ = adpcm_step(ch[c], nibble >= 8 ? nibble - 16 : nibble);
    }
  }
  return s.header_bytes + code_bytes;
}

// The samples a block of `frames` frames decodes to: its two header frames
// and two for each code byte.
std::size_t decoded_samples(const AdpcmEncoderState& s, std::uint32_t frames) {
  return 2u * s.channels + 2u * block_code_bytes(s, frames);
}

// What every block of a call is coded with.
struct Coding {
  const AdpcmEncoderState& state;
  const AdpcmFormat& fmt;
  bool avx2;
};

Coding coding_for(const AdpcmEncoderState& state, const AdpcmFormat& fmt) {
  const bool generic = state.seams && state.seams->generic_trials;
  return {state, fmt, !generic && cpu_has_avx2()};
}

// The most blocks one call of code_blocks takes: two pairs of chains.
constexpr std::size_t MAX_BLOCKS = 4;

// Codes `blocks` blocks (up to two stereo or four mono ones) of `frames`
// frames each into `out`, one after another, and returns the bytes written;
// their reconstructions go to `rec` when it is set. The chains (the blocks'
// channels) run their trials side by side, two to a pair.
std::uint32_t code_blocks(const Coding& k, const std::uint8_t* const* in, std::size_t blocks,
                          std::uint32_t frames, std::uint8_t* out, std::int16_t* rec) {
  const AdpcmEncoderState& s = k.state;
  BlockJob job[MAX_BLOCKS];
  alignas(32) std::int16_t x[2 * 2][MAX_FRAMES];
  PairCodes codes[2];
  Pair pairs[2] = {{0, {}, {x[0], x[1]}, &codes[0]}, {0, {}, {x[2], x[3]}, &codes[1]}};
  std::size_t chains = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].in = in[b];
    start_block(s, k.fmt, frames, job[b]);
    for (std::size_t c = 0; c < s.channels; ++c, ++chains) {
      Pair& pair = pairs[chains / 2];
      channel_samples(s, job[b].in, frames, c, x[chains]);
      pair.t[pair.chains++] = &job[b].trials[c];
    }
  }
  run_trials(pairs, (chains + 1) / 2, frames, k.avx2);
  std::uint32_t written = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    job[b].out = out + written;
    const std::size_t chain = b * s.channels;
    written += finish_block(s, k.fmt, frames, job[b], codes[chain / 2], chain % 2, rec);
    if (rec) rec += decoded_samples(s, frames);
  }
  return written;
}

// Whole blocks one after another in memory: where a call codes them.
struct Span {
  const std::uint8_t* in;
  std::uint32_t blocks;
};

// The walk of a call's passes: the whole blocks they complete, in order, as
// spans, with the blocks that straddle passes gathered in work_buf, and what
// is left of an incomplete block. Nothing is coded yet.
class Walk {
 public:
  Walk(AdpcmEncoderState& s, std::uint32_t block_bytes, Span* spans)
      : s_(s), block_bytes_(block_bytes), spans_(spans) {
    // The incomplete block of the last call waits in slot 0.
    if (s.carry != 0) {
      pending_ = s.work_buf.data();
      pending_len_ = s.carry;
      next_slot_ = 1;
    }
  }

  // Takes one pass's whole frames; returns the blocks it completes.
  std::uint32_t take(const std::uint8_t* p, std::uint32_t n) {
    const std::uint32_t before = blocks_;
    if (pending_len_ != 0) {
      const std::uint32_t need = block_bytes_ - pending_len_;
      const std::uint32_t step = std::min(need, n);
      if (pending_ + pending_len_ != p) {
        // Not where the pending bytes end: the block is gathered in a slot.
        std::uint8_t* slot = slot_of(pending_);
        if (slot != pending_) std::memmove(slot, pending_, pending_len_);
        std::memcpy(slot + pending_len_, p, step);
        pending_ = slot;
      }
      pending_len_ += step;
      p += step;
      n -= step;
      if (pending_len_ < block_bytes_) return 0;
      add(pending_, 1);
      pending_len_ = 0;
    }
    if (n >= block_bytes_) add(p, n / block_bytes_);
    const std::uint32_t rest = n % block_bytes_;
    if (rest != 0) {
      pending_ = p + (n - rest);
      pending_len_ = rest;
    }
    return blocks_ - before;
  }

  // After the blocks are coded: what is left waits in slot 0 for the next call.
  void keep_rest() {
    if (pending_len_ != 0 && pending_ != s_.work_buf.data()) {
      std::memmove(s_.work_buf.data(), pending_, pending_len_);
    }
    s_.carry = pending_len_;
  }

  std::size_t spans() const { return spans_used_; }
  std::uint32_t blocks() const { return blocks_; }

 private:
  // The slot a straddling block is gathered in: its own when it is in one.
  std::uint8_t* slot_of(const std::uint8_t* p) {
    std::uint8_t* base = s_.work_buf.data();
    if (p >= base && p < base + s_.work_buf.size()) return const_cast<std::uint8_t*>(p);
    return base + std::size_t{next_slot_++} * block_bytes_;
  }

  void add(const std::uint8_t* p, std::uint32_t blocks) {
    Span* last = spans_used_ != 0 ? &spans_[spans_used_ - 1] : nullptr;
    if (last && last->in + std::size_t{last->blocks} * block_bytes_ == p) {
      last->blocks += blocks;
    } else {
      spans_[spans_used_++] = {p, blocks};
    }
    blocks_ += blocks;
  }

  AdpcmEncoderState& s_;
  std::uint32_t block_bytes_;
  Span* spans_;
  std::size_t spans_used_ = 0;
  std::uint32_t blocks_ = 0;
  const std::uint8_t* pending_ = nullptr;
  std::uint32_t pending_len_ = 0;
  std::uint32_t next_slot_ = 0;
};

// Codes blocks [from, to) of the spans, in order, into `out` (where block
// `from`'s output goes), as many to a call of code_blocks as it takes: four
// mono or two stereo ones. `rec`, when set, is where the reconstruction of
// the spans' first block goes.
void code_range(const Coding& k, const Span* spans, std::uint32_t from, std::uint32_t to,
                std::uint32_t block_bytes, std::uint8_t* out, std::int16_t* rec) {
  if (rec) rec += from * decoded_samples(k.state, k.state.samples_per_block);
  const std::uint32_t spb = k.state.samples_per_block;
  std::size_t span = 0;
  std::uint32_t first = 0;  // the index of spans[span]'s first block
  const auto at = [&](std::uint32_t b) {
    while (b >= first + spans[span].blocks) first += spans[span++].blocks;
    return spans[span].in + std::size_t{b - first} * block_bytes;
  };
  const std::size_t per_call = MAX_BLOCKS / k.state.channels;
  for (std::uint32_t b = from; b < to;) {
    const std::uint8_t* ready[MAX_BLOCKS] = {};
    std::size_t n = 0;
    for (; n < per_call && b < to; ++n, ++b) ready[n] = at(b);
    out += code_blocks(k, ready, n, spb, out, rec);
    if (rec) rec += n * decoded_samples(k.state, spb);
  }
}

bool set_up(AdpcmEncoderState& state, const WaveFormat& pcm, const AdpcmFormat& fmt) {
  // Frames of other shapes cannot be coded: the block header and the
  // channel state hold two channels, and samples are 8 or 16 bits.
  if (pcm.nChannels < 1 || pcm.nChannels > 2 || (pcm.wBitsPerSample != 8 && pcm.wBitsPerSample != 16)) {
    return false;
  }
  // Blocks beyond what adpcm_build_format makes do not fit the scratch
  // of code_blocks, and the trials take only some pairs.
  if (fmt.wSamplesPerBlock == 0 || fmt.wSamplesPerBlock > MAX_FRAMES) return false;
  if (!std::all_of(fmt.aCoef.begin(), fmt.aCoef.end(), trial_pair)) return false;
  state.channels = static_cast<std::uint8_t>(pcm.nChannels);
  state.bits = static_cast<std::uint8_t>(pcm.wBitsPerSample);
  state.samples_per_block = fmt.wSamplesPerBlock;
  state.frame_bytes = static_cast<std::uint16_t>((state.bits >> 3) << (state.channels >> 1));
  state.header_bytes = static_cast<std::uint16_t>(7 * state.channels);
  state.carry = 0;
  // The incomplete block, and a slot for every block that can straddle the
  // passes of one call; pages never used cost nothing.
  const std::size_t block_bytes = std::size_t{state.samples_per_block} * state.frame_bytes;
  return state.work_buf.allocate_unset((ADPCM_MAX_PASSES + 1) * block_bytes);
}

// Back to the state before the first call, keeping what the caller set.
void reset(AdpcmEncoderState& state) {
  Crew* const crew = state.crew;
  const AdpcmEncoderSeams* const seams = state.seams;
  state = AdpcmEncoderState{};
  state.crew = crew;
  state.seams = seams;
}

// The blocks a thread takes at a time: a multiple of four, so that every
// call of code_blocks still gets as many blocks as it takes (four mono or
// two stereo), and enough that taking them costs little.
constexpr std::uint32_t BLOCKS_PER_PART = 8;

}  // namespace

std::uint32_t adpcm_encode_passes(AdpcmEncoderState& state, const WaveFormat& pcm,
                                  const AdpcmFormat& fmt, std::span<AdpcmPass> passes,
                                  std::uint8_t* out) {
  const bool ready = passes.size() <= ADPCM_MAX_PASSES &&
                     (state.work_buf.allocated() || set_up(state, pcm, fmt));
  if (!ready) {
    if (!state.work_buf.allocated()) reset(state);
    for (AdpcmPass& p : passes) {
      p.out = out;
      p.coded = 0;
    }
    return 0;
  }
  const std::uint32_t block_bytes = std::uint32_t{state.samples_per_block} * state.frame_bytes;
  const std::uint32_t block_out = state.header_bytes + block_code_bytes(state, state.samples_per_block);

  // Each pass's bytes past its last whole frame are dropped, as a call of
  // adpcm_encode drops them.
  Span spans[2 * ADPCM_MAX_PASSES + 1];
  Walk walk(state, block_bytes, spans);
  std::uint32_t written = 0;
  for (AdpcmPass& p : passes) {
    const std::uint32_t blocks = walk.take(p.in, p.count - p.count % state.frame_bytes);
    p.out = out + written;
    p.coded = blocks * block_out;
    written += p.coded;
  }

  const std::uint32_t blocks = walk.blocks();
  std::vector<std::int16_t>* const rec = state.seams ? state.seams->reconstructed : nullptr;
  std::int16_t* rec_at = nullptr;
  if (rec && blocks != 0) {
    const std::size_t had = rec->size();
    rec->resize(had + blocks * decoded_samples(state, state.samples_per_block));
    rec_at = rec->data() + had;
  }
  const Coding coding = coding_for(state, fmt);
  const std::uint32_t parts = (blocks + BLOCKS_PER_PART - 1) / BLOCKS_PER_PART;
  if (!state.crew || state.crew->size() < 2 || parts < 2) {
    code_range(coding, spans, 0, blocks, block_bytes, out, rec_at);
  } else {
    state.crew->run(parts, [&](unsigned part) {
      const std::uint32_t from = part * BLOCKS_PER_PART;
      const std::uint32_t to = std::min(blocks, from + BLOCKS_PER_PART);
      code_range(coding, spans, from, to, block_bytes, out + std::size_t{from} * block_out, rec_at);
    });
  }
  walk.keep_rest();
  return written;
}

std::uint32_t adpcm_encode(AdpcmEncoderState& state, const WaveFormat& pcm,
                           const std::uint8_t* in, const AdpcmFormat& fmt,
                           std::uint8_t* out, std::uint32_t count) {
  if (count != 0) {
    AdpcmPass pass{in, count};
    return adpcm_encode_passes(state, pcm, fmt, {&pass, 1}, out);
  }
  // The end of the stream: what is held becomes the final, shorter block.
  if (!state.work_buf.allocated()) return 0;
  std::uint32_t written = 0;
  const std::uint32_t frames = state.carry / state.frame_bytes;
  if (frames != 0) {
    std::vector<std::int16_t>* const rec = state.seams ? state.seams->reconstructed : nullptr;
    std::int16_t* rec_at = nullptr;
    if (rec) {
      const std::size_t had = rec->size();
      rec->resize(had + decoded_samples(state, frames));
      rec_at = rec->data() + had;
    }
    const std::uint8_t* ready[1] = {state.work_buf.data()};
    written = code_blocks(coding_for(state, fmt), ready, 1, frames, out, rec_at);
  }
  reset(state);
  return written;
}

}  // namespace sonvix
