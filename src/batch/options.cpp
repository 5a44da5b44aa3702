#include "batch/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/switches.h"

namespace batch {

const char help_text[] =
    "Usage: sonvix-batch [OPTION]... SOURCE... -o DIR\n"
    "       sonvix-batch --inventory [OPTION]... SOURCE...\n"
    "Convert every sound file in each SOURCE (a file, or a folder walked in\n"
    "sorted order) to a RIFF WAVE file below DIR, or only describe them.\n"
    "\n"
    "  -o, --output DIR      write DIR/PATH.wav for each input, PATH being its path\n"
    "                        in its SOURCE folder (a SOURCE file: its name)\n"
    "  -j, --jobs N          conversions at once (default: the number of cores)\n"
    "      --files-from FILE more input files, NUL-separated (- for standard input)\n"
    "      --follow          follow symbolic links inside folders\n"
    "      --raw             convert files no reader recognises, as raw data\n"
    "      --inventory       convert nothing; describe every file\n"
    "      --measure         with --inventory, read the samples of every file that\n"
    "                        would be converted and measure them, as every\n"
    "                        conversion does: envelope, levels, flags\n"
    "      --report FILE     a record per input: JSON Lines, or CSV when FILE ends\n"
    "                        in .csv (- for standard output)\n"
    "      --shard K/N       only the inputs whose PATH hashes to K modulo N\n"
    "  -q, --quiet           print the failures and the totals only\n"
    "      --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "Conversion switches, as for sonvix (each has an upper-case form but -8):\n"
    "  -r RATE  the rate for the header, 0 to 65535 (0: the input's)\n"
    "  -s  raw input is signed      -u  raw input is mu-law\n"
    "  -8  write 8-bit samples      -m  mix two channels to one\n"
    "  -a  write Microsoft ADPCM\n"
    "\n"
    "Nothing is written outside DIR. Existing outputs are never touched; one counts\n"
    "as done when it is the complete file this run would write. Exit status: 0 when\n"
    "nothing failed (refused and unrecognised files are answers); 1 when a file\n"
    "failed or clashed, or the disk filled up; 2 for a usage error; 130 when\n"
    "interrupted.\n";

namespace {

enum LongOnly {
  OPT_FILES_FROM = 256,
  OPT_FOLLOW,
  OPT_RAW,
  OPT_INVENTORY,
  OPT_MEASURE,
  OPT_REPORT,
  OPT_SHARD,
  OPT_HELP,
  OPT_VERSION,
};

const option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"files-from", required_argument, nullptr, OPT_FILES_FROM},
    {"follow", no_argument, nullptr, OPT_FOLLOW},
    {"raw", no_argument, nullptr, OPT_RAW},
    {"inventory", no_argument, nullptr, OPT_INVENTORY},
    {"measure", no_argument, nullptr, OPT_MEASURE},
    {"report", required_argument, nullptr, OPT_REPORT},
    {"shard", required_argument, nullptr, OPT_SHARD},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number from `min` to `max`, nothing around it.
bool parse_number(const char* text, std::uint64_t min, std::uint64_t max, std::uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  value = v;
  return true;
}

Parsed usage_error(std::string error) {
  Parsed p;
  p.kind = Parsed::USAGE_ERROR;
  p.error = std::move(error);
  return p;
}

}  // namespace

Parsed parse_command_line(int argc, char** argv) {
  Parsed parsed;
  Settings& s = parsed.settings;
  sonvix_options_init(&s.convert);
  // Conversions run side by side already; each codes in its own thread.
  s.convert.threads = 1;
  // The readers' texts go into the report.
  s.convert.verbose = 1;

  optind = 0;
  opterr = 1;  // getopt's own messages name the bad option
  // A leading '-' hands names over in place, so options may follow them
  // whatever POSIXLY_CORRECT says.
  const std::string short_options = std::string("-o:j:q") + sonvix_switches::kLetters;
  int c;
  while ((c = getopt_long(argc, argv, short_options.c_str(), long_options, nullptr)) != -1) {
    std::uint64_t n = 0;
    switch (c) {
      case 1:
        s.sources.emplace_back(optarg);
        break;
      case 'o':
        if (*optarg == '\0') return usage_error("-o needs a folder name");
        s.output_dir = optarg;
        break;
      case 'j':
        if (!parse_number(optarg, 1, 4096, n)) {
          return usage_error(std::string("-j takes a number from 1 to 4096, not '") + optarg + "'");
        }
        s.jobs = static_cast<unsigned>(n);
        break;
      case 'q':
        s.quiet = true;
        break;
      case OPT_FILES_FROM:
        s.files_from.emplace_back(optarg);
        break;
      case OPT_FOLLOW:
        s.follow = true;
        break;
      case OPT_RAW:
        s.raw = true;
        break;
      case OPT_INVENTORY:
        s.inventory = true;
        break;
      case OPT_MEASURE:
        s.measure = true;
        break;
      case OPT_REPORT:
        if (*optarg == '\0') return usage_error("--report needs a file name");
        s.report = optarg;
        break;
      case OPT_SHARD: {
        const char* slash = std::strchr(optarg, '/');
        std::uint64_t k = 0;
        const std::string left = slash ? std::string(optarg, static_cast<std::size_t>(slash - optarg)) : std::string();
        if (!slash || !parse_number(left.c_str(), 0, UINT64_MAX, k) ||
            !parse_number(slash + 1, 1, UINT64_MAX, n) || k >= n) {
          return usage_error(std::string("--shard takes K/N with 0 <= K < N, not '") + optarg + "'");
        }
        s.shard_index = k;
        s.shard_count = n;
        break;
      }
      case OPT_HELP:
        parsed.kind = Parsed::HELP;
        return parsed;
      case OPT_VERSION:
        parsed.kind = Parsed::VERSION;
        return parsed;
      default:
        switch (sonvix_switches::take(c, optarg, sonvix_switches::RateRule::whole, s.convert)) {
          case sonvix_switches::Taken::taken:
            break;
          case sonvix_switches::Taken::bad_rate:
            return usage_error(std::string("-r takes a rate from 0 to 65535, not '") + optarg + "'");
          case sonvix_switches::Taken::other:
            return usage_error("");  // getopt has said what was wrong
        }
        break;
    }
  }
  for (int i = optind; i < argc; ++i) s.sources.emplace_back(argv[i]);

  for (const std::string& source : s.sources) {
    if (source.empty()) return usage_error("an empty SOURCE name");
  }
  if (s.sources.empty() && s.files_from.empty()) return usage_error("no SOURCE given");
  if (s.output_dir.empty() && !s.inventory) return usage_error("-o DIR is required");
  // A conversion measures what it writes anyway; the switch asks the
  // inventory to read what it would otherwise only probe.
  if (s.measure && !s.inventory) return usage_error("--measure goes with --inventory (conversions always measure)");
  if (s.jobs == 0) s.jobs = sonvix_processors();
  s.command_line.assign(argv, argv + argc);
  return parsed;
}

}  // namespace batch
