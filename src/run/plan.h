// The switches of one request, and the output planned once from them and the
// input's description: its form, and the steps that bring each pass of
// stored samples to it. Every stage of a conversion reads this plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adpcm/adpcm.h"
#include "common/sample_format.h"
#include "common/wave_format.h"
#include "formats/description.h"
#include "run/block_codec.h"
#include "common/keep_header.h"

namespace sonvix {

// The switches, in one record.
struct Switches {
  std::uint16_t rate = 0;  // -r; 0 leaves it to the input
  SampleFormat raw = linear_format(1, false, false);  // raw input: -s signed, -u mu-law
  bool verbose = false;
  bool force_8bit = false;
  bool force_mono = false;
  bool adpcm_out = false;
  bool preserve = false;  // -p: the input's texts and the output's provenance in the header
  unsigned threads = 0;  // coding threads: 0 the default, 1 none beside the caller's
  bool keep = false;     // -k: every bit and channel, in the stored width
  // -k: the most a RIFF header's size field states; only tests lower it,
  // to check the RF64 layout on a small file.
  std::uint32_t riff_limit = UINT32_MAX;
};

inline constexpr std::size_t PCM_HEADER_LEN = 44;
inline constexpr std::size_t ADPCM_HEADER_LEN = 90;
// -k: RF64 with its ds64 chunk and an extensible fmt record.
inline constexpr std::size_t KEEP_MAX_HEADER_LEN = 104;

struct OutputPlan {
  // The input's samples.
  SampleFormat stored;
  std::uint16_t in_channels = 1;
  bool blocks_in = false;        // coded input, decoded unit by unit
  BlockCodec blocks;             // coded input: its codec, chosen once
  std::uint64_t blocks_data = 0; // coded input: the data chunk's bytes

  // The steps, in order; each pass is cut to whole units of `unit` bytes
  // first, and `pass_size` stored bytes make a pass.
  std::size_t unit = 1;
  std::size_t pass_size = SAMPLE_BUF_SIZE;
  bool decode_first = false;  // A-law, float, 24 and 32 bits to 16-bit signed
  bool ulaw = false;
  bool narrow_be = false;     // 16-bit big-endian to 8 bits
  bool swap = false;          // 16-bit big-endian to little-endian
  bool narrow_le = false;     // 16-bit little-endian to 8 bits
  bool to_signed_16 = false;  // unsigned 16-bit to signed
  bool to_unsigned_8 = false; // signed 8-bit to unsigned
  bool mix_16 = false;
  bool mix_8 = false;
  bool reverse = false;       // -k: samples of 3, 4 or 8 bytes, big-endian to little-endian

  // The output.
  std::uint16_t channels = 1;
  std::uint16_t bits = 8;  // of the PCM the steps make
  std::uint32_t rate = 0;
  bool adpcm_out = false;
  std::size_t header_len = PCM_HEADER_LEN;
  WaveFormat out_pcm;      // -a: the PCM frames the encoder takes
  AdpcmFormat out_fmt;     // -a: the output's record
  // -p: the chunks between the fmt (and fact) chunk and the data chunk,
  // counted in header_len.
  std::vector<std::uint8_t> chunks;
  std::uint64_t data_limit = UINT32_MAX;  // data bytes a WAVE header can describe

  // -k: the stored form kept (keep_plan.cpp), and what chose its header:
  // the data the input makes when its size is known, and the most a RIFF
  // size field may state (lowered only by tests).
  bool keep = false;
  KeepForm keep_form;
  std::uint64_t keep_bytes = 0;
  bool keep_known = false;
  std::uint64_t keep_cap = UINT32_MAX;
};

// Puts `chunks` before the data chunk: the header grows by them, and the
// data stop that much sooner, so the RIFF size still holds.
void add_chunks(OutputPlan& p, std::vector<std::uint8_t> chunks);

// The plan for `d` under `sw`; `adpcm` is the parsed record of Microsoft
// ADPCM input.
OutputPlan plan_output(const Description& d, const Switches& sw, const AdpcmInput& adpcm = {});

// The -k plan: every channel in its stored order, linear samples in their
// container, companded and coded ones as the 16 bits they decode to, and
// the header's form chosen from the data the input holds. Called by
// plan_output.
void plan_keep(OutputPlan& p, const Description& d, const Switches& sw, const AdpcmInput& adpcm);

// Chooses the -k header (RIFF, RIFF with JUNK, RF64) for the data the
// input makes and the header's length, chunks of -p included, and the
// data limit that follows; plan_keep and add_chunks call it.
void keep_choose_form(OutputPlan& p);

// The largest frame of stored samples -k takes, so that every pass holds
// whole frames.
inline constexpr std::size_t KEEP_MAX_FRAME = SAMPLE_BUF_SIZE / 4;

// Whether samples stored wider than 16 bits (24 and 32 bits, float and
// double) lose bits: always, as no output holds more than 16. -8 on 16-bit
// samples narrows them on request and is not counted.
inline bool plan_narrows(const OutputPlan& p) { return !p.keep && !p.blocks_in && p.stored.bytes > 2; }
// The bits they keep: the output's, or the 16 the encoder codes from.
inline unsigned narrowed_bits(const OutputPlan& p) { return p.adpcm_out ? 16u : p.bits; }

// The whole chain of steps over one pass, in place; the bytes it now holds.
// With `clipped`, the samples clipped are added to it.
std::size_t convert_samples(std::span<std::uint8_t> buf, std::size_t count, const OutputPlan& plan,
                            std::uint64_t* clipped = nullptr);

// The 44-byte PCM header, or with -a the 90-byte header with its 50-byte fmt
// chunk and a fact chunk, for `data_bytes` bytes of data. The fact value is
// the number of sample frames those blocks hold (adpcm_frames).
std::vector<std::uint8_t> wave_header(std::uint32_t data_bytes, const OutputPlan& plan);

// The bytes an opened input's conversion takes and the frames it makes of
// them, as sonvix_info gives them; `adpcm` is the parsed record of
// Microsoft ADPCM input. Frames a description counted are taken only from
// an input `opened`.
struct ExpectedData {
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
};
ExpectedData expected_data(const Description& d, const OutputPlan& plan, const AdpcmInput& adpcm, bool opened = true);

// The sample frames that `bytes` of ADPCM data hold, as the decoder gives
// them block by block (adpcm_decoded_size): for a short last block the two
// frames of its header and one frame for each code; a piece too short for a
// header holds none.
std::uint64_t adpcm_frames(std::uint64_t bytes, std::uint16_t channels, std::uint16_t block_align,
                           std::uint16_t samples_per_block);

// The most ADPCM data whose frames the 32-bit fact value can count: whole
// blocks only, and never past 4 GiB. One-channel blocks hold nearly two
// frames a byte, so theirs ends near 2.2 GB.
std::uint32_t max_adpcm_data_bytes(std::uint16_t block_align, std::uint16_t samples_per_block);

}  // namespace sonvix
