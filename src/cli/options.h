// The command line: switch state and the scan that fills it.
#pragma once

#include <cstdint>

#include "formats/sound_info.h"

namespace sonvix {

struct Options {
  std::uint16_t force_8bit = 0;
  std::uint16_t force_mono = 0;
  std::uint16_t adpcm_out = 0;
  std::uint16_t usage_error = 0;
};

extern const char usage_text[];

// The -r value: blanks and tabs skipped, an optional sign, then decimal digits
// up to the first other character, kept modulo 65536 as they are read.
std::uint16_t parse_rate(const char* text);

// Scans the switches with getopt; -r, -s, -u and -v go straight into `info`.
// On return optind indexes the first file name.
void scan_options(int argc, char** argv, SoundInfo& info, Options& opts);

}  // namespace sonvix
