// RIFF WAVE: walks the chunks up to "data", keeping the fmt chunk and
// listing a LIST/INFO chunk's texts with -v. PCM of 8, 16, 24 and 32 bits,
// Microsoft ADPCM, IEEE float, A-law and mu-law, plain or in an extensible
// fmt record, and IMA ADPCM and GSM 06.10 blocks; anything else is refused
// when the data chunk is reached.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_reader.h"
#include "common/wave_format.h"
#include "formats/description.h"
#include "formats/sample_fields.h"
#include "formats/text_keys.h"

namespace sonvix {

namespace {

// Reads up to `size` bytes of a chunk body, as many as the file holds, into
// `buf`; a chunk size is never trusted beyond them, so a small file cannot
// make a large buffer. False when the buffer cannot be had.
bool read_body(Cursor& in, std::uint32_t size, std::int64_t file_end, Buffer& buf) {
  const std::int64_t here = in.tell();
  const std::int64_t left = here >= 0 && file_end > here ? file_end - here : 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size, left));
  if (!buf.allocate(n)) return false;
  in.read(buf.span());
  return true;
}

Opened out_of_memory() { return refuse(Refusal::no_memory, "Can't allocate buffer", "Can't allocate buffer\n"); }

constexpr std::uint16_t TAG_PCM = 1;
constexpr std::uint16_t TAG_ADPCM = 2;
constexpr std::uint16_t TAG_FLOAT = 3;
constexpr std::uint16_t TAG_ALAW = 6;
constexpr std::uint16_t TAG_ULAW = 7;
constexpr std::uint16_t TAG_IMA_ADPCM = 0x11;
constexpr std::uint16_t TAG_GSM = 0x31;
constexpr std::uint16_t GSM_BLOCK_ALIGN = 65;  // Microsoft's packing: two frames, 320 samples
constexpr std::uint16_t TAG_EXTENSIBLE = 0xFFFE;

// WAVE_FORMAT_EXTENSIBLE: cbSize, valid bits, channel mask, then a GUID
// whose first two bytes are the data's format tag and the rest this.
constexpr std::size_t EXTENSIBLE_SIZE = 40;
constexpr std::size_t SUBFORMAT_AT = 24;
constexpr std::uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char* tag_name(std::uint16_t tag) {
  switch (tag) {
    case 0x0011: return " (IMA ADPCM)";
    case 0x0031: return " (GSM 6.10)";
    case 0x0050: return " (MPEG)";
    case 0x0055: return " (MPEG layer 3)";
    default: return "";
  }
}

// Blocks that cannot hold their own headers contradict the record.
constexpr const char* IMA_SHORT_BLOCKS = ", too short for their headers";

std::string not_read_wave(const std::string& what) { return not_read("a WAVE file of " + what); }

// Sets how the samples are stored for the fmt record's tag and sample size,
// beyond what the walk itself sets; returns why the data cannot be read, or
// nothing when it can. ADPCM is checked by the run. The block codecs other
// than Microsoft ADPCM go to `coded` and take effect at the data chunk
// only, so a file without one reads as it always has.
std::string sample_coding(const OpenContext& cx, SampleFormat& out, Codec& coded, std::span<const std::uint8_t> fmt,
                          const WaveFormat& f) {
  drop_decoded(out);
  coded = Codec::none;
  std::uint16_t tag = f.wFormatTag;
  if (tag == TAG_EXTENSIBLE) {
    ByteReader r(fmt);
    r.seek(SUBFORMAT_AT);
    tag = r.u16le();
    if (fmt.size() < EXTENSIBLE_SIZE) {
      return "a WAVE_FORMAT_EXTENSIBLE fmt chunk of " + std::to_string(fmt.size()) +
             " bytes; expected at least 40";
    }
    if (std::memcmp(fmt.data() + SUBFORMAT_AT + 2, GUID_TAIL, sizeof GUID_TAIL) != 0) {
      return not_read_wave("an extensible format with a subformat GUID of its own");
    }
  }
  if (tag == TAG_ADPCM) return f.wFormatTag == TAG_ADPCM ? "" : not_read_wave("extensible Microsoft ADPCM");
  if (f.nChannels == 0 || f.nChannels > 2) {
    return "a WAVE file of " + std::to_string(f.nChannels) + " channels; sonvix reads 1 or 2";
  }
  const unsigned bits = f.wBitsPerSample;
  switch (tag) {
    case TAG_PCM:
      if (bits == 8 || bits == 16) return {};
      if (bits == 24 || bits == 32) {
        out = linear_format(static_cast<std::uint8_t>(bits / 8), false);
        return {};
      }
      return not_read_wave(std::to_string(bits) + "-bit PCM");
    case TAG_FLOAT:
      if (bits == 32 || bits == 64) {
        out = float_format(static_cast<std::uint8_t>(bits / 8), false);
        return {};
      }
      return not_read_wave(std::to_string(bits) + "-bit IEEE float");
    case TAG_ALAW:
      if (bits != 8) return not_read_wave(std::to_string(bits) + "-bit A-law");
      out = alaw_format();
      return {};
    case TAG_ULAW:
      if (bits != 8) return not_read_wave(std::to_string(bits) + "-bit mu-law");
      out = ulaw_format();
      return {};
    case TAG_IMA_ADPCM: {
      if (bits != 4) return not_read("an IMA ADPCM WAVE file of " + std::to_string(bits) + " bits a sample");
      // A block: a 4-byte header a channel, then groups of 4 bytes a
      // channel of 8 frames each; it is decoded into one pass.
      const std::size_t header = 4u * f.nChannels;
      const std::string blocks = "an IMA ADPCM WAVE file of " + std::to_string(f.nChannels) + "-channel blocks of " +
                                 std::to_string(f.nBlockAlign) + " bytes";
      if (f.nBlockAlign < header) return blocks + IMA_SHORT_BLOCKS;
      const std::size_t frames = 1 + 8 * ((f.nBlockAlign - header) / header);
      if (frames * f.nChannels * 2 > SAMPLE_BUF_SIZE) return not_read(blocks);
      coded = Codec::ima_wav;
      return {};
    }
    case TAG_GSM:
      if (f.nChannels != 1) {
        return "a GSM 6.10 WAVE file of " + std::to_string(f.nChannels) + " channels; sonvix reads 1";
      }
      if (f.nBlockAlign != GSM_BLOCK_ALIGN) {
        return not_read("a GSM 6.10 WAVE file of " + std::to_string(f.nBlockAlign) + "-byte blocks (not 65)");
      }
      coded = Codec::gsm;
      return {};
    default: {
      if (cx.verbose) cx.out.print("Invalid WAVE format\n");
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
      return not_read_wave(std::string("format tag ") + hex + tag_name(tag));
    }
  }
}

void list_info(std::span<const std::uint8_t> body, const TextSink& out) {
  // The sub-chunk walk works on the bytes held, so neither a text without a
  // zero byte nor a size beyond the body is read past the buffer, and no
  // field is wider than the text's room in the body.
  const std::size_t n = body.size();
  std::size_t off = 4;
  do {
    ByteReader r(body.subspan(off));
    char id[4];
    for (char& c : id) c = static_cast<char>(r.u8());
    const std::uint32_t size = r.u32le();
    const std::size_t room = std::min<std::size_t>(n - (off + 8), INT_MAX);
    const int width = static_cast<int>(std::min<std::size_t>(size, room));
    const int precision = static_cast<int>(room);
    out.print("%-4.4s: %-*.*s\n", id, width, precision,
                reinterpret_cast<const char*>(body.data() + off + 8));
    off += 8 + std::size_t{size} + (size & 1);
    // off never wraps: n and each size are below 2^32 and size_t holds 64 bits.
  } while (off + 8 < n);
}

// The texts of a LIST/INFO body, each named by its INFO field (text_keys.h)
// or, for a field not in the table, by its ID; within the bytes held.
void info_texts(std::span<const std::uint8_t> body, Description& d) {
  for (std::size_t off = 4; body.size() - off >= 8;) {
    ByteReader r(body.subspan(off));
    const std::string id(reinterpret_cast<const char*>(body.data() + off), 4);
    r.skip(4);
    const std::uint32_t size = r.u32le();
    const std::size_t n = std::min<std::size_t>(size, body.size() - off - 8);
    const char* key = info_key(id);
    add_text(d, key ? key : printable_id(id), "LIST/INFO " + printable_id(id), body.subspan(off + 8, n));
    if (body.size() - off - 8 - n < (size & 1u)) break;
    off += 8 + n + (size & 1u);
  }
}

// A Broadcast WAVE bext chunk (EBU Tech 3285): its texts, and the chunk
// itself, which -p carries over as it stands.
constexpr std::size_t BEXT_HISTORY_AT = 602;
constexpr std::size_t BEXT_MAX = 1 << 20;
void bext_texts(std::span<const std::uint8_t> body, bool whole, Description& d) {
  struct Part {
    const char* key;
    std::size_t at, size;
  };
  static constexpr Part parts[] = {{"description", 0, 256},      {"originator", 256, 32},
                                   {"originator_reference", 288, 32}, {"origination_date", 320, 10},
                                   {"origination_time", 330, 8}};
  for (const Part& p : parts) {
    if (body.size() >= p.at + p.size) add_text(d, p.key, "bext", body.subspan(p.at, p.size));
  }
  if (body.size() > BEXT_HISTORY_AT) add_text(d, "coding_history", "bext", body.subspan(BEXT_HISTORY_AT));
  if (whole && body.size() >= BEXT_HISTORY_AT) d.bext.assign(reinterpret_cast<const char*>(body.data()), body.size());
}

bool probe_wav(std::span<const std::uint8_t> first) {
  return first.size() >= 12 && std::memcmp(first.data(), "RIFF", 4) == 0 &&
         std::memcmp(first.data() + 8, "WAVE", 4) == 0;
}

// The sound found at the data chunk (or where the walk ran out of chunks).
Opened sound(const OpenContext& cx, Description d, std::uint32_t data_size, std::uint64_t at) {
  d.data_offset = at;
  if (d.sample.codec == Codec::none) return to_declared_end(cx, std::move(d), ChunkSizes::little_endian, "the data chunk");
  // Coded blocks: the conversion reads on to the end of the file, and
  // decodes what lies in the data chunk.
  d.codec_data = data_size;
  const std::uint64_t after = d.file_bytes > at ? d.file_bytes - at : 0;
  d.data_bytes = std::min<std::uint64_t>(after, data_size);
  d.takes_all = false;
  auto stream = std::make_unique<ToEndStream>(cx.input, at, true);
  return recognised(std::move(d), std::move(stream));
}

Opened open_wav(const OpenContext& cx, Description d) {
  d.format = "wav";
  Cursor in(cx.input, 12);
  // Found once per walk.
  const std::int64_t file_end = in.size();
  std::string refusal;
  Refusal why = Refusal::unsupported;
  Codec coded = Codec::none;  // IMA ADPCM or GSM blocks, by the last fmt

  for (;;) {
    std::uint8_t chunk[8] = {};
    in.read(chunk);
    const bool is_data = std::memcmp(chunk, "data", 4) == 0;
    const bool is_fmt = std::memcmp(chunk, "fmt ", 4) == 0;
    const bool is_list = std::memcmp(chunk, "LIST", 4) == 0;
    ByteReader r(chunk);
    r.skip(4);
    const std::uint32_t size = r.u32le();
    const std::int64_t padded = std::int64_t{size} + (size & 1);

    if (is_data) {
      if (!refusal.empty()) return refuse(why, refusal, {}, std::move(d));
      if (coded != Codec::none) d.sample = coded_format(coded);
      d.declared_bytes = size;
      return sound(cx, std::move(d), size, static_cast<std::uint64_t>(in.tell()));
    }
    if (in.eof()) {
      // Without a data chunk the last fmt decides all the same.
      if (!refusal.empty()) return refuse(why, refusal, {}, std::move(d));
      return sound(cx, std::move(d), 0, static_cast<std::uint64_t>(in.tell()));
    }
    if (is_fmt) {
      if (static_cast<std::int32_t>(size) < 16) {
        if (cx.verbose) cx.out.print("FMT size error in WAVE file\n");
        d.format = nullptr;
        return declined(std::move(d));
      }
      if (!read_body(in, size, file_end, d.codec_record)) return out_of_memory();
      const WaveFormat f = WaveFormat::from_bytes(d.codec_record.span());
      if (f.wBitsPerSample == 16) {
        set_signedness(d.sample, true);
        set_16_bit(d.sample, false);
      }
      if (f.wFormatTag == TAG_ADPCM) d.sample = ms_adpcm_format();
      // A file this reader recognises is read right or refused; the refusal
      // waits for the data, the last fmt chunk before it deciding. Only a
      // record too short for its own fields is malformed.
      refusal = sample_coding(cx, d.sample, coded, d.codec_record.span(), f);
      const bool contradicts = refusal.rfind("a WAVE_FORMAT_EXTENSIBLE fmt chunk of ", 0) == 0 ||
                               refusal.ends_with(IMA_SHORT_BLOCKS);
      why = contradicts ? Refusal::malformed : Refusal::unsupported;
      if (f.nChannels > 1) d.channels = 2;
      if (d.rate == 0) d.rate = f.nSamplesPerSec;
      if (size & 1) in.skip(1);
    } else if (is_list) {
      Buffer body;
      if (!read_body(in, size, file_end, body)) return out_of_memory();
      if (cx.verbose && body.size() > 12 && std::memcmp(body.data(), "INFO", 4) == 0) {
        list_info(body.span(), cx.out);
      }
      if (body.size() >= 4 && std::memcmp(body.data(), "INFO", 4) == 0) info_texts(body.span(), d);
      if (size & 1) in.skip(1);
    } else if (std::memcmp(chunk, "bext", 4) == 0 && size <= BEXT_MAX) {
      Buffer body;
      if (!read_body(in, size, file_end, body)) return out_of_memory();
      bext_texts(body.span(), body.size() == size, d);
      if (size & 1) in.skip(1);
    } else {
      in.skip(padded);
    }
  }
}

}  // namespace

extern const FormatRow wav_format = {"wav", probe_wav, open_wav};

}  // namespace sonvix
