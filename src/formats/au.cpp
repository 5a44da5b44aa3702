// Sun/NeXT AU files: a fixed 24-byte header in either byte order, then an
// annotation that runs up to the first sample byte.
//
//   0  magic        ".snd" (fields big-endian), "dns." or "\0ds." (little-endian)
//   4  header size  offset of the first sample byte
//   8  data size    the sound's length, 0xFFFFFFFF when unknown; the
//                   samples run to the end of the file unless an ID3 tag
//                   follows that length
//  12  encoding     1 mu-law, 2 8-bit signed, 3 16-bit signed, 4 and 5 24-
//                   and 32-bit signed, 6 and 7 IEEE float and double,
//                   27 A-law; the linear and float ones in the header's
//                   byte order
//  16  sample rate
//  20  channels
//  24  annotation   header size - 24 bytes of text
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "formats/description.h"

namespace sonvix {

namespace {

constexpr std::uint32_t AU_FIXED_HEADER = 24;
constexpr std::size_t AU_ANNOTATION_MAX = 256;

struct AuMagic {
  std::uint8_t bytes[4];
  bool big_endian;  // the fields after it
};

constexpr AuMagic au_magics[] = {
    {{0x2E, 0x73, 0x6E, 0x64}, true},   // ".snd"
    {{0x64, 0x6E, 0x73, 0x2E}, false},  // "dns."
    {{0x00, 0x64, 0x73, 0x2E}, false},  // "\0ds."
};

// The encodings read; `big_endian` is the header's order.
std::optional<SampleFormat> au_encoding(std::uint32_t code, bool big_endian) {
  switch (code) {
    case 1: return ulaw_format();
    case 2: return linear_format(1, false);
    case 3: return linear_format(2, big_endian);
    case 4: return linear_format(3, big_endian);
    case 5: return linear_format(4, big_endian);
    case 6: return float_format(4, big_endian);
    case 7: return float_format(8, big_endian);
    case 27: return alaw_format();
    default: return std::nullopt;
  }
}

std::string encoding_name(std::uint32_t code) {
  switch (code) {
    case 23: return "encoding 23 (G.721 ADPCM)";
    case 24: return "encoding 24 (G.722 ADPCM)";
    case 25: return "encoding 25 (G.723 3-bit ADPCM)";
    case 26: return "encoding 26 (G.723 5-bit ADPCM)";
    default: return "encoding " + std::to_string(code);
  }
}

const AuMagic* magic_of(std::span<const std::uint8_t> first) {
  for (const AuMagic& m : au_magics) {
    if (first.size() >= 4 && std::memcmp(first.data(), m.bytes, sizeof m.bytes) == 0) return &m;
  }
  return nullptr;
}

bool probe_au(std::span<const std::uint8_t> first) { return magic_of(first) != nullptr; }

Opened open_au(const OpenContext& cx, Description d) {
  const AuMagic* magic = magic_of(cx.first);
  d.format = "au";
  Cursor in(cx.input, 4);
  const bool be = magic->big_endian;
  const auto field = [&] { return be ? in.u32be() : in.u32le(); };

  const std::uint32_t header_size = field();
  if (header_size < AU_FIXED_HEADER) {
    cx.out.print(".AU header too small.");
    d.complained = true;
  }

  // The samples run to the end of the file whatever the data size says,
  // unless an ID3 tag follows the size stated.
  const std::uint32_t data_size = field();
  if (data_size != 0xFFFFFFFFu) d.declared_bytes = data_size;

  const std::uint32_t code = field();
  const std::optional<SampleFormat> enc = au_encoding(code, be);
  std::string refusal;
  if (enc) {
    d.sample = *enc;
  } else {
    // The warning is printed as it always was; the header is read to its
    // end, and then the file is refused.
    cx.out.print("Unsupported encoding in .AU header.\n");
    d.complained = true;
    refusal = not_read("an AU file of " + encoding_name(code));
  }

  const std::uint32_t rate = field();
  if (d.rate == 0) d.rate = rate;

  if (field() == 2) d.channels = 2;

  const std::int64_t length = header_size > AU_FIXED_HEADER ? header_size - AU_FIXED_HEADER : 0;
  if (length != 0) {
    char text[AU_ANNOTATION_MAX + 1];
    const std::size_t stored = length < static_cast<std::int64_t>(AU_ANNOTATION_MAX)
                                   ? static_cast<std::size_t>(length)
                                   : AU_ANNOTATION_MAX;
    for (std::size_t i = 0; i < stored; ++i) {
      // Past the end the byte is kept as 0xFF.
      text[i] = static_cast<char>(in.get());
      if (in.eof()) {
        cx.out.print("Unexpected EOF in .AU header\n");
        d.complained = true;
      }
    }
    text[stored] = '\0';
    if (length > static_cast<std::int64_t>(stored)) in.skip(length - static_cast<std::int64_t>(stored));
    if (text[0] != '\0' && cx.verbose) cx.out.print("%s\n", text);
    // The description keeps the whole annotation the file holds.
    std::string note(static_cast<std::size_t>(std::min<std::int64_t>(length, TEXT_BYTES_MAX)), '\0');
    note.resize(cx.input.read_at(AU_FIXED_HEADER, {reinterpret_cast<std::uint8_t*>(note.data()), note.size()}));
    add_text(d, "annotation", "annotation", note);
  }
  d.data_offset = static_cast<std::uint64_t>(in.tell());
  if (!refusal.empty()) return refuse(Refusal::unsupported, refusal, {}, std::move(d));
  return to_declared_end(cx, std::move(d), ChunkSizes::none, "the sound's stated size");
}

}  // namespace

extern const FormatRow au_format = {"au", probe_au, open_au};

}  // namespace sonvix
