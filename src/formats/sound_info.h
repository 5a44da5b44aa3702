// The one description of the input that the whole run shares, and the
// readers that fill it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "adpcm/wave_format.h"
#include "formats/buffer.h"

namespace sonvix {

// Sample encodings.
inline constexpr std::uint16_t ENC_UNSIGNED = 0;
inline constexpr std::uint16_t ENC_SIGNED = 1;
inline constexpr std::uint16_t ENC_ULAW = 2;
inline constexpr std::uint16_t ENC_ADPCM = 3;

// Sample widths and byte orders.
inline constexpr std::uint16_t WIDTH_8 = 0;
inline constexpr std::uint16_t WIDTH_16_BE = 1;
inline constexpr std::uint16_t WIDTH_16_LE = 2;

inline constexpr std::size_t HEADER_SIZE = 132;
inline constexpr std::size_t SAMPLE_BUF_SIZE = 16384;

struct SoundInfo {
  std::uint16_t rate = 0;  // frames per second; 0 = not known yet
  std::uint16_t encoding = ENC_UNSIGNED;
  std::uint16_t width = WIDTH_8;
  std::uint16_t stereo = 0;
  std::uint16_t verbose = 0;
  const char* type_name = nullptr;  // nullptr: no reader recognised the file
  std::array<std::uint8_t, HEADER_SIZE> header{};  // first bytes of the input
  std::FILE* input = nullptr;
  std::uint32_t data_left = 0;  // ADPCM input bytes not read yet
  std::uint8_t* sample_buf = nullptr;  // SAMPLE_BUF_SIZE bytes, owned by the driver
  Buffer block_buf;  // one ADPCM input block
  Buffer adpcm_fmt;  // the input's fmt chunk body, as stored in the file
  WaveFormat pcm_fmt;  // the PCM form the ADPCM decoder produces
  // Non-zero when a reader has ended the run: the run stops with this status
  // before any output exists.
  int exit_status = 0;
};

// Readers: 1 when the file is recognised (input at the first sample byte),
// 0 when declined. Each is called with the input at offset 0.
int probe_au(SoundInfo& info);
int probe_iff(SoundInfo& info);
int probe_wav(SoundInfo& info);
int probe_voc(SoundInfo& info);
int probe_sndt(SoundInfo& info);
int probe_sndr(SoundInfo& info);
int probe_scrs(SoundInfo& info);
int probe_mod(SoundInfo& info);

using Reader = int (*)(SoundInfo&);

// The readers in the order they see the file; the first to recognise it wins.
inline constexpr std::array<Reader, 8> probe_order = {
    probe_au, probe_iff, probe_wav, probe_voc, probe_sndt, probe_sndr, probe_scrs, probe_mod,
};

// Offers the file to each reader in turn until one recognises it. Returns 1
// when one did; otherwise the input is raw data and stands at offset 0.
int probe_chain(SoundInfo& info, std::span<const Reader> readers = probe_order);

}  // namespace sonvix
