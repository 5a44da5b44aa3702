#include "batch/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "batch/shard.h"
#include "cli/switches.h"

namespace batch {

const char help_text[] =
    "Usage: sonvix-batch [OPTION]... SOURCE... -o DIR\n"
    "       sonvix-batch --inventory [OPTION]... SOURCE...\n"
    "       sonvix-batch --summarize [--report FILE] [--html FILE] [-q] REPORT...\n"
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
    "      --html FILE       a page to look at every file in a browser: the run,\n"
    "                        the totals and a row per input, to sort and filter\n"
    "      --shard K/N       only the inputs whose PATH hashes to K modulo N\n"
    "      --shard slurm     K and N from the Slurm array task this run is\n"
    "      --shard-by WAY    count (the default: by the hash) or bytes (every shard\n"
    "                        gets about as many bytes)\n"
    "      --summarize       join the JSON reports of a run's shards into the summary\n"
    "                        one run would print (and, with --report and --html,\n"
    "                        its records and its page)\n"
    "      --checksums       the SHA-256 of input and output and the MD5 of the\n"
    "                        output's data chunk in every record\n"
    "      --manifest FILE   the outputs' SHA-256, paths relative to DIR, as\n"
    "                        sha256sum -c and BagIt read them (implies --checksums)\n"
    "  -t, --times           give each output its input's modification time\n"
    "      --keep-extension  DIR/PATH.EXT.wav: the input's extension is kept\n"
    "  -q, --quiet           print the failures and the totals only\n"
    "      --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "Conversion switches, as for sonvix (each has an upper-case form but -8):\n"
    "  -r RATE  the rate for the header, 0 to 65535 (0: the input's)\n"
    "  -s  raw input is signed      -u  raw input is mu-law\n"
    "  -8  write 8-bit samples      -m  mix two channels to one\n"
    "  -a  write Microsoft ADPCM      -k  keep every bit and channel (not with\n"
    "                                     -8, -m, -a; see sonvix(1))\n"
    "  -p  archive master: the input's texts in a LIST/INFO chunk, and a bext\n"
    "      chunk naming the source and this conversion (not with -a)\n"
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
  OPT_HTML,
  OPT_SHARD,
  OPT_SHARD_BY,
  OPT_SUMMARIZE,
  OPT_CHECKSUMS,
  OPT_MANIFEST,
  OPT_KEEP_EXTENSION,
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
    {"html", required_argument, nullptr, OPT_HTML},
    {"shard", required_argument, nullptr, OPT_SHARD},
    {"shard-by", required_argument, nullptr, OPT_SHARD_BY},
    {"summarize", no_argument, nullptr, OPT_SUMMARIZE},
    {"checksums", no_argument, nullptr, OPT_CHECKSUMS},
    {"manifest", required_argument, nullptr, OPT_MANIFEST},
    {"times", no_argument, nullptr, 't'},
    {"keep-extension", no_argument, nullptr, OPT_KEEP_EXTENSION},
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

// An option given that only a run that walks and converts takes, or "".
std::string run_only_option(const Settings& s, bool shard_given) {
  sonvix_options none;
  sonvix_options_init(&none);
  const sonvix_options& c = s.convert;
  if (!s.output_dir.empty()) return "-o";
  if (!s.files_from.empty()) return "--files-from";
  if (s.follow) return "--follow";
  if (s.raw) return "--raw";
  if (s.inventory) return "--inventory";
  if (shard_given) return "--shard";
  if (s.shard_by != ShardBy::COUNT) return "--shard-by";
  if (s.checksums) return s.manifest.empty() ? "--checksums" : "--manifest";
  if (s.keep_times) return "-t";
  if (s.keep_extension) return "--keep-extension";
  if (c.rate != none.rate || c.raw_encoding != none.raw_encoding || c.force_8bit != none.force_8bit ||
      c.force_mono != none.force_mono || c.adpcm_out != none.adpcm_out || c.preserve != none.preserve) {
    return "a conversion switch";
  }
  return "";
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
  const std::string short_options = std::string("-o:j:qt") + sonvix_switches::kLetters;
  bool slurm = false;
  bool shard_given = false;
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
      case OPT_HTML:
        if (*optarg == '\0') return usage_error("--html needs a file name");
        s.html = optarg;
        break;
      case OPT_SHARD: {
        shard_given = true;
        if (std::strcmp(optarg, "slurm") == 0) {
          slurm = true;
          break;
        }
        slurm = false;
        const char* slash = std::strchr(optarg, '/');
        std::uint64_t k = 0;
        const std::string left = slash ? std::string(optarg, static_cast<std::size_t>(slash - optarg)) : std::string();
        if (!slash || !parse_number(left.c_str(), 0, UINT64_MAX, k) ||
            !parse_number(slash + 1, 1, UINT64_MAX, n) || k >= n) {
          return usage_error(std::string("--shard takes K/N with 0 <= K < N, or slurm, not '") + optarg + "'");
        }
        s.shard_index = k;
        s.shard_count = n;
        break;
      }
      case OPT_SHARD_BY:
        if (std::strcmp(optarg, "count") == 0) {
          s.shard_by = ShardBy::COUNT;
        } else if (std::strcmp(optarg, "bytes") == 0) {
          s.shard_by = ShardBy::BYTES;
        } else {
          return usage_error(std::string("--shard-by takes count or bytes, not '") + optarg + "'");
        }
        break;
      case OPT_SUMMARIZE:
        s.summarize = true;
        break;
      case OPT_CHECKSUMS:
        s.checksums = true;
        break;
      case OPT_MANIFEST:
        if (*optarg == '\0') return usage_error("--manifest needs a file name");
        s.manifest = optarg;
        s.checksums = true;
        break;
      case 't':
        s.keep_times = true;
        break;
      case OPT_KEEP_EXTENSION:
        s.keep_extension = true;
        break;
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

  if (s.summarize) {
    const std::string other = run_only_option(s, shard_given);
    if (!other.empty()) return usage_error("--summarize takes reports: " + other + " does not apply");
    if (s.sources.empty()) return usage_error("no REPORT given");
    if (!s.html.empty() && s.html == s.report) return usage_error("--html and --report name the same file");
    s.command_line.assign(argv, argv + argc);
    return parsed;
  }
  for (const std::string& source : s.sources) {
    if (source.empty()) return usage_error("an empty SOURCE name");
  }
  if (s.convert.keep && (s.convert.force_8bit || s.convert.force_mono || s.convert.adpcm_out)) {
    return usage_error("-k keeps every bit and channel of the input, and -8, -m and -a each drop some: use -k alone");
  }
  if (slurm) {
    const std::string error =
        slurm_shard([](const char* name) { return std::getenv(name); }, s.shard_index, s.shard_count);
    if (!error.empty()) return usage_error("--shard slurm: " + error);
  }
  if (s.sources.empty() && s.files_from.empty()) return usage_error("no SOURCE given");
  if (s.output_dir.empty() && !s.inventory) return usage_error("-o DIR is required");
  // An inventory writes no outputs to list.
  if (!s.manifest.empty() && s.inventory) return usage_error("--manifest lists outputs; --inventory writes none");
  if (!s.html.empty() && s.html == s.report) return usage_error("--html and --report name the same file");
  // A conversion measures what it writes anyway; the switch asks the
  // inventory to read what it would otherwise only probe.
  if (s.measure && !s.inventory) return usage_error("--measure goes with --inventory (conversions always measure)");
  if (s.jobs == 0) s.jobs = sonvix_processors();
  s.command_line.assign(argv, argv + argc);
  return parsed;
}

}  // namespace batch
