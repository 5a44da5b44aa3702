// How one stored sample is coded: what a reader learns from a header, and
// what the conversion steps decode from. It lives in the byte layer because
// both the readers and the run code speak it.
#pragma once

#include <cstdint>

namespace sonvix {

enum class Companding : std::uint8_t { none, ulaw, alaw };
// Samples a codec decodes from blocks, to 16-bit signed.
// Microsoft and IMA ADPCM in WAVE, IMA ADPCM in AIFF-C `ima4` packets,
// GSM 06.10 in Microsoft's packing.
// creative4, creative26 and creative2 are Creative Voice packs 1, 2 and 3;
// creative16 its type 9 codec 0x200.
enum class Codec : std::uint8_t { none, ms_adpcm, ima_wav, ima4, gsm, creative4, creative26, creative2, creative16 };

struct SampleFormat {
  std::uint8_t bytes = 1;  // container of one sample: 1, 2, 3, 4 or 8 bytes
  bool big_endian = false;
  bool is_signed = false;  // linear samples only
  Companding companding = Companding::none;  // companded samples are one byte
  bool is_float = false;   // IEEE 754, 4 or 8 bytes
  Codec codec = Codec::none;  // coded: the other fields describe what it decodes to

  bool operator==(const SampleFormat&) const = default;
};

inline constexpr SampleFormat linear_format(std::uint8_t bytes, bool big_endian, bool is_signed = true) {
  return {bytes, big_endian, is_signed, Companding::none, false};
}
inline constexpr SampleFormat float_format(std::uint8_t bytes, bool big_endian) {
  return {bytes, big_endian, true, Companding::none, true};
}
inline constexpr SampleFormat alaw_format() { return {1, false, true, Companding::alaw, false}; }
inline constexpr SampleFormat ulaw_format() { return {1, false, true, Companding::ulaw, false}; }
inline constexpr SampleFormat coded_format(Codec codec) { return {2, false, true, Companding::none, false, codec}; }
inline constexpr SampleFormat ms_adpcm_format() { return coded_format(Codec::ms_adpcm); }

}  // namespace sonvix
