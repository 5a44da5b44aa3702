// NIST SPHERE: a text header of fixed size, then the samples.
//
//   "NIST_1A\n"             the magic
//   "   1024\n"             the header's size in bytes, the samples after it
//   "name -type value\n"    fields, -i an integer, -r a real, -sN a string of
//                           N bytes; up to "end_head"
//
// The fields read: sample_rate, channel_count, sample_n_bytes,
// sample_byte_format ("01" least significant byte first, "10" most, "1" one
// byte), sample_coding ("pcm" when absent, "ulaw"; others refused by name)
// and sample_count (frames, which gives the sound's length).
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "common/buffer.h"
#include "formats/description.h"

namespace sonvix {

namespace {

constexpr char SPH_MAGIC[] = "NIST_1A\n";
constexpr std::size_t SPH_MAGIC_LEN = sizeof SPH_MAGIC - 1;
// A header larger than this is not read whole; its fields stand in the
// first lines in every file met.
constexpr std::size_t SPH_HEADER_MAX = 64 * 1024;

struct SphFields {
  std::string coding = "pcm";
  std::string byte_format;
  std::uint64_t rate = 0, channels = 1, bytes = 0, count = 0;
  bool has_count = false;
};

std::uint64_t number(std::string_view v) {
  std::uint64_t n = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  return r.ec == std::errc() ? n : 0;
}

// One "name -type value" line; the value of a string field is its N bytes.
void take_line(std::string_view line, SphFields& f, Description& d) {
  const std::size_t a = line.find(' ');
  if (a == std::string_view::npos) return;
  const std::string_view name = line.substr(0, a);
  const std::size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return;
  const std::string_view type = line.substr(a + 1, b - a - 1);
  std::string_view value = line.substr(b + 1);
  if (type.size() > 2 && type.substr(0, 2) == "-s") {
    value = value.substr(0, static_cast<std::size_t>(number(type.substr(2))));
  }
  // Every field is a text of the description, by its own name.
  add_text(d, std::string(name), "header", value);
  if (name == "sample_coding") f.coding = std::string(value);
  if (name == "sample_byte_format") f.byte_format = std::string(value);
  if (name == "sample_rate") f.rate = number(value);
  if (name == "channel_count") f.channels = number(value);
  if (name == "sample_n_bytes") f.bytes = number(value);
  if (name == "sample_count") {
    f.count = number(value);
    f.has_count = true;
  }
}

Opened not_read_sph(const std::string& what, Description d) {
  return refuse(Refusal::unsupported, not_read("a NIST SPHERE file of " + what), {}, std::move(d));
}

bool probe_sph(std::span<const std::uint8_t> first) {
  return first.size() >= 16 && std::memcmp(first.data(), SPH_MAGIC, SPH_MAGIC_LEN) == 0;
}

Opened open_sph(const OpenContext& cx, Description d) {
  d.format = "sph";
  const std::string_view size_line(reinterpret_cast<const char*>(cx.first.data()) + SPH_MAGIC_LEN, 8);
  const std::size_t digits = size_line.find_first_not_of(' ');
  const std::uint64_t header_size = digits == std::string_view::npos ? 0 : number(size_line.substr(digits));
  if (header_size < 16) return refuse(Refusal::malformed, "a NIST SPHERE header of no size", {}, std::move(d));

  Buffer text;
  if (!text.allocate(static_cast<std::size_t>(std::min<std::uint64_t>(header_size, SPH_HEADER_MAX)))) {
    return refuse(Refusal::no_memory, "Can't allocate buffer", "Can't allocate buffer\n", std::move(d));
  }
  const std::size_t got = cx.input.read_at(0, text.span());
  const std::string_view header(reinterpret_cast<const char*>(text.data()), got);
  SphFields f;
  for (std::size_t at = 16; at < header.size();) {
    std::size_t nl = header.find('\n', at);
    if (nl == std::string_view::npos) nl = header.size();
    const std::string_view line = header.substr(at, nl - at);
    if (line == "end_head") break;
    if (cx.verbose && !line.empty()) cx.out.print("%.*s\n", static_cast<int>(line.size()), line.data());
    take_line(line, f, d);
    at = nl + 1;
  }

  if (f.coding == "ulaw" || f.coding == "mu-law") {
    d.sample = ulaw_format();
    f.bytes = 1;
  } else if (f.coding == "pcm") {
    if (f.bytes == 0) f.bytes = 2;
    if (f.bytes > 4) return not_read_sph(std::to_string(f.bytes) + "-byte samples", std::move(d));
    // One-byte samples are signed, as the corpora's tools write them.
    d.sample = linear_format(static_cast<std::uint8_t>(f.bytes), f.byte_format == "10", true);
  } else {
    return not_read_sph("sample_coding \"" + printable_id(f.coding) + "\"", std::move(d));
  }
  if (f.channels != 1 && f.channels != 2) {
    return refuse(Refusal::unsupported,
                  "a NIST SPHERE file of " + std::to_string(f.channels) + " channels; sonvix reads 1 or 2", {},
                  std::move(d));
  }
  d.channels = static_cast<std::uint16_t>(f.channels);
  d.rate = f.rate <= UINT32_MAX ? static_cast<std::uint32_t>(f.rate) : 0;
  d.data_offset = header_size;
  if (f.has_count && f.count <= UINT64_MAX / (f.channels * f.bytes)) {
    d.declared_bytes = f.count * f.channels * f.bytes;
  }
  return to_end(cx, std::move(d));
}

}  // namespace

extern const FormatRow sph_format = {"sph", probe_sph, open_sph};

}  // namespace sonvix
