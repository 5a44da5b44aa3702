// ID3 tags after a sound: their text frames as texts of the description.
//
// Version 2 (2.2, 2.3, 2.4): "ID3", major, minor, flags, a size of 4 x 7
// bits; frames of a 4-character ID (3 in 2.2), a size (4 x 7 bits in 2.4,
// 32 bits in 2.3, 24 bits in 2.2) and 2 flag bytes (none in 2.2). A text
// frame is an encoding byte (0 Latin-1, 1 UTF-16 with a byte-order mark,
// 2 UTF-16 big-endian, 3 UTF-8) and the text; a comment has a language and
// a short description before its text.
// Version 1: "TAG", title 30, artist 30, album 30, year 4, comment 30
// (28, a zero byte and the track in 1.1), genre 1; padded with zeros or
// blanks.
#include <cstring>
#include <string>
#include <string_view>

#include "common/buffer.h"
#include "formats/description.h"

namespace sonvix {

namespace {

constexpr std::size_t ID3V2_HEADER = 10;
constexpr std::size_t ID3V1_SIZE = 128;
// A tag larger than this is read for its first frames only.
constexpr std::size_t ID3_READ_MAX = 1 << 20;

struct FrameKey {
  const char* id;
  const char* key;
};
constexpr FrameKey frame_keys[] = {
    {"TIT2", "title"}, {"TPE1", "author"},   {"TCOP", "copyright"}, {"COMM", "comment"}, {"TYER", "date"},
    {"TDRC", "date"},  {"TSSE", "software"}, {"TALB", "album"},     {"TCON", "genre"},   {"TRCK", "track"},
    {"TLAN", "language"}, {"TT2", "title"},  {"TP1", "author"},     {"TCR", "copyright"}, {"COM", "comment"},
    {"TYE", "date"},   {"TSS", "software"},  {"TAL", "album"},      {"TCO", "genre"},    {"TRK", "track"},
};

std::uint32_t syncsafe(const std::uint8_t* p) {
  return std::uint32_t{p[0] & 0x7Fu} << 21 | std::uint32_t{p[1] & 0x7Fu} << 14 | std::uint32_t{p[2] & 0x7Fu} << 7 |
         (p[3] & 0x7Fu);
}
std::uint32_t be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 up to its zero unit, as UTF-8; a lone surrogate becomes U+FFFD.
// `rest` is left after the zero unit.
std::string from_utf16(std::string_view& rest, bool big_endian) {
  if (rest.size() >= 2) {
    const auto a = static_cast<std::uint8_t>(rest[0]), b = static_cast<std::uint8_t>(rest[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
      big_endian = a == 0xFE;
      rest.remove_prefix(2);
    }
  }
  std::string out;
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<std::uint8_t>(rest[i]), b = static_cast<std::uint8_t>(rest[i + 1]);
    return static_cast<std::uint32_t>(big_endian ? a << 8 | b : b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < rest.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u == 0) {
      i += 2;
      break;
    }
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < rest.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    put_utf8(out, u);
  }
  rest.remove_prefix(std::min(i, rest.size()));
  return out;
}

// A text in the frame's encoding up to its end mark; Latin-1 and UTF-8
// keep their bytes, UTF-16 becomes UTF-8 (its bytes would hold zeros).
std::string frame_text(std::string_view& rest, std::uint8_t encoding) {
  if (encoding == 1 || encoding == 2) return from_utf16(rest, encoding == 2);
  const std::size_t zero = rest.find('\0');
  std::string out(rest.substr(0, zero));
  rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
  return out;
}

void read_v2(const Input& in, std::uint64_t at, std::uint64_t end, Description& d) {
  std::uint8_t h[ID3V2_HEADER];
  if (end - at < ID3V2_HEADER || in.read_at(at, h) != ID3V2_HEADER) return;
  const int major = h[3];
  // Unsynchronised tags are rare and their frames would need undoing first.
  if (h[5] & 0x80) return;
  const std::uint64_t size = std::min<std::uint64_t>({syncsafe(h + 6), end - at - ID3V2_HEADER, ID3_READ_MAX});
  Buffer tag;
  if (!tag.allocate(static_cast<std::size_t>(size))) return;
  const std::string_view t(reinterpret_cast<const char*>(tag.data()), in.read_at(at + ID3V2_HEADER, tag.span()));
  std::size_t off = 0;
  if ((h[5] & 0x40) && major >= 3 && t.size() >= 4) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(t.data());
    off = major == 3 ? std::size_t{4} + be(p, 4) : syncsafe(p);
  }
  const std::size_t id_size = major == 2 ? 3 : 4;
  const std::size_t head = major == 2 ? 6 : 10;
  while (off < t.size() && t.size() - off >= head) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(t.data() + off);
    if (p[0] == 0) break;  // padding
    const std::string id(t.substr(off, id_size));
    const std::uint32_t n = major == 2 ? be(p + 3, 3) : major == 4 ? syncsafe(p + 4) : be(p + 4, 4);
    if (n > t.size() - off - head) break;
    std::string_view body = t.substr(off + head, n);
    off += head + n;
    const bool comment = id == "COMM" || id == "COM";
    if ((id[0] != 'T' && !comment) || id == "TXXX" || id == "TXX" || body.empty()) continue;
    const auto encoding = static_cast<std::uint8_t>(body[0]);
    body.remove_prefix(1);
    if (comment) {
      body.remove_prefix(std::min<std::size_t>(3, body.size()));
      frame_text(body, encoding);  // the short description
    }
    const char* key = nullptr;
    for (const FrameKey& k : frame_keys) {
      if (id == k.id) key = k.key;
    }
    add_text(d, key ? key : printable_id(id), "ID3v2 " + printable_id(id), frame_text(body, encoding));
  }
}

void read_v1(const Input& in, std::uint64_t at, Description& d) {
  std::uint8_t t[ID3V1_SIZE];
  if (in.read_at(at, t) != ID3V1_SIZE) return;
  const auto field = [&](const char* key, std::size_t offset, std::size_t size) {
    std::string_view v(reinterpret_cast<const char*>(t + offset), size);
    v = v.substr(0, v.find('\0'));
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    add_text(d, key, "ID3v1", v);
  };
  field("title", 3, 30);
  field("author", 33, 30);
  field("album", 63, 30);
  field("date", 93, 4);
  field("comment", 97, 30);
  if (t[125] == 0 && t[126] != 0) add_text(d, "track", "ID3v1", std::to_string(t[126]));
}

}  // namespace

void read_id3(const Input& in, std::uint64_t at, std::uint64_t end, Description& d) {
  if (end <= at) return;
  std::uint8_t h[3] = {};
  if (in.read_at(at, h) != 3) return;
  if (std::memcmp(h, "ID3", 3) == 0) {
    // A version 1 tag after it says the same in less room.
    read_v2(in, at, end, d);
  } else if (std::memcmp(h, "TAG", 3) == 0 && end - at == ID3V1_SIZE) {
    read_v1(in, at, d);
  }
}

}  // namespace sonvix
