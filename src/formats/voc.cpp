// Creative Voice File: a list of blocks. The probe walks them up to the
// first sound data, which sets the format; the run then walks the rest
// (VocWalk), reading sound bodies and silences and nothing else.
//
// Header: "Creative Voice File" at 0, first block offset (16-bit LE) at 20.
// Block:  type byte; for every type but 0, a 24-bit LE body length; body.
//
//   0  terminator       no length
//   1  sound data       time constant, pack (0 8-bit, 1-3 Creative ADPCM), samples
//                       (Creative ADPCM: one reference byte a channel, then codes)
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
#include <optional>
#include <string>

#include "common/g711.h"
#include "common/input.h"
#include "formats/description.h"
#include "formats/sample_fields.h"

namespace sonvix {

namespace {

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
  VocSegment next(Cursor& in);

 private:
  VocSegment take(VocSegment s);
  VocSegment another_format(std::uint64_t at);
  VocSegment rest_of_file(std::uint64_t at, const std::uint8_t* header, std::uint8_t read);
};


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

std::uint32_t sound_block_rate(std::uint8_t time_constant, std::uint8_t pack) {
  const std::uint32_t v = time_constant + 256u * pack;
  if (v <= 0x500) return 1000000u / (256u - time_constant);
  return 256000000u / (65536u - v);
}

std::uint32_t extended_block_rate(std::uint16_t time_constant, bool stereo) {
  const std::uint32_t rate = 256000000u / (65536u - time_constant);
  return stereo ? rate / 2 : rate;
}

// A type 1 pack byte as a type 9 codec: 1 to 3 are the same Creative ADPCM
// packings; any other is read as plain 8-bit samples.
std::uint16_t pack_codec(std::uint8_t pack) { return pack >= 1 && pack <= 3 ? pack : CODEC_8BIT; }

// The Creative ADPCM codings, as type 1 and type 9 blocks number them (0x200,
// 16-bit sound in 4 bits, only type 9); the codes are decoded by the run,
// from the bodies this walk hands out.
Codec creative_codec(std::uint16_t codec) {
  switch (codec) {
    case 1: return Codec::creative4;
    case 2: return Codec::creative26;
    case 3: return Codec::creative2;
    case 0x200: return Codec::creative16;
    default: return Codec::none;
  }
}

std::uint8_t sample_bytes(std::uint16_t codec) { return codec == CODEC_16BIT ? 2 : 1; }

// Bytes of one frame as the walk cuts bodies: a Creative ADPCM byte holds
// whole frames, so any byte count will do.
std::uint8_t frame_bytes_of(const VocFormat& f) {
  if (creative_codec(f.codec) != Codec::none) return 1;
  return static_cast<std::uint8_t>(sample_bytes(f.codec) * f.channels);
}

// The fields a block's body starts with, read alike by the probe and the
// walk; each decides what a block cut short means. A type 1 block's:
struct SoundFields {
  std::uint8_t time_constant = 0;
  std::uint8_t pack = 0;
};

SoundFields read_sound_fields(Cursor& r) {
  SoundFields f;
  f.time_constant = r.u8();
  f.pack = r.u8();
  return f;
}

// A type 9 block's: the format of its samples.
VocFormat read_new_format(Cursor& r) {
  VocFormat f;
  f.rate = r.u32le();
  r.u8();  // bits per sample: the codec says it
  f.channels = r.u8();
  f.codec = r.u16le();
  r.skip(4);
  return f;
}

// A type 8 block's.
VocExtended read_extended(Cursor& r) {
  VocExtended e;
  e.time_constant = r.u16le();
  e.pack = r.u8();
  e.mode = r.u8();
  return e;
}

// A text block's body, printed when asked. Bytes the file does not have are
// not printed; the line is ended all the same.
// With `kept`, its bytes go there too.
void read_text(Cursor& r, std::uint32_t length, bool verbose, const TextSink& out, std::string* kept = nullptr) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const int c = r.get();
    if (c < 0) break;
    if (verbose) out.print("%c", c);
    if (kept && kept->size() < TEXT_BYTES_MAX) kept->push_back(static_cast<char>(c));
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

Opened refuse_voc(const std::string& what, Description d) {
  return refuse(Refusal::unsupported, not_read("a Creative Voice file of " + what), {}, std::move(d));
}

// A Creative ADPCM sound: its codec and channels, or why it is not read.
// Two channels of the 2.6-bit pack are not: its three codes a byte do not
// share out into frames, and ffmpeg, the one decoder to check against, runs
// a single channel's state through both.
std::optional<std::string> creative_sound(Description& d, const VocFormat& f) {
  const Codec c = creative_codec(f.codec);
  if (c == Codec::creative26 && f.channels == 2) return std::string("stereo 2.6-bit Creative ADPCM");
  d.sample = coded_format(c);
  d.channels = f.channels;
  // The walk ends the sound; every byte it gives is codes.
  d.codec_data = UINT64_MAX;
  return std::nullopt;
}

// Where the file ends and whether its last byte is a terminator.
void measure(const Input& in, VocWalk& walk) {
  const std::int64_t end = in.size();
  if (end <= 0) return;
  walk.file_size = static_cast<std::uint64_t>(end);
  std::uint8_t last = 1;
  if (in.read_at(walk.file_size - 1, {&last, 1}) == 1) walk.ends_with_zero = last == 0;
}

// The first sound block sets the format; its samples are the first segment.
void start_sound(VocWalk& walk, const VocFormat& format, std::uint32_t length, std::uint32_t fields,
                 std::int64_t at) {
  walk.format = format;
  walk.frame_bytes = frame_bytes_of(format);
  walk.first = body(length, fields, walk.frame_bytes);
  walk.pos = (at > 0 ? static_cast<std::uint64_t>(at) : 0) + walk.first.bytes + walk.first.skip;
  walk.after_data = true;
}

VocSegment VocWalk::next(Cursor& r) {
  const VocSegment end;
  while (!finished) {
    const std::uint64_t at = pos;
    const bool right_after_data = after_data;
    after_data = false;
    const int type = r.get();
    if (type < 0) break;
    // The block header as read, should its bytes turn out to be samples.
    std::uint8_t header[4] = {static_cast<std::uint8_t>(type)};
    ++pos;
    // Right after a body, what does not read as a block means the body's
    // length was wrong (one writer's 16-bit blocks say 8 bytes less than
    // they hold): the sound then runs to the end of the file. A zero byte
    // is such a sign only in a file that ends with a terminator; elsewhere
    // it is the terminator, and what follows it is not sound.
    const bool stray_terminator = type == VOC_TERMINATOR && pos != file_size && ends_with_zero;
    if (right_after_data && (type > VOC_NEW_FORMAT || stray_terminator)) return rest_of_file(at, header, 1);
    if (type == VOC_TERMINATOR) {
      if (verbose && pos < file_size) {
        const std::uint64_t n = file_size - pos;
        out.print("After the Creative Voice terminator at offset %llu: %llu byte%s, not converted.\n",
                  static_cast<unsigned long long>(at), static_cast<unsigned long long>(n), n == 1 ? "" : "s");
      }
      break;
    }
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
        // Creative ADPCM comes as codes for the run to decode, which a
        // silence cannot be among; it gives nothing, as ffmpeg has it.
        if (creative_codec(format.codec) != Codec::none) break;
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

// The bodies of the sound blocks and their silences, as the walk hands
// them out; a body that runs past the end of the file gives what is there.
class VocStream final : public PassByPassStream {
 public:
  // `expand`: A-law samples given as 16-bit ones, so that silence is 0.
  VocStream(const Input& in, const VocWalk& walk, std::uint64_t start, std::uint8_t silence, bool expand)
      : cursor_(in, start), walk_(walk), segment_(walk.first), left_(segment_.bytes),
        silence_byte_(silence), expand_(expand) {
    end_ = segment_.kind == VocSegment::end;
  }

 private:
  static constexpr std::size_t EXPANDED_MAX = SAMPLE_BUF_SIZE / 2;

  std::size_t fill(std::uint8_t* p, std::size_t size) override {
    return expand_ ? fill_expanded(p, size) : fill_stored(p, size);
  }

  std::size_t fill_expanded(std::uint8_t* p, std::size_t size) {
    const std::size_t n = fill_stored(stored_, std::min(size / 2, EXPANDED_MAX), silent_);
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::uint16_t>(silent_[i] ? 0 : alaw_value(stored_[i]));
      p[2 * i] = static_cast<std::uint8_t>(v);
      p[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return 2 * n;
  }

  // Up to `size` stored bytes; `silent`, when given, marks those of silences.
  std::size_t fill_stored(std::uint8_t* p, std::size_t size, std::uint8_t* silent = nullptr) {
    const auto mark = [&](std::size_t at, std::size_t n, bool s) {
      if (silent) std::memset(silent + at, s ? 1 : 0, n);
    };
    std::size_t got = 0;
    while (got < size) {
      if (segment_.held_count != 0) {
        // Bytes the walk read as a header: they come first.
        const std::size_t step = std::min<std::size_t>(segment_.held_count, size - got);
        std::memcpy(p + got, segment_.held, step);
        mark(got, step, false);
        std::memmove(segment_.held, segment_.held + step, sizeof segment_.held - step);
        segment_.held_count = static_cast<std::uint8_t>(segment_.held_count - step);
        held_taken_ += step;
        got += step;
        continue;
      }
      if (left_ != 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - got));
        if (segment_.kind == VocSegment::silence) {
          std::memset(p + got, silence_byte_, step);
          mark(got, step, true);
          got += step;
          left_ -= step;
          continue;
        }
        const std::size_t r = cursor_.read({p + got, step});
        mark(got, r, false);
        got += r;
        left_ -= r;
        if (r < step) {
          // A body cut by the end of the file keeps its whole frames; a
          // segment and a pass both start on a frame.
          got -= std::min<std::size_t>(got, (segment_.bytes + held_taken_ - left_) % walk_.frame_bytes);
          end_ = true;
          error_ = cursor_.input().failed();
          return got;
        }
        continue;
      }
      if (segment_.kind == VocSegment::data && segment_.skip != 0) {
        cursor_.skip(static_cast<std::int64_t>(segment_.skip));
      }
      segment_ = walk_.next(cursor_);
      left_ = segment_.bytes;
      held_taken_ = 0;
      if (segment_.kind == VocSegment::end) {
        end_ = true;
        error_ = cursor_.input().failed();
        return got;
      }
    }
    return got;
  }

  Cursor cursor_;
  VocWalk walk_;
  VocSegment segment_;
  std::uint64_t left_ = 0;  // of the segment's bytes
  std::uint64_t held_taken_ = 0;  // of the segment's held bytes
  std::uint8_t silence_byte_;
  bool expand_;
  std::uint8_t stored_[EXPANDED_MAX];
  std::uint8_t silent_[EXPANDED_MAX];
};

// The byte of a silent sample in the form the conversion takes; A-law,
// which has no code for zero, is expanded by the stream instead.
std::uint8_t silence_byte(const SampleFormat& f) {
  if (f.companding == Companding::ulaw) return 0xFF;
  return f.is_signed ? 0x00 : 0x80;
}

// What the walk hands out, its bodies passed over: the sample bytes the
// file holds and the bytes of silence the blocks add.
void count_sound(const Input& in, VocWalk walk, std::uint64_t start, Description& d) {
  walk.verbose = false;  // the texts are printed once, by the open or by the conversion
  Cursor cursor(in, start);
  std::uint64_t data = 0, silence = 0;
  for (VocSegment s = walk.first; s.kind != VocSegment::end; s = walk.next(cursor)) {
    if (s.kind == VocSegment::silence) {
      silence += s.bytes;
      continue;
    }
    data += s.held_count;
    const std::uint64_t at = static_cast<std::uint64_t>(cursor.tell());
    const std::uint64_t room = walk.file_size > at ? walk.file_size - at : 0;
    if (s.bytes >= room) {
      // Whole frames of what the file holds, as the stream gives them.
      data += room;
      data -= std::min<std::uint64_t>(data, (s.held_count + room) % walk.frame_bytes);
      break;
    }
    data += s.bytes;
    cursor.skip(static_cast<std::int64_t>(s.bytes + s.skip));
  }
  const std::uint64_t after = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  d.data_bytes = std::min(after, data);
  const std::uint64_t frame = walk.frame_bytes;
  d.frames = frame ? (d.data_bytes + silence) / frame : 0;
  d.frames_known = true;
}

bool probe_voc(std::span<const std::uint8_t> first) {
  return first.size() >= VOC_MAGIC_LEN && std::memcmp(first.data(), VOC_MAGIC, VOC_MAGIC_LEN) == 0;
}

// The sound from the first sound block on, or none.
Opened voc_sound(const OpenContext& cx, Description d, const VocWalk* walk, std::uint64_t at) {
  const VocWalk none;  // its first segment is the end
  if (!walk) walk = &none;
  d.data_offset = at;
  d.takes_all = false;
  const std::uint64_t after = d.file_bytes > at ? d.file_bytes - at : 0;
  d.data_bytes = after;
  if (cx.count_frames) count_sound(cx.input, *walk, at, d);
  auto stream = std::unique_ptr<SampleStream>(
      new (std::nothrow) VocStream(cx.input, *walk, at, silence_byte(d.sample), d.expanded == Companding::alaw));
  if (!stream) return refuse(Refusal::no_memory, "Can't allocate buffer", "Can't allocate buffer\n");
  return recognised(std::move(d), std::move(stream));
}

Opened open_voc(const OpenContext& cx, Description d) {
  d.format = "voc";
  VocWalk walk;
  walk.verbose = cx.verbose;
  walk.out = cx.out;

  ByteReader head(cx.first);
  head.seek(20);
  measure(cx.input, walk);
  Cursor r(cx.input, head.u16le());
  const auto here = [&] { return static_cast<std::uint64_t>(r.tell()); };

  // Until the first sound block; with none, the sound is empty.
  for (;;) {
    const int type = r.get();
    if (type == VOC_TERMINATOR || type < 0) return voc_sound(cx, std::move(d), nullptr, here());
    const std::uint32_t length = r.u24le();

    switch (type) {
      case VOC_SOUND: {
        const SoundFields fields = read_sound_fields(r);
        // A block cut short has no time constant to take a rate from.
        if (!r.ok()) return voc_sound(cx, std::move(d), nullptr, here());
        if (d.rate == 0) d.rate = sound_block_rate(fields.time_constant, fields.pack);
        const VocFormat format = sound_block_format(walk, fields);
        if (creative_codec(format.codec) != Codec::none) {
          if (auto why = creative_sound(d, format)) return refuse_voc(*why, std::move(d));
        }
        walk.extended = false;
        start_sound(walk, format, length, SOUND_FIELDS, r.tell());
        return voc_sound(cx, std::move(d), &walk, here());
      }
      case VOC_CONTINUATION:
        start_sound(walk, {CODEC_8BIT, static_cast<std::uint8_t>(d.channels == 2 ? 2 : 1), 0}, length, 0,
                    r.tell());
        return voc_sound(cx, std::move(d), &walk, here());
      case VOC_NEW_FORMAT: {
        const VocFormat format = read_new_format(r);
        if (!r.ok()) return voc_sound(cx, std::move(d), nullptr, here());
        const std::uint16_t codec = format.codec;
        const std::uint8_t channels = format.channels;
        const bool creative = creative_codec(codec) != Codec::none;
        if (codec != CODEC_8BIT && codec != CODEC_16BIT && codec != CODEC_ALAW && codec != CODEC_ULAW && !creative) {
          return refuse_voc("codec " + std::to_string(codec), std::move(d));
        }
        if (channels != 1 && channels != 2) {
          return refuse(Refusal::unsupported, "a Creative Voice file of " + std::to_string(channels) +
                                                  " channels; sonvix reads 1 or 2",
                        {}, std::move(d));
        }
        if (creative) {
          if (auto why = creative_sound(d, format)) return refuse_voc(*why, std::move(d));
        }
        if (d.rate == 0) d.rate = format.rate;
        d.channels = channels == 2 ? 2 : 1;
        if (codec == CODEC_16BIT) {
          set_signedness(d.sample, true);
          set_16_bit(d.sample, false);
        }
        if (codec == CODEC_ALAW) {
          d.sample = linear_format(2, false);
          d.expanded = Companding::alaw;
        }
        if (codec == CODEC_ULAW) d.sample = ulaw_format();
        start_sound(walk, format, length, NEW_FORMAT_FIELDS, r.tell());
        return voc_sound(cx, std::move(d), &walk, here());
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
      case VOC_TEXT: {
        // The texts before the sound are the description's; those after it
        // are only printed, as the conversion meets them.
        std::string text;
        read_text(r, length, walk.verbose, cx.out, &text);
        add_text(d, "annotation", "text block", text);
        break;
      }
      case VOC_EXTENDED: {
        const VocExtended e = read_extended(r);
        if (!r.ok()) break;
        d.channels = e.mode != 0 ? 2 : 1;
        if (d.rate == 0) d.rate = extended_block_rate(e.time_constant, e.mode != 0);
        walk.extended = true;
        walk.extended_fields = e;
        break;
      }
      default:
        // Types this reader does not know: their length says where the next
        // block starts.
        r.skip(length);
        break;
    }
  }
}

}  // namespace

extern const FormatRow voc_format = {"voc", probe_voc, open_voc};

}  // namespace sonvix
