// The walk over a Creative Voice File's blocks after the first sound block:
// the run follows it to read the sound's bodies and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_sink.h"

namespace sonvix {

// The bytes the walk reads between the bodies it hands out: the probe's
// stream, or the run's pass reader.
class BlockInput {
 public:
  // Up to n bytes into p; fewer only at the end of the file.
  virtual std::size_t read(std::uint8_t* p, std::size_t n) = 0;
  // Passes over n bytes; false when the file ends first.
  virtual bool skip(std::uint64_t n) = 0;

 protected:
  ~BlockInput() = default;
};

// What a sound block holds; a later block whose format differs ends the sound.
struct VocFormat {
  std::uint16_t codec = 0;   // as type 9 names them: 0 8-bit, 4 16-bit, 6 A-law, 7 mu-law
  std::uint8_t channels = 1;
  std::uint32_t rate = 0;    // the block's own rate, whatever -r says; 0 when it gives none

  bool operator==(const VocFormat&) const = default;
};

// What an extended block says of the type 1 block after it.
struct VocExtended {
  std::uint16_t time_constant = 0;
  std::uint8_t pack = 0;
  std::uint8_t mode = 0;  // 0 mono
};

// The next stretch of the sound.
struct VocSegment {
  enum Kind : std::uint8_t { end, data, silence };
  Kind kind = end;
  std::uint64_t bytes = 0;  // data: sample bytes to read; silence: bytes of silent samples
  std::uint64_t skip = 0;   // data: body bytes after them that make no whole frame
  // data: bytes the walk took for a block header that are samples after all;
  // they come before the `bytes` read from the file.
  std::uint8_t held[4] = {};
  std::uint8_t held_count = 0;
};

struct VocWalk {
  VocFormat format;             // of the first sound block
  std::uint8_t frame_bytes = 1;
  std::uint64_t pos = 0;        // offset of the next byte the walk reads
  std::uint64_t file_size = 0;
  bool ends_with_zero = false;  // the last byte of the file is a terminator
  VocSegment first;             // the first sound block's samples
  bool verbose = false;
  TextSink out;
  // An extended block seen since the last sound data block: it sets the
  // format of the next type 1 block.
  bool extended = false;
  VocExtended extended_fields;
  bool after_data = true;  // the last segment handed out was a body
  bool finished = false;   // the sound has ended

  // The segment after the last one handed out, which the caller has read
  // (its bytes and its skip) from `in`.
  VocSegment next(BlockInput& in);

 private:
  VocSegment take(VocSegment s);
  VocSegment another_format(std::uint64_t at);
  VocSegment rest_of_file(std::uint64_t at, const std::uint8_t* header, std::uint8_t read);
};

struct SoundInfo;

// What the walk of a probed file hands out: its block headers are read, its
// bodies passed over, and the input is left where it was.
struct VocTotals {
  std::uint64_t data = 0;     // sample bytes read from the file
  std::uint64_t silence = 0;  // bytes of silence made for silence blocks
};
VocTotals voc_totals(const SoundInfo& info);

}  // namespace sonvix
