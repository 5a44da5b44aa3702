// The command line of sonvix-batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sonvix/sonvix.h"

namespace batch {

// How --shard splits the inputs: by the path's hash, or by size.
enum class ShardBy { COUNT, BYTES };

struct Settings {
  std::vector<std::string> sources;
  std::vector<std::string> files_from;  // each FILE of --files-from; "-" is standard input
  std::string output_dir;               // -o; empty with --inventory alone
  unsigned jobs = 0;                    // -j; 0 until chosen
  bool follow = false;
  bool raw = false;
  bool inventory = false;
  bool measure = false;  // --measure: the inventory reads and measures the samples too
  bool quiet = false;
  std::string report;  // --report FILE; "-" is standard output
  std::string html;    // --html FILE; "-" is standard output
  std::uint64_t shard_index = 0;
  std::uint64_t shard_count = 1;
  ShardBy shard_by = ShardBy::COUNT;
  bool summarize = false;  // --summarize: the SOURCEs are the reports of a run's shards
  bool checksums = false;      // --checksums (also set by --manifest)
  std::string manifest;        // --manifest FILE
  bool keep_times = false;     // -t
  bool keep_extension = false; // --keep-extension
  sonvix_options convert{};  // the switches every conversion gets
  std::vector<std::string> command_line;  // for the report's first record
};

// What the command line asks for.
struct Parsed {
  enum Kind { RUN, HELP, VERSION, USAGE_ERROR } kind = RUN;
  Settings settings;
  std::string error;  // for USAGE_ERROR: what was wrong, one line
};

Parsed parse_command_line(int argc, char** argv);

extern const char help_text[];

}  // namespace batch
