// The format table's walk, the foreign signatures and what every reader's
// result is built with.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "common/byte_reader.h"
#include "formats/description.h"
#include "formats/table.h"

namespace sonvix {

namespace {

bool at(std::span<const std::uint8_t> h, std::size_t offset, const char* bytes, std::size_t n) {
  return h.size() >= offset + n && std::memcmp(h.data() + offset, bytes, n) == 0;
}

}  // namespace

int refusal_status(Refusal why) {
  switch (why) {
    case Refusal::none: return 0;
    case Refusal::not_sound: return 3;
    case Refusal::cannot_rewind: return 2;
    default: return 1;
  }
}

Opened recognised(Description d, std::unique_ptr<SampleStream> stream) {
  Opened o;
  o.kind = Opened::recognised;
  o.d = std::move(d);
  o.stream = std::move(stream);
  return o;
}

Opened declined(Description left) {
  Opened o;
  o.d = std::move(left);
  return o;
}

Opened refuse(Refusal why, std::string detail, std::string shown, Description found) {
  Opened o;
  o.kind = Opened::refused;
  o.d = std::move(found);
  o.refusal = {why, std::move(detail), std::move(shown)};
  return o;
}

Opened to_end(const OpenContext& cx, Description d) {
  const std::uint64_t after = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  d.data_bytes = after;
  const std::uint64_t frame = std::uint64_t{d.channels} * d.sample.bytes;
  d.frames = frame ? after / frame : 0;
  d.frames_known = true;
  auto stream = std::make_unique<ToEndStream>(cx.input, d.data_offset);
  return recognised(std::move(d), std::move(stream));
}

namespace {

enum class Tail : std::uint8_t { padding, chunks, id3, other };

bool id3v1_tag(const Input& in, std::uint64_t at, std::uint64_t end) {
  std::uint8_t h[3] = {};
  return end - at == 128 && in.read_at(at, h) == 3 && std::memcmp(h, "TAG", 3) == 0;
}

// Wave64 chunks from `at` on: GUIDs and sizes counting their 24-byte
// headers that lead, each chunk 8-aligned, exactly to the end of the file
// (the last one's padding may be missing).
bool wave64_chain(const Input& in, std::uint64_t at, std::uint64_t end) {
  while (at < end) {
    std::uint8_t h[24];
    if (end - at < 24 || in.read_at(at, h) != 24) return false;
    ByteReader r(std::span<const std::uint8_t>(h).subspan(16));
    const std::uint64_t size = r.u64le();
    if (size < 24 || size > end - at) return false;
    at += size;
    if (at == end) return true;
    at += std::min<std::uint64_t>((8 - size % 8) % 8, end - at);
  }
  return at == end;
}

// Chunks from `at` on whose IDs are four printable characters and whose
// sizes, each odd one padded, lead exactly to the end of the file (the
// last pad byte may be missing), or to a version 1 ID3 tag that ends it,
// as taggers append one.
bool chunk_chain(const Input& in, std::uint64_t at, std::uint64_t end, ChunkSizes sizes) {
  if (sizes == ChunkSizes::wave64) return wave64_chain(in, at, end);
  const bool big_endian = sizes == ChunkSizes::big_endian;
  for (bool first = true; at < end; first = false) {
    if (!first && id3v1_tag(in, at, end)) return true;
    std::uint8_t h[8];
    if (end - at < 8 || in.read_at(at, h) != 8) return false;
    for (int i = 0; i < 4; ++i) {
      if (!printable(h[i])) return false;
    }
    const std::uint32_t size = big_endian ? std::uint32_t{h[4]} << 24 | h[5] << 16 | h[6] << 8 | h[7]
                                          : std::uint32_t{h[7]} << 24 | h[6] << 16 | h[5] << 8 | h[4];
    at += 8 + std::uint64_t{size};
    if (at == end) return true;
    at += size & 1;
  }
  return at == end;
}

// An ID3 version 2 tag starting at `at`, or a version 1 tag (128 bytes,
// "TAG") that is all there is from `at` to the end.
bool id3_tag(const Input& in, std::uint64_t at, std::uint64_t end) {
  std::uint8_t h[4] = {};
  if (end - at >= 10 && in.read_at(at, h) == 4 && std::memcmp(h, "ID3", 3) == 0 && h[3] >= 2 && h[3] <= 4) {
    return true;
  }
  return id3v1_tag(in, at, end);
}

// What follows a sound that ends at `at`, before `end`; after a chunk that
// does not end aligned its `pad` bytes may stand first.
Tail tail_after(const Input& in, std::uint64_t at, std::uint64_t end, ChunkSizes sizes, std::uint64_t pad) {
  if (pad && end - at <= pad) return Tail::padding;
  for (const std::uint64_t start : {at + pad, at}) {
    if (sizes != ChunkSizes::none && chunk_chain(in, start, end, sizes)) return Tail::chunks;
    if (id3_tag(in, start, end)) return Tail::id3;
    if (!pad) break;
  }
  return Tail::other;
}

std::string byte_count(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

Opened to_declared_end(const OpenContext& cx, Description d, ChunkSizes sizes, const char* what) {
  const std::uint64_t after = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  if (d.declared_bytes == UINT64_MAX || d.declared_bytes >= after) return to_end(cx, std::move(d));
  const std::uint64_t end = d.data_offset + d.declared_bytes;
  const std::string extra = byte_count(after - d.declared_bytes);
  const std::uint64_t pad = sizes == ChunkSizes::none     ? 0
                            : sizes == ChunkSizes::wave64 ? (8 - d.declared_bytes % 8) % 8
                                                          : d.declared_bytes & 1;
  const Tail tail = tail_after(cx.input, end, d.file_bytes, sizes, pad);
  if (tail == Tail::other) {
    if (cx.verbose) {
      cx.out.print("After %s: %s that are neither chunks nor an ID3 tag, converted as samples.\n", what,
                   extra.c_str());
    }
    return to_end(cx, std::move(d));
  }
  if (cx.verbose) {
    const char* kind = tail == Tail::padding ? "padding" : tail == Tail::chunks ? "chunks" : "an ID3 tag";
    cx.out.print("After %s: %s of %s, not converted.\n", what, extra.c_str(), kind);
  }
  // A tag's texts are the sound's.
  if (tail == Tail::id3) {
    const std::uint64_t tag = pad && id3_tag(cx.input, end + pad, d.file_bytes) ? end + pad : end;
    read_id3(cx.input, tag, d.file_bytes, d);
  } else if (tail == Tail::chunks && d.file_bytes - end >= 128 && id3v1_tag(cx.input, d.file_bytes - 128, d.file_bytes)) {
    read_id3(cx.input, d.file_bytes - 128, d.file_bytes, d);
  }
  d.takes_all = false;
  d.data_bytes = d.declared_bytes;
  const std::uint64_t frame = std::uint64_t{d.channels} * d.sample.bytes;
  d.frames = frame ? d.data_bytes / frame : 0;
  d.frames_known = true;
  auto stream = std::unique_ptr<SampleStream>(new (std::nothrow) BoundedStream(cx.input, d.data_offset, d.data_bytes));
  if (!stream) return refuse(Refusal::no_memory, "Can't allocate buffer", "Can't allocate buffer\n");
  return recognised(std::move(d), std::move(stream));
}

// Each signature is several fixed bytes that raw sound data would not start
// with by chance; a lone MPEG frame sync is not one of them.
std::optional<Foreign> foreign_format(std::span<const std::uint8_t> h) {
  if (at(h, 0, "fLaC", 4)) return Foreign{"flac", "a FLAC file"};
  if (at(h, 0, "OggS\0", 5)) return Foreign{"ogg", "an Ogg file"};
  if (at(h, 0, "ID3", 3) && h[3] >= 2 && h[3] <= 4) return Foreign{"mp3", "an MP3 file (ID3 tag)"};
  if (at(h, 0, "MThd\0\0\0\6", 8)) return Foreign{"midi", "a MIDI file"};
  if (at(h, 0, "caff\0\1", 6)) return Foreign{"caf", "a Core Audio (CAF) file"};
  if (at(h, 0, "wvpk", 4)) return Foreign{"wavpack", "a WavPack file"};
  if (at(h, 0, "MAC ", 4)) return Foreign{"ape", "a Monkey's Audio file"};
  if (at(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) {
    return Foreign{"asf", "an ASF (WMA) file"};
  }
  if (at(h, 4, "ftyp", 4)) return Foreign{"mp4", "an MP4 (M4A) file"};
  if (at(h, 0, "\x1A\x45\xDF\xA3", 4)) return Foreign{"matroska", "a Matroska (WebM) file"};
  if (at(h, 0, "RIFF", 4) && !at(h, 8, "WAVE", 4) && h.size() >= 12) {
    const std::string form = printable_id({reinterpret_cast<const char*>(h.data() + 8), 4});
    return Foreign{"riff", "a RIFF file of form \"" + form + "\""};
  }
  return std::nullopt;
}

Opened open_input(const OpenContext& cx, Description seed, std::span<const FormatRow* const> table) {
  if (table.empty()) table = format_table;
  for (const FormatRow* row : table) {
    if (!row->probe(cx.first)) continue;
    Opened o = row->open(cx, std::move(seed));
    if (o.kind != Opened::declined) return o;
    seed = std::move(o.d);
  }
  if (const auto foreign = foreign_format(cx.first)) {
    seed.format = foreign->name;
    seed.texts.clear();
    seed.bext.clear();
    return refuse(Refusal::foreign, not_read(foreign->description), {}, std::move(seed));
  }
  // Raw data: every byte of the file is a sample, and none is text.
  seed.data_offset = 0;
  seed.texts.clear();
  seed.bext.clear();
  Opened raw = to_end(cx, std::move(seed));
  raw.kind = Opened::declined;
  return raw;
}

}  // namespace sonvix
