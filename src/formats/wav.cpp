// RIFF WAVE and its two 64-bit forms: walks the chunks up to "data",
// keeping the fmt chunk and listing a LIST/INFO chunk's texts with -v. PCM
// of 8, 16, 24 and 32 bits, Microsoft ADPCM, IEEE float, A-law and mu-law,
// plain or in an extensible fmt record, and IMA ADPCM and GSM 06.10 blocks;
// anything else is refused when the data chunk is reached.
//
// The forms differ only in how a chunk's header is laid out:
//   WAVE    "RIFF" size32 "WAVE", chunks of ID (4), size (4), body, pad to 2
//   RF64    "RF64" (or "BW64") 0xFFFFFFFF "WAVE", then "ds64": RIFF size (8),
//           data size (8), sample count (8), table count (4), table of
//           ID (4) and size (8); a chunk whose size is 0xFFFFFFFF takes its
//           size from there (data from its own field)
//   Wave64  a 16-byte GUID and a 64-bit size that counts the 24-byte header,
//           each chunk starting 8-aligned; the WAVE group's GUIDs are the
//           four-character ID and the same 12 bytes
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
bool read_body(Cursor& in, std::uint64_t size, std::int64_t file_end, Buffer& buf) {
  const std::int64_t here = in.tell();
  const std::int64_t left = here >= 0 && file_end > here ? file_end - here : 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(left)));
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

enum class Layout : std::uint8_t { riff, ds64, guid };

// One container form: how its chunks are laid out and how it is named.
struct Form {
  const char* name;     // the reader's name
  const char* article;  // "a", "an"
  const char* noun;     // "WAVE", as refusals name the file
  Layout layout;
  std::int64_t first;  // where the first chunk starts
  ChunkSizes tail;     // how chunks after the data are read
  std::string a() const { return std::string(article) + " " + noun; }
};

constexpr Form WAVE_FORM = {"wav", "a", "WAVE", Layout::riff, 12, ChunkSizes::little_endian};
constexpr Form RF64_FORM = {"rf64", "an", "RF64", Layout::ds64, 12, ChunkSizes::little_endian};
constexpr Form BW64_FORM = {"bw64", "a", "BW64", Layout::ds64, 12, ChunkSizes::little_endian};
constexpr Form W64_FORM = {"w64", "a", "Wave64", Layout::guid, 40, ChunkSizes::wave64};

std::string not_read_wave(const Form& form, const std::string& what) {
  return not_read(form.a() + " file of " + what);
}

// Sets how the samples are stored for the fmt record's tag and sample size,
// beyond what the walk itself sets; returns why the data cannot be read, or
// nothing when it can. ADPCM is checked by the run. The block codecs other
// than Microsoft ADPCM go to `coded` and take effect at the data chunk
// only, so a file without one reads as it always has.
std::string sample_coding(const OpenContext& cx, const Form& form, SampleFormat& out, Codec& coded,
                          std::span<const std::uint8_t> fmt, const WaveFormat& f) {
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
      return not_read_wave(form, "an extensible format with a subformat GUID of its own");
    }
  }
  if (tag == TAG_ADPCM) return f.wFormatTag == TAG_ADPCM ? "" : not_read_wave(form, "extensible Microsoft ADPCM");
  // -k carries any number of channels of samples read one by one; the
  // block codecs decode two at most.
  const bool by_sample = tag == TAG_PCM || tag == TAG_FLOAT || tag == TAG_ALAW || tag == TAG_ULAW;
  if (f.nChannels == 0 || (f.nChannels > 2 && !(cx.keep && by_sample))) {
    if (f.nChannels > 2 && by_sample) return channels_refusal((form.a() + " file").c_str(), f.nChannels);
    return form.a() + " file of " + std::to_string(f.nChannels) + " channels; sonvix reads 1 or 2";
  }
  const unsigned bits = f.wBitsPerSample;
  switch (tag) {
    case TAG_PCM:
      if (bits == 8 || bits == 16) return {};
      if (bits == 24 || bits == 32) {
        out = linear_format(static_cast<std::uint8_t>(bits / 8), false);
        return {};
      }
      return not_read_wave(form, std::to_string(bits) + "-bit PCM");
    case TAG_FLOAT:
      if (bits == 32 || bits == 64) {
        out = float_format(static_cast<std::uint8_t>(bits / 8), false);
        return {};
      }
      return not_read_wave(form, std::to_string(bits) + "-bit IEEE float");
    case TAG_ALAW:
      if (bits != 8) return not_read_wave(form, std::to_string(bits) + "-bit A-law");
      out = alaw_format();
      return {};
    case TAG_ULAW:
      if (bits != 8) return not_read_wave(form, std::to_string(bits) + "-bit mu-law");
      out = ulaw_format();
      return {};
    case TAG_IMA_ADPCM: {
      const std::string ima = std::string("an IMA ADPCM ") + form.noun + " file of ";
      if (bits != 4) return not_read(ima + std::to_string(bits) + " bits a sample");
      // A block: a 4-byte header a channel, then groups of 4 bytes a
      // channel of 8 frames each; it is decoded into one pass.
      const std::size_t header = 4u * f.nChannels;
      const std::string blocks =
          ima + std::to_string(f.nChannels) + "-channel blocks of " + std::to_string(f.nBlockAlign) + " bytes";
      if (f.nBlockAlign < header) return blocks + IMA_SHORT_BLOCKS;
      const std::size_t frames = 1 + 8 * ((f.nBlockAlign - header) / header);
      if (frames * f.nChannels * 2 > SAMPLE_BUF_SIZE) return not_read(blocks);
      coded = Codec::ima_wav;
      return {};
    }
    case TAG_GSM:
      if (f.nChannels != 1) {
        return std::string("a GSM 6.10 ") + form.noun + " file of " + std::to_string(f.nChannels) +
               " channels; sonvix reads 1";
      }
      if (f.nBlockAlign != GSM_BLOCK_ALIGN) {
        return not_read(std::string("a GSM 6.10 ") + form.noun + " file of " + std::to_string(f.nBlockAlign) +
                        "-byte blocks (not 65)");
      }
      coded = Codec::gsm;
      return {};
    default: {
      if (cx.verbose) cx.out.print("Invalid WAVE format\n");
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
      return not_read_wave(form, std::string("format tag ") + hex + tag_name(tag));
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

// Wave64's GUIDs: the file's, its form's, and the tail of every chunk of
// the WAVE group ("fmt ", "data", "fact", ...).
constexpr std::uint8_t W64_RIFF[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint8_t W64_TAIL[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::size_t W64_HEADER = 24;

bool probe_wav(std::span<const std::uint8_t> first) {
  return first.size() >= 12 && std::memcmp(first.data(), "RIFF", 4) == 0 &&
         std::memcmp(first.data() + 8, "WAVE", 4) == 0;
}

bool probe_rf64(std::span<const std::uint8_t> first) {
  return first.size() >= 12 && (std::memcmp(first.data(), "RF64", 4) == 0 || std::memcmp(first.data(), "BW64", 4) == 0) &&
         std::memcmp(first.data() + 8, "WAVE", 4) == 0;
}

bool probe_w64(std::span<const std::uint8_t> first) {
  return first.size() >= 40 && std::memcmp(first.data(), W64_RIFF, 16) == 0 &&
         std::memcmp(first.data() + 24, "wave", 4) == 0 && std::memcmp(first.data() + 28, W64_TAIL, 12) == 0;
}

// The sound found at the data chunk (or where the walk ran out of chunks).
Opened sound(const OpenContext& cx, const Form& form, Description d, std::uint64_t data_size, std::uint64_t at) {
  d.data_offset = at;
  if (d.sample.codec == Codec::none) return to_declared_end(cx, std::move(d), form.tail, "the data chunk");
  // Coded blocks: the conversion reads on to the end of the file, and
  // decodes what lies in the data chunk.
  d.codec_data = data_size;
  const std::uint64_t after = d.file_bytes > at ? d.file_bytes - at : 0;
  d.data_bytes = std::min<std::uint64_t>(after, data_size);
  d.takes_all = false;
  auto stream = std::make_unique<ToEndStream>(cx.input, at, true);
  return recognised(std::move(d), std::move(stream));
}

// One chunk's header in the form's layout.
struct ChunkHead {
  char id[4] = {};        // zeros for a Wave64 GUID of another group
  std::uint64_t size = 0;  // the body's
  std::uint64_t pad = 0;   // bytes after the body up to the next chunk
  bool short_size = false;  // a Wave64 size below its own header
};

// The ds64 chunk's sizes: the data's, and the table's for other chunks.
struct Ds64 {
  std::uint64_t data = 0;
  std::vector<std::pair<std::array<char, 4>, std::uint64_t>> table;
};

Ds64 read_ds64(std::span<const std::uint8_t> body) {
  Ds64 t;
  ByteReader r(body);
  r.skip(8);  // the RIFF size: the walk goes by the chunks
  t.data = r.u64le();
  r.skip(8);  // the sample count: the frames come from the data
  const std::uint32_t count = r.u32le();
  // Only the entries the chunk holds; a count cannot make a large table.
  for (std::uint32_t i = 0; i < count && r.remaining() >= 12; ++i) {
    std::array<char, 4> id;
    for (char& c : id) c = static_cast<char>(r.u8());
    t.table.emplace_back(id, r.u64le());
  }
  return t;
}

ChunkHead read_head(Cursor& in, const Form& form, const Ds64& ds64) {
  ChunkHead h;
  if (form.layout == Layout::guid) {
    std::uint8_t guid[16] = {};
    in.read(guid);
    if (std::memcmp(guid + 4, W64_TAIL, sizeof W64_TAIL) == 0) std::memcpy(h.id, guid, 4);
    const std::uint64_t size = in.u64le();
    h.short_size = size < W64_HEADER;
    h.size = h.short_size ? 0 : size - W64_HEADER;
    h.pad = (8 - h.size % 8) % 8;
    return h;
  }
  std::uint8_t chunk[8] = {};
  in.read(chunk);
  std::memcpy(h.id, chunk, 4);
  ByteReader r(chunk);
  r.skip(4);
  const std::uint32_t size = r.u32le();
  h.size = size;
  if (form.layout == Layout::ds64 && size == UINT32_MAX) {
    if (std::memcmp(h.id, "data", 4) == 0) {
      h.size = ds64.data;
    } else {
      for (const auto& [id, n] : ds64.table) {
        if (std::memcmp(id.data(), h.id, 4) == 0) h.size = n;
      }
    }
  }
  h.pad = h.size & 1;
  return h;
}

// A body and its padding, kept from wrapping.
std::uint64_t plus_pad(std::uint64_t n, std::uint64_t pad) { return n > UINT64_MAX - pad ? UINT64_MAX : n + pad; }

// Moves the cursor `n` bytes on, never wrapping to an earlier position. A
// 64-bit size beyond the file stops at its end, where the walk ends; a
// 32-bit one may point past it, as a WAVE walk always has.
void skip_forward(Cursor& in, std::uint64_t n, const Form& form, std::int64_t file_end) {
  const auto here = static_cast<std::uint64_t>(in.tell());
  const bool wide = form.layout != Layout::riff && file_end > 0;
  const std::uint64_t limit = std::max(here, static_cast<std::uint64_t>(wide ? file_end : INT64_MAX));
  in.seek(static_cast<std::int64_t>(n > limit - here ? limit : here + n));
}

Opened open_form(const OpenContext& cx, Description d, const Form& form) {
  d.format = form.name;
  Cursor in(cx.input, static_cast<std::uint64_t>(form.first));
  // Found once per walk.
  const std::int64_t file_end = in.size();
  std::string refusal;
  Refusal why = Refusal::unsupported;
  Codec coded = Codec::none;  // IMA ADPCM or GSM blocks, by the last fmt
  Ds64 ds64;

  if (form.layout == Layout::ds64) {
    // The sizes that do not fit 32 bits are in ds64, which must come first.
    const ChunkHead h = read_head(in, form, ds64);
    if (std::memcmp(h.id, "ds64", 4) != 0) {
      return refuse(Refusal::malformed,
                    form.a() + " file whose first chunk is \"" + printable_id({h.id, 4}) + "\", not ds64", {},
                    std::move(d));
    }
    Buffer body;
    if (!read_body(in, h.size, file_end, body)) return out_of_memory();
    ds64 = read_ds64(body.span());
    skip_forward(in, plus_pad(h.size - body.size(), h.pad), form, file_end);
  }

  for (;;) {
    const ChunkHead h = read_head(in, form, ds64);
    const bool is_data = std::memcmp(h.id, "data", 4) == 0;
    const bool is_fmt = std::memcmp(h.id, "fmt ", 4) == 0;
    const bool is_list = std::memcmp(h.id, "LIST", 4) == 0;
    const std::uint64_t size = h.size;

    if (h.short_size && !in.eof()) {
      return refuse(Refusal::malformed,
                    form.a() + " chunk whose size is less than its own " + std::to_string(W64_HEADER) + "-byte header",
                    {}, std::move(d));
    }
    if (is_data) {
      if (!refusal.empty()) return refuse(why, refusal, {}, std::move(d));
      if (coded != Codec::none) d.sample = coded_format(coded);
      d.declared_bytes = size;
      return sound(cx, form, std::move(d), size, static_cast<std::uint64_t>(in.tell()));
    }
    if (in.eof()) {
      // Without a data chunk the last fmt decides all the same.
      if (!refusal.empty()) return refuse(why, refusal, {}, std::move(d));
      return sound(cx, form, std::move(d), 0, static_cast<std::uint64_t>(in.tell()));
    }
    if (is_fmt) {
      if (size < 16 || size > INT32_MAX) {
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
      refusal = sample_coding(cx, form, d.sample, coded, d.codec_record.span(), f);
      const bool contradicts = refusal.rfind("a WAVE_FORMAT_EXTENSIBLE fmt chunk of ", 0) == 0 ||
                               refusal.ends_with(IMA_SHORT_BLOCKS);
      why = contradicts ? Refusal::malformed : Refusal::unsupported;
      if (f.nChannels > 1) d.channels = 2;
      d.valid_bits = 0;
      d.channel_mask = 0;
      if (cx.keep && refusal.empty()) {
        d.channels = f.nChannels;
        if (f.wFormatTag == TAG_EXTENSIBLE) {
          ByteReader x(d.codec_record.span());
          x.seek(18);
          const std::uint16_t valid = x.u16le();
          d.channel_mask = x.u32le();
          if (valid != 0 && valid < 8u * d.sample.bytes && d.sample.companding == Companding::none &&
              !d.sample.is_float) {
            d.valid_bits = valid;
          }
        }
      }
      if (d.rate == 0) d.rate = f.nSamplesPerSec;
      skip_forward(in, h.pad, form, file_end);
    } else if (is_list) {
      Buffer body;
      if (!read_body(in, size, file_end, body)) return out_of_memory();
      if (cx.verbose && body.size() > 12 && std::memcmp(body.data(), "INFO", 4) == 0) {
        list_info(body.span(), cx.out);
      }
      if (body.size() >= 4 && std::memcmp(body.data(), "INFO", 4) == 0) info_texts(body.span(), d);
      skip_forward(in, h.pad, form, file_end);
    } else if (std::memcmp(h.id, "bext", 4) == 0 && size <= BEXT_MAX) {
      Buffer body;
      if (!read_body(in, size, file_end, body)) return out_of_memory();
      bext_texts(body.span(), body.size() == size, d);
      skip_forward(in, h.pad, form, file_end);
    } else {
      skip_forward(in, plus_pad(size, h.pad), form, file_end);
    }
  }
}

Opened open_wav(const OpenContext& cx, Description d) { return open_form(cx, std::move(d), WAVE_FORM); }

Opened open_rf64(const OpenContext& cx, Description d) {
  return open_form(cx, std::move(d), cx.first[0] == 'B' ? BW64_FORM : RF64_FORM);
}

Opened open_w64(const OpenContext& cx, Description d) { return open_form(cx, std::move(d), W64_FORM); }

}  // namespace

extern const FormatRow wav_format = {"wav", probe_wav, open_wav};
extern const FormatRow rf64_format = {"rf64", probe_rf64, open_rf64};
extern const FormatRow w64_format = {"w64", probe_w64, open_w64};

}  // namespace sonvix
