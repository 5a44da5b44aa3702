// Creative Voice File: the blocks before the first sound data give the rate
// and the channel count; from the first sample byte on, the rest of the file
// is converted as it stands.
//
// Header: "Creative Voice File" at 0, first block offset (16-bit LE) at 20.
// Block:  type byte; for every type but 0, a 24-bit LE body length; body.
#include <cstring>

#include "common/byte_reader.h"
#include "formats/sound_info.h"

namespace sonvix {

namespace {

constexpr char VOC_MAGIC[] = "Creative Voice File";
constexpr std::size_t VOC_MAGIC_LEN = sizeof VOC_MAGIC - 1;

enum VocBlock : int {
  VOC_TERMINATOR = 0,
  VOC_SOUND = 1,
  VOC_CONTINUATION = 2,
  VOC_SILENCE = 3,
  VOC_MARKER = 4,
  VOC_TEXT = 5,
  VOC_REPEAT = 6,
  VOC_END_REPEAT = 7,
  VOC_EXTENDED = 8,
};

// The quotients are stored in the 16-bit rate as they come, low bits only.
std::uint16_t sound_block_rate(std::uint8_t time_constant, std::uint8_t pack) {
  const std::uint32_t v = time_constant + 256u * pack;
  if (v <= 0x500) return static_cast<std::uint16_t>(1000000u / (256u - time_constant));
  return static_cast<std::uint16_t>(256000000u / (65536u - v));
}

std::uint16_t extended_block_rate(std::uint16_t time_constant, bool stereo) {
  const std::uint32_t rate = 256000000u / (65536u - time_constant);
  return static_cast<std::uint16_t>(stereo ? rate / 2 : rate);
}

// Reads a text block's body, printing it when asked. Bytes the file does not
// have are not printed; the line is ended all the same.
void read_text(StreamReader& in, std::uint32_t length, bool verbose, const TextSink& out) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const int c = in.get();
    if (c == EOF) break;
    if (verbose) out.print("%c", c);
  }
  if (verbose) out.print("\n");
}

}  // namespace

ReadResult probe_voc(SoundInfo& info) {
  if (std::memcmp(info.header.data(), VOC_MAGIC, VOC_MAGIC_LEN) != 0) return Read::declined;
  info.type_name = "voc";

  ByteReader head(info.header);
  head.seek(20);
  StreamReader in(info.input);
  in.seek(head.u16le());

  int previous = -1;
  while (!in.eof() && previous != VOC_SOUND && previous != VOC_CONTINUATION) {
    const int type = in.get();
    if (type == VOC_TERMINATOR || type == EOF) break;
    std::uint32_t length = in.u16le();
    length += 65536u * in.u8();
    previous = type;

    switch (type) {
      case VOC_SOUND: {
        const std::uint8_t time_constant = in.u8();
        const std::uint8_t pack = in.u8();
        // A block cut short has no time constant to take a rate from.
        if (in.ok() && info.rate == 0) info.rate = sound_block_rate(time_constant, pack);
        break;
      }
      case VOC_CONTINUATION:
      case VOC_END_REPEAT:
        break;
      case VOC_SILENCE:
        in.skip(3);
        break;
      case VOC_MARKER:
      case VOC_REPEAT:
        in.skip(2);
        break;
      case VOC_TEXT:
        read_text(in, length, info.verbose != 0, info.out);
        break;
      case VOC_EXTENDED: {
        const std::uint16_t time_constant = in.u16le();
        in.u8();  // pack byte, not used
        const std::uint8_t mode = in.u8();
        if (!in.ok()) break;
        info.stereo = mode != 0 ? 1 : 0;
        if (info.rate == 0) info.rate = extended_block_rate(time_constant, mode != 0);
        break;
      }
      default:
        // Types this reader does not know: their length says where the next
        // block starts.
        if (!in.skip(length)) return Read::recognised;
        break;
    }
  }
  return Read::recognised;
}

}  // namespace sonvix
