// The four formats with a fixed header, last in the chain: sndt, sndr, SCRS
// and the sample data of an M.K. module. Each decides from the first bytes
// alone (the module from its magic at 1080 too) and never declines once its
// probe matched.
//
// sndt:   "SOUND" at 0, rate at 20, text at 28, samples from 124.
// sndr:   0, 0 at 0, rate 4000..25000 at 2, samples from 8.
// SCRS:   1 at 0, text at 1, rate at 32, "SCRS" at 76, samples from 80.
// module: printable title at 0, order table of 128 bytes at 952, "M.K." at
//         1080, samples after the highest pattern: 2112 + 1024 * h.
#include <cstring>
#include <string>
#include <string_view>

#include "common/byte_reader.h"
#include "formats/description.h"
#include "formats/sample_fields.h"

namespace sonvix {

namespace {

bool has(std::span<const std::uint8_t> first, std::size_t offset, std::string_view text) {
  return first.size() >= offset + text.size() && std::memcmp(first.data() + offset, text.data(), text.size()) == 0;
}

std::uint16_t u16le_at(std::span<const std::uint8_t> first, std::size_t offset) {
  ByteReader r(first);
  r.seek(offset);
  return r.u16le();
}

// The text from `offset` to its zero byte, or to the end of the first
// HEADER_SIZE bytes when it has none there.
void print_header_text(const OpenContext& cx, std::size_t offset) {
  if (!cx.verbose) return;
  const auto* start = reinterpret_cast<const char*>(cx.first.data() + offset);
  const std::size_t room = HEADER_SIZE - offset;
  const void* zero = std::memchr(start, 0, room);
  const std::size_t len =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : room;
  cx.out.print("%.*s\n", static_cast<int>(len), start);
}

// The header's text field of `size` bytes at `offset`, as a text of `d`.
void keep_header_text(const OpenContext& cx, Description& d, const char* key, std::size_t offset, std::size_t size,
                      std::string source) {
  add_text(d, key, std::move(source), cx.first.subspan(offset, size));
}

// A recognised file of fixed layout: the rate, the text (its field `text_size`
// bytes, which it names) and the samples at the given offsets.
Opened recognise_fixed(const OpenContext& cx, Description d, const char* name, std::size_t rate_at,
                       std::size_t text_at, std::size_t text_size, std::uint64_t samples_at) {
  d.format = name;
  if (d.rate == 0) d.rate = u16le_at(cx.first, rate_at);
  print_header_text(cx, text_at);
  keep_header_text(cx, d, "title", text_at, text_size, "header");
  d.data_offset = samples_at;
  return to_end(cx, std::move(d));
}

constexpr std::size_t MOD_MAGIC_AT = 1080;
constexpr std::size_t MOD_ORDER_TABLE_AT = 952;
constexpr std::size_t MOD_ORDERS = 128;
constexpr std::uint64_t MOD_FIRST_SAMPLE = 2112;
constexpr std::uint64_t MOD_PATTERN_SIZE = 1024;
constexpr std::size_t MOD_TITLE_SIZE = 20;
constexpr std::size_t MOD_SAMPLES = 31;
constexpr std::size_t MOD_SAMPLE_SIZE = 30;
constexpr std::size_t MOD_SAMPLE_NAME_SIZE = 22;

bool probe_sndt(std::span<const std::uint8_t> first) { return has(first, 0, "SOUND"); }

Opened open_sndt(const OpenContext& cx, Description d) {
  return recognise_fixed(cx, std::move(d), "sndt", 20, 28, 96, 124);
}

// Compared as signed: from 32768 up the rate is negative and too low. With
// no magic of its own, this header is also the start of every MP4 file (a
// box size, then "ftyp"): a file with a known signature is not one.
bool probe_sndr(std::span<const std::uint8_t> first) {
  if (first.size() < 8 || first[0] != 0 || first[1] != 0) return false;
  const auto rate = static_cast<std::int16_t>(u16le_at(first, 2));
  return rate >= 4000 && rate <= 25000 && !foreign_format(first);
}

Opened open_sndr(const OpenContext& cx, Description d) {
  d.format = "sndr";
  if (d.rate == 0) d.rate = u16le_at(cx.first, 2);
  d.data_offset = 8;
  return to_end(cx, std::move(d));
}

bool probe_scrs(std::span<const std::uint8_t> first) { return !first.empty() && first[0] == 1 && has(first, 76, "SCRS"); }

Opened open_scrs(const OpenContext& cx, Description d) {
  return recognise_fixed(cx, std::move(d), "scrs", 32, 1, 31, 80);
}

bool probe_mod(std::span<const std::uint8_t> first) {
  return !first.empty() && printable(first[0]) && has(first, MOD_MAGIC_AT, "M.K.");
}

Opened open_mod(const OpenContext& cx, Description d) {
  d.format = "mod";
  set_signedness(d.sample, true);
  print_header_text(cx, 0);
  // The song's title (20 bytes), then 31 samples of 30 bytes, each from its
  // 22-byte name.
  keep_header_text(cx, d, "title", 0, MOD_TITLE_SIZE, "title");
  for (std::size_t i = 0; i < MOD_SAMPLES; ++i) {
    keep_header_text(cx, d, "sample_name", MOD_TITLE_SIZE + MOD_SAMPLE_SIZE * i, MOD_SAMPLE_NAME_SIZE,
                     "sample " + std::to_string(i + 1));
  }
  int highest = 0;
  for (std::size_t i = 0; i < MOD_ORDERS; ++i) {
    const int order = cx.first[MOD_ORDER_TABLE_AT + i];
    // Entries above 128 are not pattern numbers.
    if (order <= static_cast<int>(MOD_ORDERS) && order > highest) highest = order;
  }
  d.data_offset = MOD_FIRST_SAMPLE + MOD_PATTERN_SIZE * static_cast<unsigned>(highest);
  return to_end(cx, std::move(d));
}

}  // namespace

extern const FormatRow sndt_format = {"sndt", probe_sndt, open_sndt};
extern const FormatRow sndr_format = {"sndr", probe_sndr, open_sndr};
extern const FormatRow scrs_format = {"scrs", probe_scrs, open_scrs};
extern const FormatRow mod_format = {"mod", probe_mod, open_mod};

}  // namespace sonvix
