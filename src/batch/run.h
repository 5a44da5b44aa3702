// A whole run: the walk, the workers, the progress line and the summary.
#pragma once

#include "batch/options.h"

namespace batch {

// Returns the exit status: 0, 1, or 128 + the signal that stopped it.
int run(const Settings& settings);

}  // namespace batch
