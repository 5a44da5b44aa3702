// Sun/NeXT AU files: a fixed 24-byte header in either byte order, then an
// annotation that runs up to the first sample byte.
//
//   0  magic        ".snd" (fields big-endian), "dns." or "\0ds." (little-endian)
//   4  header size  offset of the first sample byte
//   8  data size    not used: the samples run to the end of the file
//  12  encoding     1 mu-law, 2 8-bit signed, 3 16-bit signed big-endian,
//                   4 and 5 24- and 32-bit signed, 6 and 7 IEEE float and
//                   double, 27 A-law; these last in the header's byte order
//                   (16-bit samples are big-endian whatever the magic)
//  16  sample rate
//  20  channels
//  24  annotation   header size - 24 bytes of text
#include <cstring>
#include <optional>
#include <string>

#include "common/byte_reader.h"
#include "formats/sound_info.h"

namespace sonvix {

namespace {

constexpr std::uint32_t AU_FIXED_HEADER = 24;
constexpr std::size_t AU_ANNOTATION_MAX = 256;

struct AuMagic {
  std::uint8_t bytes[4];
  std::uint16_t swap;  // read_long's flag for the fields after it
};

constexpr AuMagic au_magics[] = {
    {{0x2E, 0x73, 0x6E, 0x64}, 1},  // ".snd"
    {{0x64, 0x6E, 0x73, 0x2E}, 0},  // "dns."
    {{0x00, 0x64, 0x73, 0x2E}, 0},  // "\0ds."
};

struct AuEncoding {
  std::uint32_t code;
  std::uint16_t encoding;
  bool sixteen_bit;
};

constexpr AuEncoding au_encodings[] = {
    {1, ENC_ULAW, false},
    {2, ENC_SIGNED, false},
    {3, ENC_SIGNED, true},  // big-endian whatever the header's byte order
};

// Encodings decoded to 16 bits first; `big_endian` is the header's order.
std::optional<SampleFormat> wide_encoding(std::uint32_t code, bool big_endian) {
  switch (code) {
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

}  // namespace

ReadResult probe_au(SoundInfo& info) {
  const AuMagic* magic = nullptr;
  for (const AuMagic& m : au_magics) {
    if (std::memcmp(info.header.data(), m.bytes, sizeof m.bytes) == 0) {
      magic = &m;
      break;
    }
  }
  if (!magic) return Read::declined;
  info.type_name = "au";

  std::FILE* in = info.input;
  read_long(in, 0);
  const std::uint16_t swap = magic->swap;

  const std::uint32_t header_size = read_long(in, swap);
  if (header_size < AU_FIXED_HEADER) {
    info.out.print(".AU header too small.");
    info.complained = true;
  }

  StreamReader stream(in);
  // The data size is not used: the samples run to the end of the file.
  const std::uint32_t data_size = read_long(in, swap);
  if (data_size != 0xFFFFFFFFu) info.declared_size = data_size;

  const std::uint32_t code = read_long(in, swap);
  const AuEncoding* enc = nullptr;
  for (const AuEncoding& e : au_encodings) {
    if (e.code == code) enc = &e;
  }
  const std::optional<SampleFormat> wide = wide_encoding(code, swap != 0);
  std::string refusal;
  if (enc) {
    info.encoding = enc->encoding;
    if (enc->sixteen_bit) info.width = WIDTH_16_BE;
  } else if (wide) {
    set_stored(info, *wide);
  } else {
    // The warning is printed as it always was; the header is read to its
    // end, and then the file is refused.
    info.out.print("Unsupported encoding in .AU header.\n");
    info.complained = true;
    refusal = not_read("an AU file of " + encoding_name(code));
  }

  const std::uint32_t rate = read_long(in, swap);
  if (info.rate == 0) info.rate = static_cast<std::uint16_t>(rate);

  if (read_long(in, swap) == 2) info.stereo = 1;

  const std::int64_t length = header_size > AU_FIXED_HEADER ? header_size - AU_FIXED_HEADER : 0;
  const ReadResult done = refusal.empty() ? ReadResult(Read::recognised) : ReadResult::refuse(refusal);
  if (length == 0) return done;

  char text[AU_ANNOTATION_MAX + 1];
  const std::size_t stored = length < static_cast<std::int64_t>(AU_ANNOTATION_MAX)
                                 ? static_cast<std::size_t>(length)
                                 : AU_ANNOTATION_MAX;
  for (std::size_t i = 0; i < stored; ++i) {
    // Past the end getc gives EOF, which is kept as the byte 0xFF.
    text[i] = static_cast<char>(stream.get());
    if (stream.eof()) {
      info.out.print("Unexpected EOF in .AU header\n");
      info.complained = true;
    }
  }
  text[stored] = '\0';
  if (length > static_cast<std::int64_t>(stored)) stream.skip(length - static_cast<std::int64_t>(stored));

  if (text[0] != '\0' && info.verbose) info.out.print("%s\n", text);
  return done;
}

}  // namespace sonvix
