// IFF "FORM" files of type "AIFF" and "8SVX": a walk over the chunks up to the
// first sound data chunk, all numbers big-endian.
//
//   0  "FORM", form size (not used), "AIFF" or "8SVX"
//  12  chunks: 4-byte ID, 4-byte size, data, a pad byte when the size is odd
//
//   "VHDR" (20 bytes): 12 skipped, rate u16 @12, octaves @14, compression @15,
//                      volume @16
//   "COMM" (18 bytes): channels u16 @0, frames u32 @2, bits u16 @6,
//                      rate 80-bit float @8
//   "ANNO", "NAME":    text, printed with -v
//   "BODY":            samples right after the size field
//   "SSND":            offset u32, block size u32, then the samples
#include "formats/iff.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/byte_reader.h"
#include "formats/sound_info.h"

namespace sonvix {

double extended_to_double(std::span<const std::uint8_t, 10> bytes) {
  ByteReader r(bytes);
  const std::uint16_t sign_exponent = r.u16be();
  const int exponent = sign_exponent & 0x7FFF;
  const std::uint32_t hi = r.u32be();
  const std::uint32_t lo = r.u32be();
  double value;
  if (exponent == 0 && hi == 0 && lo == 0) {
    value = 0.0;
  } else if (exponent == 0x7FFF) {
    value = DBL_MAX;
  } else {
    // Each 32-bit half is exact in a double; ldexp scales it without rounding.
    const int e = exponent - 16383;
    value = std::ldexp(static_cast<double>(hi), e - 31) + std::ldexp(static_cast<double>(lo), e - 63);
  }
  return (sign_exponent & 0x8000) ? -value : value;
}

std::uint16_t comm_rate(double value) {
  const double whole = std::trunc(value);
  // Converting a double outside the 64-bit range (or infinity) is undefined;
  // such a rate means nothing, so it stays unknown.
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)));
}

namespace {

constexpr std::int64_t COMM_SIZE = 18;
constexpr std::size_t TEXT_MAX = HEADER_SIZE - 1;  // room for the zero byte

bool id_is(const SoundInfo& info, const char id[4]) {
  return std::memcmp(info.header.data(), id, 4) == 0;
}

// Returns false when the compression byte is not 0 or is missing.
bool read_vhdr(SoundInfo& info, StreamReader& in) {
  in.skip(12);
  if (info.rate == 0) {
    info.rate = in.u16be();
  } else {
    in.skip(2);
  }
  in.skip(1);
  const int compression = in.get();
  if (compression != 0) return false;
  in.skip(4);
  return true;
}

void read_comm(SoundInfo& info, StreamReader& in) {
  in.skip(1);
  if (in.u8() == 2) info.stereo = 1;
  in.skip(4);
  in.skip(1);
  if (in.u8() == 16) info.width = WIDTH_16_BE;
  std::uint8_t rate_bytes[10] = {};
  in.read(rate_bytes);
  if (info.rate == 0) info.rate = comm_rate(extended_to_double(rate_bytes));
}

// The text goes into `header`; a longer one is cut to what fits there and the
// rest passed over, so the walk goes on at the next chunk either way.
void read_text(SoundInfo& info, StreamReader& in, std::int64_t size) {
  const std::size_t kept = static_cast<std::size_t>(std::min<std::int64_t>(size, TEXT_MAX));
  const std::size_t got = in.read(std::span(info.header).first(kept));
  // A text cut short by the end of the file ends where the file does.
  info.header[got] = 0;
  if (size > static_cast<std::int64_t>(kept)) in.skip(size - static_cast<std::int64_t>(kept));
  if (info.verbose) info.out.print("%s\n", reinterpret_cast<const char*>(info.header.data()));
}

}  // namespace

ReadResult probe_iff(SoundInfo& info) {
  if (std::memcmp(info.header.data(), "FORM", 4) != 0) return Read::declined;
  const std::uint8_t* form_type = info.header.data() + 8;
  if (std::memcmp(form_type, "AIFF", 4) == 0) {
    info.type_name = "aiff";
  } else if (std::memcmp(form_type, "8SVX", 4) == 0) {
    info.type_name = "8svx";
  } else {
    return Read::declined;
  }
  info.encoding = ENC_SIGNED;

  StreamReader in(info.input);
  in.skip(12);
  // Every pass reads at least the 4-byte ID, so the walk ends with the file.
  while (in.read(std::span(info.header).first(4)) == 4) {
    if (id_is(info, "BODY")) {
      info.declared_size = in.u32be();
      return Read::recognised;
    }
    if (id_is(info, "SSND")) {
      // The offset field is not applied: the samples start at data byte 8.
      const std::uint32_t size = in.u32be();
      info.declared_size = size < 8 ? 0 : size - 8;
      in.skip(8);
      return Read::recognised;
    }
    std::int64_t size = in.u32be();
    size += size & 1;
    if (id_is(info, "VHDR")) {
      if (!read_vhdr(info, in)) {
        return ReadResult::fatal(1, "Unsupported compression\n");
      }
    } else if (id_is(info, "COMM")) {
      if (size != COMM_SIZE) {
        if (info.verbose) info.out.print("AIFF: COMM chunk error\n");
        return Read::declined;
      }
      read_comm(info, in);
    } else if (id_is(info, "ANNO") || id_is(info, "NAME")) {
      read_text(info, in, size);
    } else {
      in.skip(size);
    }
  }
  if (info.verbose) info.out.print("8SVX/AIFF: data chunk not found\n");
  info.type_name = nullptr;
  return Read::declined;
}

}  // namespace sonvix
