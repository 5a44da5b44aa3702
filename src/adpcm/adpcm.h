// Microsoft ADPCM (WAVE format tag 2): the fmt records and tables, the
// reconstruction step that every fast path is proven against, the parser of
// an input's record, the streaming encoder and the block decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/buffer.h"
#include "common/wave_format.h"

namespace sonvix {

class Crew;
struct AdpcmEncoderSeams;

struct AdpcmCoef {
  std::int16_t iCoef1 = 0;
  std::int16_t iCoef2 = 0;
};

// The ADPCM fmt record as the program builds it for its own output: the
// WaveFormat fields, then cbSize, wSamplesPerBlock, wNumCoef and 7 pairs.
struct AdpcmFormat {
  WaveFormat wfx;
  std::uint16_t cbSize = 0;
  std::uint16_t wSamplesPerBlock = 0;
  std::uint16_t wNumCoef = 0;
  std::array<AdpcmCoef, 7> aCoef{};

  static constexpr std::size_t kSize = 50;
  std::array<std::uint8_t, kSize> to_bytes() const;
};

// Offsets of the ADPCM fields in a stored fmt chunk body.
inline constexpr std::size_t ADPCM_SAMPLES_PER_BLOCK_AT = 18;
inline constexpr std::size_t ADPCM_NUM_COEF_AT = 20;
inline constexpr std::size_t ADPCM_COEF_AT = 22;  // pair k at 22 + 4k
inline constexpr std::size_t ADPCM_MAX_CHANNELS = 2;

// The standard coefficient set and step adaptation table.
inline constexpr std::array<std::int16_t, 7> adpcm_coef1 = {256, 512, 0, 192, 240, 460, 392};
inline constexpr std::array<std::int16_t, 7> adpcm_coef2 = {0, -256, 0, 64, 0, -208, -232};
inline constexpr std::array<std::int16_t, 16> adpcm_adapt_table = {
    230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230,
};

// One channel's state while a block is coded or decoded.
struct AdpcmChannel {
  std::int16_t coef1 = 0;
  std::int16_t coef2 = 0;
  std::int16_t delta = 0;
  std::int16_t sample1 = 0;  // most recent sample
  std::int16_t sample2 = 0;  // the one before it
};

// The prediction from the two previous samples: floor((s1*c1 + s2*c2) / 256).
std::int32_t adpcm_predict(const AdpcmChannel& ch);

// The reference of the codec's arithmetic, one sample at a time: reconstructs
// the next sample from a code of -8..7, advances the channel's samples and
// delta, and returns the new sample. The decoder's and the encoder's fast
// paths compute the same samples by other means; the equality tests check
// them against this step.
std::int16_t adpcm_step(AdpcmChannel& ch, int code);

// Fills `dst` from a PCM record; 0 (dst untouched) unless src is PCM.
int adpcm_build_format(const WaveFormat& src, AdpcmFormat& dst);

// Starting delta of a block for one channel, from its first five samples.
std::int16_t adpcm_first_delta(std::int16_t c1, std::int16_t c2, const std::int16_t x[5]);

// An input file's ADPCM fmt record, parsed and checked once, as the decoder
// takes it.
struct AdpcmInput {
  std::uint16_t channels = 0;           // 1 or 2
  std::uint16_t block_align = 0;        // at least 1
  std::uint16_t samples_per_block = 0;  // any value: it only shapes the walk
  // The pairs a predictor may name: wNumCoef, the record holding them all,
  // but no more than a predictor byte can reach.
  std::uint16_t pairs = 0;
  std::array<AdpcmCoef, 256> coef{};
};

struct AdpcmParsed {
  bool ok = false;
  AdpcmInput input;     // channels, block align and samples per block as stored; the pairs when ok
  std::string refusal;  // otherwise: what the record holds and what was expected
  bool malformed = false;  // refused because the record contradicts itself, not for a form not read
};

// Parses a stored fmt chunk body. It is refused when it is too short for the
// ADPCM fields, has other than 1 or 2 channels, a block align of 0, fewer
// bytes than its pairs need, or blocks that decode to more than
// `max_block_pcm` bytes of 16-bit samples.
AdpcmParsed adpcm_parse_input(std::span<const std::uint8_t> fmt, std::uint64_t max_block_pcm);

struct AdpcmEncoderState {
  // The incomplete block at the start, and room for the blocks that
  // straddle the passes of one call.
  Buffer work_buf;
  std::uint32_t carry = 0;  // bytes of an incomplete block held in work_buf
  std::uint8_t channels = 0;
  std::uint8_t bits = 0;
  std::uint16_t samples_per_block = 0;
  std::uint16_t frame_bytes = 0;
  std::uint16_t header_bytes = 0;
  // When set, a call's whole blocks are spread over its threads.
  Crew* crew = nullptr;
  // For tests only (adpcm_testing.h).
  const AdpcmEncoderSeams* seams = nullptr;
};

// Streams PCM bytes into ADPCM blocks; a count of 0 flushes the final block.
// Returns the number of bytes placed in `out`, which must have room for every
// block completed by this call. 0 when the frames or the record cannot be
// coded: 1 or 2 channels of 8 or 16 bits, and a record of adpcm_build_format's
// geometry whose pairs give every block a positive starting delta.
std::uint32_t adpcm_encode(AdpcmEncoderState& state, const WaveFormat& pcm,
                           const std::uint8_t* in, const AdpcmFormat& fmt,
                           std::uint8_t* out, std::uint32_t count);

// The most passes one call of adpcm_encode_passes takes: 1.5 MiB of 16-bit
// input. The more a call codes, the less waking the crew costs beside it
// (15 threads coded 1 GB mono in 0.68 s at 1 MiB a call, 0.53 s at 1.5 MiB
// and 0.37 s at 4 MiB), but a run's two groups of this size and the coding
// threads' stacks must stay under 8 MiB (at 4 MiB the run took 13.4 MiB).
inline constexpr std::size_t ADPCM_MAX_PASSES = 96;

// One pass of input for adpcm_encode_passes, and where its blocks went.
struct AdpcmPass {
  const std::uint8_t* in = nullptr;
  std::uint32_t count = 0;
  std::uint8_t* out = nullptr;  // set by the call: the pass's blocks
  std::uint32_t coded = 0;      // and their size
};

// Codes up to ADPCM_MAX_PASSES passes as that many calls of adpcm_encode
// would, one after another, each pass's blocks in `out` right behind the
// previous pass's, but with all their whole blocks coded together, spread
// over state.crew when it is set. A pass of 0 bytes codes nothing; only
// adpcm_encode ends the stream. Returns the bytes placed in `out`, which
// must have room for every block the passes complete.
std::uint32_t adpcm_encode_passes(AdpcmEncoderState& state, const WaveFormat& pcm,
                                  const AdpcmFormat& fmt, std::span<AdpcmPass> passes,
                                  std::uint8_t* out);

// Decodes the blocks in `block` (its size is the byte count) of an input
// described by `rec` into 16-bit samples, or 8-bit ones when `bits` is 8;
// returns the number of PCM bytes written to `out`. Never writes past `out`:
// decoding stops at the last whole frame that fits. 0 for a predictor that
// names no pair of the record.
std::uint32_t adpcm_decode_block(const AdpcmInput& rec, std::span<const std::uint8_t> block,
                                 std::uint16_t bits, std::span<std::uint8_t> out);

// The PCM bytes a decoder call given `count` bytes writes when every
// predictor is valid and the output area is large enough; 0 for other than
// 1 or 2 channels.
std::uint64_t adpcm_decoded_size(std::uint16_t channels, std::uint16_t samples_per_block,
                                 std::uint16_t bits, std::uint32_t count);

}  // namespace sonvix
