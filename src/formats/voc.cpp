// Creative Voice File: a list of blocks. The probe walks them up to the
// first sound data, which sets the format; the run then walks the rest
// (VocWalk), reading sound bodies and silences and nothing else.
//
// Header: "Creative Voice File" at 0, first block offset (16-bit LE) at 20.
// Block:  type byte; for every type but 0, a 24-bit LE body length; body.
//
//   0  terminator       no length
//   1  sound data       time constant, pack (0 8-bit, 1-3 Creative ADPCM), samples
//   2  continuation     samples in the format of the block before
//   3  silence          samples - 1 (16-bit), time constant
//   4  marker           16-bit number
//   5  text             zero-terminated
//   6  repeat start     16-bit count
//   7  repeat end
//   8  extended         16-bit time constant, pack, mode (0 mono): for the next type 1
//   9  new format       rate (32-bit), bits, channels, codec (16-bit), 4 reserved, samples
#include <algorithm>
#include <cstring>
#include <string>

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
  VOC_NEW_FORMAT = 9,
};

// Body bytes read ahead of the samples, whatever the length says.
constexpr std::uint32_t SOUND_FIELDS = 2;
constexpr std::uint32_t NEW_FORMAT_FIELDS = 12;

// Type 9 codecs this program decodes.
constexpr std::uint16_t CODEC_8BIT = 0;
constexpr std::uint16_t CODEC_16BIT = 4;
constexpr std::uint16_t CODEC_ALAW = 6;
constexpr std::uint16_t CODEC_ULAW = 7;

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

// A type 1 pack byte as a type 9 codec: 1 to 3 are the same Creative ADPCM
// packings; any other is read as plain 8-bit samples.
std::uint16_t pack_codec(std::uint8_t pack) { return pack >= 1 && pack <= 3 ? pack : CODEC_8BIT; }

const char* adpcm_name(std::uint16_t codec) {
  switch (codec) {
    case 1: return "4-bit Creative ADPCM";
    case 2: return "2.6-bit Creative ADPCM";
    case 3: return "2-bit Creative ADPCM";
    case 0x200: return "Creative 16-bit-to-4-bit ADPCM";
    default: return nullptr;
  }
}

std::uint8_t sample_bytes(std::uint16_t codec) { return codec == CODEC_16BIT ? 2 : 1; }

// Numbers from the walk's input; past the end 0, and ok() turns false.
class BlockReader : public NumberReads<BlockReader> {
 public:
  explicit BlockReader(BlockInput& in) : in_(in) {}
  int get() {
    std::uint8_t b;
    if (in_.read(&b, 1) != 1) {
      ok_ = false;
      return EOF;
    }
    return b;
  }
  std::uint8_t u8() {
    const int c = get();
    return c == EOF ? 0 : static_cast<std::uint8_t>(c);
  }
  std::uint32_t u24le() {
    std::uint32_t v = u16le();
    return v | (std::uint32_t{u8()} << 16);
  }
  bool skip(std::uint64_t n) {
    if (!in_.skip(n)) ok_ = false;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  BlockInput& in_;
  bool ok_ = true;
};

// The fields a block's body starts with, read alike by the probe and the
// walk; each decides what a block cut short means. A type 1 block's:
struct SoundFields {
  std::uint8_t time_constant = 0;
  std::uint8_t pack = 0;
};

SoundFields read_sound_fields(BlockReader& r) {
  SoundFields f;
  f.time_constant = r.u8();
  f.pack = r.u8();
  return f;
}

// A type 9 block's: the format of its samples.
VocFormat read_new_format(BlockReader& r) {
  VocFormat f;
  f.rate = r.u32le();
  r.u8();  // bits per sample: the codec says it
  f.channels = r.u8();
  f.codec = r.u16le();
  r.skip(4);
  return f;
}

// A type 8 block's.
VocExtended read_extended(BlockReader& r) {
  VocExtended e;
  e.time_constant = r.u16le();
  e.pack = r.u8();
  e.mode = r.u8();
  return e;
}

class StreamInput final : public BlockInput {
 public:
  explicit StreamInput(StreamReader& in) : in_(in) {}
  std::size_t read(std::uint8_t* p, std::size_t n) override { return in_.read({p, n}); }
  bool skip(std::uint64_t n) override { return in_.skip(static_cast<std::int64_t>(n)); }

 private:
  StreamReader& in_;
};

// A text block's body, printed when asked. Bytes the file does not have are
// not printed; the line is ended all the same.
void read_text(BlockReader& r, std::uint32_t length, bool verbose, const TextSink& out) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const int c = r.get();
    if (c == EOF) break;
    if (verbose) out.print("%c", c);
  }
  if (verbose) out.print("\n");
}

// The samples of a sound block whose body is `length` bytes, `fields` of
// them read already: whole frames, the rest passed over.
VocSegment body(std::uint32_t length, std::uint32_t fields, std::uint8_t frame_bytes) {
  const std::uint64_t samples = length > fields ? length - fields : 0;
  VocSegment s;
  s.kind = VocSegment::data;
  s.skip = samples % frame_bytes;
  s.bytes = samples - s.skip;
  return s;
}

// The format a type 1 block's samples have: an extended block before it
// gives the rate, the channels and the packing.
VocFormat sound_block_format(const VocWalk& w, const SoundFields& f) {
  if (w.extended) {
    const VocExtended& e = w.extended_fields;
    const bool stereo = e.mode != 0;
    return {pack_codec(e.pack), static_cast<std::uint8_t>(stereo ? 2 : 1),
            extended_block_rate(e.time_constant, stereo)};
  }
  return {pack_codec(f.pack), 1, sound_block_rate(f.time_constant, f.pack)};
}

ReadResult refuse_voc(const std::string& what) {
  return ReadResult::refuse(not_read("a Creative Voice file of " + what));
}

// Where the file ends and whether its last byte is a terminator; the stream
// stays where it was.
void measure(StreamReader& in, VocWalk& walk) {
  const std::int64_t end = in.size();
  if (end <= 0) return;
  walk.file_size = static_cast<std::uint64_t>(end);
  const std::int64_t here = in.tell();
  if (in.seek(end - 1)) walk.ends_with_zero = std::getc(in.file()) == 0;
  in.seek(here);
}

// The first sound block sets the format; its samples are the first segment.
void start_sound(VocWalk& walk, const VocFormat& format, std::uint32_t length, std::uint32_t fields,
                 std::int64_t at) {
  walk.format = format;
  walk.frame_bytes = static_cast<std::uint8_t>(sample_bytes(format.codec) * format.channels);
  walk.first = body(length, fields, walk.frame_bytes);
  walk.pos = (at > 0 ? static_cast<std::uint64_t>(at) : 0) + walk.first.bytes + walk.first.skip;
  walk.after_data = true;
}

}  // namespace

ReadResult probe_voc(SoundInfo& info) {
  if (std::memcmp(info.header.data(), VOC_MAGIC, VOC_MAGIC_LEN) != 0) return Read::declined;
  info.type_name = "voc";
  info.layout = Layout::voc_blocks;

  VocWalk& walk = info.voc;
  walk = VocWalk{};
  walk.verbose = info.verbose != 0;
  walk.out = info.out;

  ByteReader head(info.header);
  head.seek(20);
  StreamReader in(info.input);
  measure(in, walk);
  in.seek(head.u16le());
  StreamInput input(in);
  BlockReader r(input);

  // Until the first sound block; with none, the sound is empty.
  for (;;) {
    const int type = r.get();
    if (type == VOC_TERMINATOR || type == EOF) return Read::recognised;
    const std::uint32_t length = r.u24le();

    switch (type) {
      case VOC_SOUND: {
        const SoundFields fields = read_sound_fields(r);
        // A block cut short has no time constant to take a rate from.
        if (!r.ok()) return Read::recognised;
        if (info.rate == 0) info.rate = sound_block_rate(fields.time_constant, fields.pack);
        const VocFormat format = sound_block_format(walk, fields);
        if (const char* name = adpcm_name(format.codec)) return refuse_voc(name);
        walk.extended = false;
        start_sound(walk, format, length, SOUND_FIELDS, in.tell());
        return Read::recognised;
      }
      case VOC_CONTINUATION:
        start_sound(walk, {CODEC_8BIT, static_cast<std::uint8_t>(info.stereo ? 2 : 1), 0}, length, 0,
                    in.tell());
        return Read::recognised;
      case VOC_NEW_FORMAT: {
        const VocFormat format = read_new_format(r);
        if (!r.ok()) return Read::recognised;
        const std::uint16_t codec = format.codec;
        const std::uint8_t channels = format.channels;
        if (const char* name = adpcm_name(codec)) return refuse_voc(name);
        if (codec != CODEC_8BIT && codec != CODEC_16BIT && codec != CODEC_ALAW && codec != CODEC_ULAW) {
          return refuse_voc("codec " + std::to_string(codec));
        }
        if (channels != 1 && channels != 2) {
          return ReadResult::refuse("a Creative Voice file of " + std::to_string(channels) +
                                    " channels; sonvix reads 1 or 2");
        }
        if (info.rate == 0) info.rate = static_cast<std::uint16_t>(format.rate);
        info.stereo = channels == 2 ? 1 : 0;
        if (codec == CODEC_16BIT) {
          info.encoding = ENC_SIGNED;
          info.width = WIDTH_16_LE;
        }
        if (codec == CODEC_ALAW) set_stored(info, alaw_format());
        if (codec == CODEC_ULAW) info.encoding = ENC_ULAW;
        start_sound(walk, format, length, NEW_FORMAT_FIELDS, in.tell());
        return Read::recognised;
      }
      case VOC_SILENCE:
        r.skip(3);
        break;
      case VOC_MARKER:
      case VOC_REPEAT:
        r.skip(2);
        break;
      case VOC_END_REPEAT:
        break;
      case VOC_TEXT:
        read_text(r, length, walk.verbose, info.out);
        break;
      case VOC_EXTENDED: {
        const VocExtended e = read_extended(r);
        if (!r.ok()) break;
        info.stereo = e.mode != 0 ? 1 : 0;
        if (info.rate == 0) info.rate = extended_block_rate(e.time_constant, e.mode != 0);
        walk.extended = true;
        walk.extended_fields = e;
        break;
      }
      default:
        // Types this reader does not know: their length says where the next
        // block starts.
        if (!r.skip(length)) return Read::recognised;
        break;
    }
  }
}

VocSegment VocWalk::next(BlockInput& input) {
  BlockReader r(input);
  const VocSegment end;
  while (!finished) {
    const std::uint64_t at = pos;
    const bool right_after_data = after_data;
    after_data = false;
    const int type = r.get();
    if (type == EOF) break;
    // The block header as read, should its bytes turn out to be samples.
    std::uint8_t header[4] = {static_cast<std::uint8_t>(type)};
    ++pos;
    // Right after a body, what does not read as a block means the body's
    // length was wrong (one writer's 16-bit blocks say 8 bytes less than
    // they hold): the sound then runs to the end of the file.
    const bool stray_terminator = type == VOC_TERMINATOR && pos != file_size;
    if (right_after_data && (type > VOC_NEW_FORMAT || stray_terminator)) return rest_of_file(at, header, 1);
    if (type == VOC_TERMINATOR) break;
    const std::uint32_t length = r.u24le();
    if (!r.ok()) break;
    pos += 3;
    if (right_after_data && ends_with_zero && length > file_size - std::min(pos, file_size)) {
      for (int i = 1; i < 4; ++i) header[i] = static_cast<std::uint8_t>(length >> (8 * (i - 1)));
      return rest_of_file(at, header, 4);
    }

    switch (type) {
      case VOC_SOUND: {
        const SoundFields fields = read_sound_fields(r);
        if (!r.ok()) return end;
        pos += SOUND_FIELDS;
        const VocFormat f = sound_block_format(*this, fields);
        extended = false;
        if (f != format) return another_format(at);
        return take(body(length, SOUND_FIELDS, frame_bytes));
      }
      case VOC_CONTINUATION:
        return take(body(length, 0, frame_bytes));
      case VOC_NEW_FORMAT: {
        const VocFormat f = read_new_format(r);
        if (!r.ok()) return end;
        pos += NEW_FORMAT_FIELDS;
        if (f != format) return another_format(at);
        return take(body(length, NEW_FORMAT_FIELDS, frame_bytes));
      }
      case VOC_SILENCE: {
        // Its length counts samples of the sound's rate (its own time
        // constant is not used); whole frames of them are kept.
        const std::uint64_t samples = r.u16le() + 1u;
        r.u8();
        if (!r.ok()) return end;
        pos += 3;
        VocSegment s;
        s.kind = VocSegment::silence;
        s.bytes = samples * sample_bytes(format.codec);
        s.bytes -= s.bytes % frame_bytes;
        return s;
      }
      case VOC_MARKER:
      case VOC_REPEAT:
        r.skip(2);
        pos += 2;
        break;
      case VOC_END_REPEAT:
        break;
      case VOC_TEXT:
        read_text(r, length, verbose, out);
        pos += length;
        break;
      case VOC_EXTENDED:
        extended_fields = read_extended(r);
        extended = r.ok();
        pos += 4;
        break;
      default:
        r.skip(length);
        pos += length;
        break;
    }
    if (!r.ok()) break;
  }
  finished = true;
  return end;
}

VocSegment VocWalk::take(VocSegment s) {
  pos += s.bytes + s.skip;
  after_data = true;
  return s;
}

VocSegment VocWalk::another_format(std::uint64_t at) {
  if (verbose) {
    out.print("Creative Voice block of another format at offset %llu: the sound ends there\n",
              static_cast<unsigned long long>(at));
  }
  finished = true;
  return {};
}

VocSegment VocWalk::rest_of_file(std::uint64_t at, const std::uint8_t* header, std::uint8_t read) {
  const std::uint64_t last = file_size - (ends_with_zero ? 1 : 0);
  std::uint64_t total = last > at ? last - at : 0;
  total -= total % frame_bytes;
  VocSegment s;
  s.kind = VocSegment::data;
  s.held_count = static_cast<std::uint8_t>(std::min<std::uint64_t>(read, total));
  std::memcpy(s.held, header, s.held_count);
  s.bytes = total - s.held_count;
  finished = true;
  return s;
}

VocTotals voc_totals(const SoundInfo& info) {
  StreamReader in(info.input);
  const std::int64_t here = in.tell();
  StreamInput input(in);
  VocWalk walk = info.voc;
  walk.verbose = false;  // the texts were printed once, or will be by the run
  VocTotals totals;
  for (VocSegment s = walk.first; s.kind != VocSegment::end; s = walk.next(input)) {
    if (s.kind == VocSegment::silence) {
      totals.silence += s.bytes;
      continue;
    }
    // The bytes that are there: a body may run past the end of the file.
    totals.data += s.held_count;
    const std::int64_t at = in.tell();
    const std::uint64_t room = at >= 0 && walk.file_size > static_cast<std::uint64_t>(at)
                                   ? walk.file_size - static_cast<std::uint64_t>(at)
                                   : 0;
    if (s.bytes >= room) {
      totals.data += room;
      break;
    }
    totals.data += s.bytes;
    in.skip(static_cast<std::int64_t>(s.bytes + s.skip));
  }
  in.seek(here);
  return totals;
}

}  // namespace sonvix
