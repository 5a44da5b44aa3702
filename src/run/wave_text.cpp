#include "run/wave_text.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/text_keys.h"

namespace sonvix {

namespace {

// Broadcast WAVE (EBU Tech 3285) version 1: the fixed fields, then the
// coding history.
constexpr std::size_t BEXT_DESCRIPTION = 256;
constexpr std::size_t BEXT_ORIGINATOR = 32;
constexpr std::size_t BEXT_ORIGINATOR_REFERENCE = 32;
constexpr std::size_t BEXT_FIXED = 602;
constexpr std::size_t BEXT_VERSION_AT = 346;

// Chunks are built in strings, whose appends GCC 12 does not misjudge as
// it does a vector's inserts.
void put_u32le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// A fixed field: the text cut to its size, zeros after it.
void put_field(std::string& out, std::string_view s, std::size_t size) {
  s = s.substr(0, size);
  out += s;
  out.append(size - s.size(), '\0');
}
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

const TextField* first_text(const Description& d, std::string_view key) {
  for (const TextField& t : d.texts) {
    if (t.key == key) return &t;
  }
  return nullptr;
}

// A history line is one line of ASCII: line ends and other control bytes
// in a file name would break it.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

const char* coding_name(const SampleFormat& f) {
  switch (f.codec) {
    case Codec::ms_adpcm: return "ADPCM";
    case Codec::ima_wav:
    case Codec::ima4: return "IMA-ADPCM";
    case Codec::gsm: return "GSM";
    case Codec::creative4:
    case Codec::creative26:
    case Codec::creative2:
    case Codec::creative16: return "CREATIVE-ADPCM";
    case Codec::none: break;
  }
  if (f.companding == Companding::ulaw) return "ULAW";
  if (f.companding == Companding::alaw) return "ALAW";
  return f.is_float ? "FLOAT" : "PCM";
}

// The switches that shape the output, as sonvix takes them.
std::string switch_text(const Switches& sw) {
  std::string s;
  if (sw.rate) s += " -r " + std::to_string(sw.rate);
  if (sw.raw.companding == Companding::ulaw) s += " -u";
  if (sw.raw.is_signed && sw.raw.companding == Companding::none) s += " -s";
  if (sw.force_8bit) s += " -8";
  if (sw.force_mono) s += " -m";
  if (sw.adpcm_out) s += " -a";
  if (sw.keep) s += " -k";
  if (sw.preserve) s += " -p";
  return s;
}

}  // namespace

std::vector<std::uint8_t> info_chunk(const Description& d) {
  std::string body;
  for (const TextField& t : d.texts) {
    const char* id = info_id(t.key);
    if (!id && !is_info_id(t.key)) continue;
    // Each text keeps its bytes, with the zero byte INFO texts end with.
    const std::size_t size = t.bytes.size() + 1;
    body += id ? std::string_view(id) : std::string_view(t.key);
    put_u32le(body, static_cast<std::uint32_t>(size));
    body += t.bytes;
    body.push_back('\0');
    if (size & 1) body.push_back('\0');
  }
  if (body.empty()) return {};
  std::string out = "LIST";
  put_u32le(out, static_cast<std::uint32_t>(4 + body.size()));
  out += "INFO";
  out += body;
  return bytes_of(out);
}

std::string coding_history(const Description& d, const OutputPlan& plan, const Switches& sw,
                           const SourceFile& source) {
  const SampleFormat f = stored_form(d);
  const auto mode = [](unsigned channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : "multitrack";
  };
  std::string s = "A=" + std::string(coding_name(f)) + ",F=" + std::to_string(d.rate ? d.rate : plan.rate);
  if (f.codec == Codec::ms_adpcm || f.codec == Codec::ima_wav || f.codec == Codec::ima4 ||
      f.codec == Codec::creative4 || f.codec == Codec::creative16) {
    s += ",W=4";
  } else if (f.codec == Codec::creative2) {
    s += ",W=2";
  } else if (f.codec == Codec::none) {
    s += ",W=" + std::to_string(8u * f.bytes);
  }
  s += std::string(",M=") + mode(d.channels) + ",T=" + (d.format ? d.format : "raw") + " file " +
       one_line(source.name) + "\r\n";
  s += "A=PCM,F=" + std::to_string(plan.rate) + ",W=" + std::to_string(plan.bits) + ",M=" + mode(plan.channels) +
       ",T=sonvix " SONVIX_VERSION + switch_text(sw) + "\r\n";
  return s;
}

std::vector<std::uint8_t> bext_chunk(const Description& d, const OutputPlan& plan, const Switches& sw,
                                     const SourceFile& source) {
  std::string body;
  std::string history;
  if (d.bext.size() >= BEXT_FIXED) {
    // A Broadcast WAVE input keeps its own chunk; this conversion adds its
    // lines to the history, after what the file's last line left.
    body = d.bext.substr(0, BEXT_FIXED);
    history = d.bext.substr(BEXT_FIXED);
    history.erase(std::min(history.find('\0'), history.size()));
    if (!history.empty() && !history.ends_with("\r\n")) history += "\r\n";
  } else {
    const TextField* title = first_text(d, "title");
    put_field(body, title ? std::string_view(title->bytes) : std::string_view(source.name), BEXT_DESCRIPTION);
    put_field(body, "sonvix", BEXT_ORIGINATOR);
    put_field(body, "", BEXT_ORIGINATOR_REFERENCE);
    char date[32] = "", clock[32] = "";
    struct tm tm {};
    if (source.mtime) {
      const time_t t = static_cast<time_t>(*source.mtime);
      if (gmtime_r(&t, &tm)) {
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
        std::snprintf(clock, sizeof clock, "%02d-%02d-%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      }
    }
    put_field(body, date, 10);
    put_field(body, clock, 8);
    body.resize(BEXT_FIXED, '\0');  // time reference, UMID and the reserved bytes are zero
    body[BEXT_VERSION_AT] = 1;
  }
  history += coding_history(d, plan, sw, source);
  body += history;
  std::string out = "bext";
  put_u32le(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() & 1) out.push_back('\0');
  return bytes_of(out);
}

std::vector<std::uint8_t> preserved_chunks(const Description& d, const OutputPlan& plan, const Switches& sw,
                                           const SourceFile& source) {
  std::vector<std::uint8_t> out = info_chunk(d);
  // bext is defined for PCM only.
  if (!plan.adpcm_out) {
    for (const std::uint8_t b : bext_chunk(d, plan, sw, source)) out.push_back(b);
  }
  return out;
}

}  // namespace sonvix
