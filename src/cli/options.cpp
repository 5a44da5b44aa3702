#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

namespace sonvix {

const char usage_text[] =
    "Usage: sonvix input_file output_file [-r speed] [-s] [-u] [-v] [-8] [-m] [-a]\n"
    "  -r speed  sample rate for the output header (samples are not resampled)\n"
    "  -s        raw input is signed\n"
    "  -u        raw input is mu-law\n"
    "  -v        report what was recognised in the input\n"
    "  -8        write 8-bit samples\n"
    "  -m        mix two channels down to one\n"
    "  -a        write Microsoft ADPCM\n"
    "sonvix " SONVIX_VERSION "\n";

std::uint16_t parse_rate(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Only the value modulo 65536 survives, so keep just that while reading:
  // a long run of digits can never overflow.
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFFu;
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  return static_cast<std::uint16_t>(value);
}

void scan_options(int argc, char** argv, SoundInfo& info, Options& opts) {
  optind = 0;  // full re-initialisation, so a scan can run more than once in a process
  int c;
  while ((c = getopt(argc, argv, "r:R:sSuUvV8MmAa")) != -1) {
    switch (c) {
      case 'r':
      case 'R':
        info.rate = parse_rate(optarg);
        break;
      case 's':
      case 'S':
        info.encoding = ENC_SIGNED;
        break;
      case 'u':
      case 'U':
        info.encoding = ENC_ULAW;
        break;
      case 'v':
      case 'V':
        info.verbose = 1;
        break;
      case '8':
        opts.force_8bit = 1;
        break;
      case 'm':
      case 'M':
        opts.force_mono = 1;
        break;
      case 'a':
      case 'A':
        opts.adpcm_out = 1;
        break;
      default:
        opts.usage_error = 1;
        break;
    }
  }
}

}  // namespace sonvix
