// How the inputs are split over the runs of many machines, and what a
// report's run record says of the split and of the switches, so that the
// shards' reports can be joined.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/walk.h"

namespace batch {

// K and N from a Slurm array task's environment, as `lookup` (getenv)
// reads it: K = SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN, N =
// SLURM_ARRAY_TASK_COUNT, or MAX - MIN + 1 where the count is not given.
// Returns "" on success, or why the environment is not one array task's.
std::string slurm_shard(const std::function<const char*(const char*)>& lookup, std::uint64_t& k,
                        std::uint64_t& n);

// The shard (0 to n - 1) of each of the files of these sizes and path
// hashes: the largest first, each to the shard with the fewest bytes so
// far (then the fewest files, then the lowest number); files of one size go
// in the order of their hashes, then in the order given (the walk's).
std::vector<std::uint64_t> assign_by_bytes(const std::vector<std::uint64_t>& sizes,
                                           const std::vector<std::uint64_t>& hashes, std::uint64_t n);

// The indices of the inputs of this run's shard, in walk order.
std::vector<std::uint32_t> shard_inputs(const Inputs& inputs, const Settings& settings);

// The run record's "shard" and "switches": what shards of one run share.
nlohmann::ordered_json shard_record(const Settings& settings);
nlohmann::ordered_json switches_record(const Settings& settings);

}  // namespace batch
