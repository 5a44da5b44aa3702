/*
 * Decides which inputs a run takes when several machines share the work. slurm_shard turns the
 * scheduler's array variables into a shard number and a count. shard_inputs then either hands over
 * to select_shard or measures the files and lets assign_by_bytes place them. The runs do not talk
 * to each other, so their shares fit together only while they see the same paths and, when
 * splitting by bytes, the same sizes.
 */
#include "batch/shard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <queue>
#include <tuple>

namespace batch {

namespace {

// A variable that must hold a whole decimal number, or nothing.
struct Number {
  // Tells a missing variable from one that holds 0; both leave `value` at 0.
  bool set = false;
  std::uint64_t value = 0;
  std::string error;
};

Number read_number(const std::function<const char*(const char*)>& lookup, const char* name) {
  Number n;
  const char* text = lookup(name);
  if (!text) return n;
  n.set = true;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull alone would skip leading blanks and take "-1" as a huge number, so the first
  // character must be a digit. "12x" fails on the rest left at `end`, and a number too large fails
  // on errno. `value` is filled in even then, so `error` has to be looked at first.
  if (*text < '0' || *text > '9' || errno != 0 || *end != '\0') {
    n.error = std::string(name) + " is '" + text + "', not a number";
  }
  n.value = v;
  return n;
}

}  // namespace

std::string slurm_shard(const std::function<const char*(const char*)>& lookup, std::uint64_t& k,
                        std::uint64_t& n) {
  const Number id = read_number(lookup, "SLURM_ARRAY_TASK_ID");
  if (!id.set) return "not run as a Slurm array task (SLURM_ARRAY_TASK_ID is not set)";
  const Number count = read_number(lookup, "SLURM_ARRAY_TASK_COUNT");
  const Number min = read_number(lookup, "SLURM_ARRAY_TASK_MIN");
  const Number max = read_number(lookup, "SLURM_ARRAY_TASK_MAX");
  // A variable that is not set has no error and passes here; the checks below deal with that.
  for (const Number* v : {&id, &count, &min, &max}) {
    if (!v->error.empty()) return v->error;
  }
  // A missing minimum counts as 0. Past this point min <= id <= max, so the subtractions below
  // cannot wrap.
  if (min.value > id.value || (max.set && max.value < id.value)) {
    return "task " + std::to_string(id.value) + " lies outside its array's IDs";
  }
  if (!count.set && !max.set) return "neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX is set";
  const std::uint64_t span = max.set ? max.value - min.value + 1 : 0;
  // With a step or a list of IDs, the shards between them would have no
  // task, and their files would not be converted.
  if (count.set && max.set && count.value != span) {
    // IDs 0, 3, 6 and 9 give a count of 4 but a span of 10, so the array is turned down and 0-3
    // suggested.
    return "the array's " + std::to_string(count.value) + " tasks do not take every ID from " +
           std::to_string(min.value) + " to " + std::to_string(max.value) +
           " (give a range without a step: sbatch --array=0-" + std::to_string(count.value - 1) + ")";
  }
  n = count.set ? count.value : span;
  k = id.value - min.value;
  // With a count but no maximum, the ID may still be too high: ID 9, minimum 0 and count 4 give k
  // = 9.
  if (n == 0 || k >= n) return "task " + std::to_string(id.value) + " lies outside its array's IDs";
  return "";
}

std::vector<std::uint64_t> assign_by_bytes(const std::vector<std::uint64_t>& sizes,
                                           const std::vector<std::uint64_t>& hashes, std::uint64_t n) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The index as last key makes this a total order, so std::sort, which is not stable, gives the
  // same result on every machine.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sizes[a] != sizes[b]) return sizes[a] > sizes[b];
    if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
    return a < b;
  });
  // The least loaded shard on top. Shards past the number of files would
  // never get one: an empty shard of a lower number always goes first.
  using Load = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;  // bytes, files, shard
  // std::greater turns the queue into a min-heap. Sizes 10, 6, 5, 4 over two shards go to 0, 1, 1,
  // 0, which ends at 14 and 11 bytes. n must be at least 1 when there are files, or top() has
  // nothing to return.
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> loads;
  const std::uint64_t used = std::min<std::uint64_t>(n, sizes.size());
  for (std::uint64_t s = 0; s < used; ++s) loads.emplace(0, 0, s);
  std::vector<std::uint64_t> shard(sizes.size());
  for (const std::size_t i : order) {
    auto [bytes, files, s] = loads.top();
    loads.pop();
    shard[i] = s;
    loads.emplace(bytes + sizes[i], files + 1, s);
  }
  return shard;
}

std::vector<std::uint32_t> shard_inputs(const Inputs& inputs, const Settings& settings) {
  if (settings.shard_by == ShardBy::COUNT) return select_shard(inputs, settings.shard_index, settings.shard_count);
  std::vector<std::uint64_t> sizes(inputs.size()), hashes(inputs.size());
  // Sizes and hashes keep the walk's positions, so a position in the assignment is also an input's
  // index. Files without a size stay at 0 and still get a shard, so one run takes them.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    hashes[i] = shard_hash(inputs.rel(i));
    // A name the walk could not read, or that is gone, weighs nothing.
    struct stat st;
    if (inputs.item(i).error == 0 && stat(inputs.c_path(i), &st) == 0 && S_ISREG(st.st_mode)) {
      sizes[i] = static_cast<std::uint64_t>(st.st_size);
    }
  }
  const std::vector<std::uint64_t> shard = assign_by_bytes(sizes, hashes, settings.shard_count);
  std::vector<std::uint32_t> chosen;
  for (std::size_t i = 0; i < shard.size(); ++i) {
    if (shard[i] == settings.shard_index) chosen.push_back(static_cast<std::uint32_t>(i));
  }
  return chosen;
}

nlohmann::ordered_json shard_record(const Settings& settings) {
  nlohmann::ordered_json j;
  j["index"] = settings.shard_index;
  j["count"] = settings.shard_count;
  j["by"] = settings.shard_by == ShardBy::BYTES ? "bytes" : "count";
  return j;
}

nlohmann::ordered_json switches_record(const Settings& settings) {
  const sonvix_options& c = settings.convert;
  nlohmann::ordered_json j;
  j["inventory"] = settings.inventory;
  j["raw"] = settings.raw;
  j["follow"] = settings.follow;
  j["rate"] = c.rate;
  // An encoding that is neither of these two leaves both switches false.
  j["signed"] = c.raw_encoding == SONVIX_ENC_SIGNED;
  j["ulaw"] = c.raw_encoding == SONVIX_ENC_ULAW;
  j["eight_bit"] = c.force_8bit != 0;
  j["mono"] = c.force_mono != 0;
  j["adpcm"] = c.adpcm_out != 0;
  j["keep"] = c.keep != 0;
  j["preserve"] = c.preserve != 0;
  j["checksums"] = settings.checksums;
  j["keep_times"] = settings.keep_times;
  j["keep_extension"] = settings.keep_extension;
  return j;
}

}  // namespace batch
