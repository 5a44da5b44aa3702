// The block codecs of coded input, chosen once for a conversion from the
// reader's description: Microsoft ADPCM and IMA ADPCM in WAVE, whose blocks
// decode on their own, and `ima4`, GSM and Creative ADPCM, whose packets
// (or bytes) go on from the state the ones before left. Every pass of coded input is one read unit:
// a Microsoft ADPCM block, or as many IMA blocks, packets or GSM blocks as
// fill one pass of 16-bit samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "adpcm/adpcm.h"
#include "adpcm/creative.h"
#include "adpcm/gsm.h"
#include "adpcm/ima.h"
#include "common/sample_format.h"
#include "formats/description.h"

namespace sonvix {

struct BlockCodec {
  Codec codec = Codec::none;
  std::uint16_t channels = 1;
  std::uint16_t block_align = 0;    // bytes of one block or packet set, as the file stores it
  std::uint32_t block_frames = 0;   // frames of one such block
  std::size_t unit_bytes = 0;       // bytes read as one pass
  std::size_t unit_frames = 0;      // frames a whole unit decodes to
  AdpcmInput ms;                    // Microsoft ADPCM: the parsed record

  // Units decode on their own, so a group's may be spread over threads.
  bool independent() const { return codec == Codec::ms_adpcm || codec == Codec::ima_wav; }
  // 16-bit PCM bytes a whole unit decodes to.
  std::size_t unit_pcm() const { return unit_frames * channels * 2u; }
};

// The codec of `d` (Codec::none for samples that are not coded); `ms` is
// the parsed record of Microsoft ADPCM input.
BlockCodec block_codec(const Description& d, const AdpcmInput& ms = {});

// The frames that `bytes` of coded data decode to, as the decoders walk
// them: whole blocks, and what a short last block holds.
std::uint64_t block_codec_frames(const BlockCodec& c, std::uint64_t bytes);

// What the sequential codecs carry from unit to unit; one per conversion
// or reading handle.
class BlockState {
 public:
  // Ready for the sound's first unit; false when the memory for it cannot
  // be had.
  bool start(const BlockCodec& c);

 private:
  friend std::size_t decode_unit(const BlockCodec&, BlockState*, std::span<const std::uint8_t>,
                                 std::span<std::uint8_t>);
  std::array<ImaChannel, 2> ima4_{};
  std::unique_ptr<GsmDecoder> gsm_;
  std::array<CreativeChannel, 2> creative_{};
  std::array<Creative16Channel, 2> creative16_{};
  std::size_t creative_references_ = 0;  // the sound's leading bytes still to come
};

// Decodes one unit (or the short last one) to 16-bit little-endian samples
// in `out`; returns the bytes written, never more than `out` holds. The
// independent codecs take no state (nullptr), the others the sound's.
std::size_t decode_unit(const BlockCodec& c, BlockState* state, std::span<const std::uint8_t> unit,
                        std::span<std::uint8_t> out);

}  // namespace sonvix
