#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>

#include "cli/switches.h"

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
    "  -p        archive master: keep the input's texts (LIST/INFO) and record\n"
    "            its provenance (a bext chunk; not with -a)\n"
    "sonvix " SONVIX_VERSION "\n";

std::uint16_t parse_rate(const char* text) { return sonvix_switches::rate_modulo(text); }

void scan_options(int argc, char** argv, CommandLine& cl) {
  sonvix_options_init(&cl.options);
  cl.usage_error = false;
  sonvix_options& o = cl.options;
  optind = 0;  // full re-initialisation, so a scan can run more than once in a process
  static constexpr char letters[] = "vV";
  char short_options[sizeof sonvix_switches::kLetters + sizeof letters];
  std::snprintf(short_options, sizeof short_options, "%s%s", sonvix_switches::kLetters, letters);
  int c;
  while ((c = getopt(argc, argv, short_options)) != -1) {
    if (sonvix_switches::take(c, optarg, sonvix_switches::RateRule::modulo, o) ==
        sonvix_switches::Taken::taken) {
      continue;
    }
    if (c == 'v' || c == 'V') {
      o.verbose = 1;
    } else {
      cl.usage_error = true;
    }
  }
}

int run_sonvix(int argc, char** argv) {
  CommandLine cl;
  scan_options(argc, argv, cl);
  if (cl.usage_error || argc < 2) {
    std::fputs(usage_text, stderr);
    return 1;
  }
  if (optind >= argc) {
    std::fputs("Input file required\n", stderr);
    return 1;
  }
  const char* input_name = argv[optind];
  if (optind + 1 >= argc) {
    std::fputs("Output file required\n", stderr);
    return 2;
  }
  const char* output_name = argv[optind + 1];
  const sonvix_sink out{sonvix_write_file, stdout};
  const sonvix_sink err{sonvix_write_file, stderr};
  const int status = sonvix_convert(input_name, output_name, &cl.options, out, err, nullptr);
  // An input too short to probe, or one that cannot be read from its start
  // again, gets the usage text, as it always has.
  if (status == SONVIX_STATUS_REWIND || status == SONVIX_STATUS_SHORT) std::fputs(usage_text, stderr);
  return status;
}

}  // namespace sonvix
