// The header of a -k output: a RIFF WAVE file whose fmt record states the
// stored form (WAVE_FORMAT_EXTENSIBLE where two channels or 16 bits do not
// say it all), or an RF64 file (EBU Tech 3306) for data past what RIFF's
// 32-bit sizes can state. Pure byte layout: the plan fills the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sonvix {

enum class WaveForm : std::uint8_t {
  riff,       // the data fit a RIFF header, as the input's size shows
  riff_junk,  // size not known before: a JUNK chunk where ds64 would go, which becomes it past the limit
  rf64,       // more data than a RIFF header states, known before the first byte
};

inline constexpr std::uint16_t WAVE_TAG_PCM = 1;
inline constexpr std::uint16_t WAVE_TAG_FLOAT = 3;
inline constexpr std::uint16_t WAVE_TAG_EXTENSIBLE = 0xFFFE;

struct KeepForm {
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;
  std::uint16_t bits = 8;         // the container's
  std::uint16_t valid_bits = 8;   // of them, significant
  bool is_float = false;
  std::uint32_t channel_mask = 0;
  WaveForm form = WaveForm::riff;
  // The most data a RIFF header of this form states; more makes RF64.
  std::uint64_t riff_limit = UINT32_MAX;
  // -p: the bytes of the chunks that go between fmt and data.
  std::size_t chunks_len = 0;

  // More than two channels, more than 16 bits, or fewer valid bits than
  // the container's take the extensible record.
  bool extensible() const { return channels > 2 || bits > 16 || valid_bits != bits; }
  std::uint16_t tag() const { return extensible() ? WAVE_TAG_EXTENSIBLE : is_float ? WAVE_TAG_FLOAT : WAVE_TAG_PCM; }
  std::uint16_t block_align() const { return static_cast<std::uint16_t>(channels * (bits / 8)); }
  std::size_t fmt_size() const { return extensible() ? 40 : 16; }
  // RIFF and WAVE, the fmt chunk, the chunks of -p and the data chunk's
  // header; ds64 or its JUNK stand-in take 36 bytes more.
  std::size_t riff_header_len() const { return 12 + 8 + fmt_size() + chunks_len + 8; }
  std::size_t header_len() const { return riff_header_len() + (form == WaveForm::riff ? 0 : 36); }
};

// The header for `data_bytes` of data: RIFF while they fit `riff_limit`
// and the form allows, else RF64 with its ds64 chunk, the 32-bit sizes at
// 0xFFFFFFFF; `chunks` (f.chunks_len bytes) between fmt and data. Always
// `f.header_len()` bytes.
std::vector<std::uint8_t> keep_header(const KeepForm& f, std::uint64_t data_bytes,
                                      std::span<const std::uint8_t> chunks = {});

// Whether that header is RF64.
inline bool keep_is_rf64(const KeepForm& f, std::uint64_t data_bytes) {
  return f.form == WaveForm::rf64 || (f.form == WaveForm::riff_junk && data_bytes > f.riff_limit);
}

}  // namespace sonvix
