// --summarize: the reports of a run's shards read back and joined into the
// summary, the exit status and the records that one run would have given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"

namespace batch {

// A key whose byte order is the walk's order of inputs: the place of the
// SOURCE an input lies in, then its path there with '/' before every other
// byte, as folders are walked one level at a time; names from --files-from,
// which match no SOURCE, come after, in byte order.
std::string walk_key(const std::vector<std::string>& sources, std::string_view input);

// Reads the reports named in settings.sources, checks that they are every
// shard of one run, prints its summary and writes the joined report when
// settings.report names one. Returns the run's exit status, or 2 when the
// reports are not one whole run.
int summarize(const Settings& settings);

}  // namespace batch
