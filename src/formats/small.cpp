// The four formats with a fixed header, last in the chain: sndt, sndr, SCRS
// and the sample data of an M.K. module. Each decides from `header` alone
// (the module also from its magic at 1080) and declines without changing
// anything.
//
// sndt:   "SOUND" at 0, rate at 20, text at 28, samples from 124.
// sndr:   0, 0 at 0, rate 4000..25000 at 2, samples from 8.
// SCRS:   1 at 0, text at 1, rate at 32, "SCRS" at 76, samples from 80.
// module: printable title at 0, order table of 128 bytes at 952, "M.K." at
//         1080, samples after the highest pattern: 2112 + 1024 * h.
#include <cstring>
#include <string_view>

#include "common/byte_reader.h"
#include "formats/sound_info.h"

namespace sonvix {

namespace {

bool header_has(const SoundInfo& info, std::size_t offset, std::string_view text) {
  return std::memcmp(info.header.data() + offset, text.data(), text.size()) == 0;
}

std::uint16_t header_u16le(const SoundInfo& info, std::size_t offset) {
  ByteReader r(info.header);
  r.seek(offset);
  return r.u16le();
}

// The text from `offset` to its zero byte, or to the end of `header` when it
// has none there.
void print_header_text(const SoundInfo& info, std::size_t offset) {
  if (!info.verbose) return;
  const auto* start = reinterpret_cast<const char*>(info.header.data() + offset);
  const std::size_t room = info.header.size() - offset;
  const void* zero = std::memchr(start, 0, room);
  const std::size_t len =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : room;
  info.out.print("%.*s\n", static_cast<int>(len), start);
}

void set_rate_if_unset(SoundInfo& info, std::uint16_t rate) {
  if (info.rate == 0) info.rate = rate;
}

// A recognised file of fixed layout: the rate, the text and the samples at
// the given offsets.
ReadResult recognise_fixed(SoundInfo& info, const char* type_name, std::size_t rate_at,
                           std::size_t text_at, std::int64_t samples_at) {
  info.type_name = type_name;
  set_rate_if_unset(info, header_u16le(info, rate_at));
  print_header_text(info, text_at);
  StreamReader(info.input).seek(samples_at);
  return Read::recognised;
}

constexpr std::int64_t MOD_MAGIC_AT = 1080;
constexpr std::int64_t MOD_ORDER_TABLE_AT = 952;
constexpr int MOD_ORDERS = 128;
constexpr std::int64_t MOD_FIRST_SAMPLE = 2112;
constexpr std::int64_t MOD_PATTERN_SIZE = 1024;

}  // namespace

ReadResult probe_sndt(SoundInfo& info) {
  if (!header_has(info, 0, "SOUND")) return Read::declined;
  return recognise_fixed(info, "sndt", 20, 28, 124);
}

ReadResult probe_sndr(SoundInfo& info) {
  if (info.header[0] != 0 || info.header[1] != 0) return Read::declined;
  // Compared as signed: from 32768 up the rate is negative and too low.
  const auto rate = static_cast<std::int16_t>(header_u16le(info, 2));
  if (rate < 4000 || rate > 25000) return Read::declined;
  // With no magic of its own, this header is also the start of every MP4
  // file (a box size, then "ftyp"): a file with a known signature is not one.
  if (foreign_format(info.header)) return Read::declined;
  info.type_name = "sndr";
  set_rate_if_unset(info, static_cast<std::uint16_t>(rate));
  StreamReader(info.input).seek(8);
  return Read::recognised;
}

ReadResult probe_scrs(SoundInfo& info) {
  if (info.header[0] != 1 || !header_has(info, 76, "SCRS")) return Read::declined;
  return recognise_fixed(info, "scrs", 32, 1, 80);
}

ReadResult probe_mod(SoundInfo& info) {
  if (!printable(info.header[0])) return Read::declined;
  StreamReader in(info.input);
  in.seek(MOD_MAGIC_AT);
  std::uint8_t magic[4] = {};
  if (in.read(magic) != sizeof magic || std::memcmp(magic, "M.K.", 4) != 0) {
    in.seek(0);  // raw data follows, from the first byte
    return Read::declined;
  }
  info.type_name = "mod";
  info.encoding = ENC_SIGNED;
  print_header_text(info, 0);

  in.seek(MOD_ORDER_TABLE_AT);
  int highest = 0;
  for (int i = 0; i < MOD_ORDERS; ++i) {
    const int order = in.get();
    // Entries above 128 are not pattern numbers; EOF is -1 and counts as 0.
    if (order <= MOD_ORDERS && order > highest) highest = order;
  }
  in.seek(MOD_FIRST_SAMPLE + MOD_PATTERN_SIZE * highest);
  return Read::recognised;
}

}  // namespace sonvix
