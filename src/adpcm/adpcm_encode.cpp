// The streaming ADPCM encoder: PCM frames are gathered into work_buf until a
// block is full; each block is coded with the best of the seven coefficient
// pairs per channel. Block layout: see adpcm.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "adpcm/adpcm.h"

namespace sonvix {

namespace {

constexpr std::size_t NUM_PAIRS = 7;
constexpr std::size_t FIRST_FRAMES = 5;

using Channels = std::array<AdpcmChannel, ADPCM_MAX_CHANNELS>;
using Errors = std::array<std::uint32_t, ADPCM_MAX_CHANNELS>;

std::int16_t sample_at(const AdpcmEncoderState& s, std::uint32_t frame, std::size_t channel) {
  const std::uint8_t* p = s.work_buf.data() + std::size_t{frame} * s.frame_bytes;
  if (s.bits == 8) return static_cast<std::int16_t>((p[channel] - 128) * 256);
  p += 2 * channel;
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// Codes frames 2 to frames - 1 from the channels' state, adding each
// channel's scaled squared error to `err`. With `out` the codes are packed
// there and the count of bytes written is returned; the trials pass none, so
// a trial and the final pass cannot differ.
std::uint32_t code_frames(const AdpcmEncoderState& s, std::uint32_t frames, Channels& ch,
                          Errors& err, std::uint8_t* out) {
  std::uint32_t written = 0;
  bool high = true;
  std::uint8_t pending = 0;
  for (std::uint32_t f = 2; f < frames; ++f) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      const std::int32_t x = sample_at(s, f, c);
      // ch.delta is never below 16 here: the starting delta and adpcm_step
      // both keep it there.
      const std::int32_t code = std::clamp((x - adpcm_predict(ch[c])) / ch[c].delta,
                                           std::int32_t{-8}, std::int32_t{7});
      const std::int16_t v = adpcm_step(ch[c], code);
      if (out && s.reconstructed) s.reconstructed->push_back(v);
      const auto diff = static_cast<std::uint32_t>(std::abs(v - x));
      err[c] += (diff * diff) >> 7;
      if (out) {
        const auto nibble = static_cast<std::uint8_t>(code & 15);
        if (high) {
          pending = static_cast<std::uint8_t>(nibble << 4);
        } else {
          out[written++] = static_cast<std::uint8_t>(pending | nibble);
        }
        high = !high;
      }
    }
  }
  return written;
}

void put16(std::uint8_t*& p, std::int16_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

// Codes the first `frames` frames of work_buf as one block into `out` and
// returns its size.
std::uint32_t code_block(const AdpcmEncoderState& s, const AdpcmFormat& fmt, std::uint32_t frames,
                         std::uint8_t* out) {
  // A final block of fewer than five frames (or of one frame, which still
  // writes a sample1) takes silence for the frames it lacks, so it never
  // depends on what earlier blocks left in work_buf.
  std::int16_t first[ADPCM_MAX_CHANNELS][FIRST_FRAMES] = {};
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::uint32_t i = 0; i < FIRST_FRAMES && i < frames; ++i) first[c][i] = sample_at(s, i, c);
  }
  auto start = [&](std::size_t k, std::size_t c) {
    AdpcmChannel ch;
    ch.predictor = static_cast<std::uint8_t>(k);
    ch.coef1 = fmt.aCoef[k].iCoef1;
    ch.coef2 = fmt.aCoef[k].iCoef2;
    ch.delta = adpcm_first_delta(ch.coef1, ch.coef2, first[c]);
    ch.sample2 = first[c][0];
    ch.sample1 = first[c][1];
    return ch;
  };

  std::array<Errors, NUM_PAIRS> error_sum{};
  for (std::size_t k = 0; k < NUM_PAIRS; ++k) {
    Channels ch;
    for (std::size_t c = 0; c < s.channels; ++c) ch[c] = start(k, c);
    code_frames(s, frames, ch, error_sum[k], nullptr);
  }

  Channels ch;
  for (std::size_t c = 0; c < s.channels; ++c) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < NUM_PAIRS; ++k) {
      if (error_sum[k][c] < error_sum[best][c]) best = k;
    }
    ch[c] = start(best, c);
  }
  std::uint8_t* p = out;
  for (std::size_t c = 0; c < s.channels; ++c) *p++ = ch[c].predictor;
  for (std::size_t c = 0; c < s.channels; ++c) put16(p, ch[c].delta);
  for (std::size_t c = 0; c < s.channels; ++c) put16(p, ch[c].sample1);
  for (std::size_t c = 0; c < s.channels; ++c) put16(p, ch[c].sample2);
  if (s.reconstructed) {
    for (std::size_t c = 0; c < s.channels; ++c) s.reconstructed->push_back(ch[c].sample2);
    for (std::size_t c = 0; c < s.channels; ++c) s.reconstructed->push_back(ch[c].sample1);
  }
  Errors unused{};
  const std::uint32_t code_bytes = code_frames(s, frames, ch, unused, p);
  // A last code without a partner is not written, so its frame is not decoded.
  if (s.reconstructed && frames > 2 && (frames - 2) * s.channels % 2 != 0) {
    s.reconstructed->pop_back();
  }
  return s.header_bytes + code_bytes;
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
    written += code_block(state, fmt, frames, out + written);
  }
  if (count == 0) {
    std::vector<std::int16_t>* reconstructed = state.reconstructed;
    state = AdpcmEncoderState{};
    state.reconstructed = reconstructed;
  }
  return written;
}

}  // namespace sonvix
