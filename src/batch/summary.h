// The counts of a run, and what is printed at its end.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "batch/job.h"
#include "batch/walk.h"

namespace batch {

// The first few of a list of inputs in walk order, and how many there were.
struct FirstNames {
  std::uint64_t count = 0;
  std::vector<std::pair<std::uint32_t, std::string>> first;  // sorted by index

  void add(std::uint32_t index, std::string_view name, std::size_t keep);
  void merge(const FirstNames& other, std::size_t keep);
};

// Counts by outcome and by format and the sizes; one per worker, merged at
// the end.
struct Tally {
  static constexpr std::size_t kNamesKept = 3;

  std::uint64_t outcomes[OUTCOMES] = {};
  std::map<std::string, std::uint64_t> formats;
  std::map<std::string, FirstNames> refused;  // by format
  FirstNames named_like_sound;                // not recognised, but named like sound
  std::map<std::string, FirstNames> not_sound;  // by libmagic's kind
  double seconds = 0;            // of sound converted (--inventory: recognised)
  std::uint64_t bytes_read = 0;  // input bytes converted (--inventory: probed)
  std::uint64_t bytes_written = 0;  // every byte of output this run wrote

  void add(const Record& r, std::string_view input, bool inventory);
  void merge(const Tally& other);
  std::uint64_t files() const;
  std::uint64_t failures() const;
};

// The first failures in walk order, at most `keep` of them, and how many
// there were in all.
class Failures {
 public:
  explicit Failures(std::size_t keep) : keep_(keep) {}
  void add(std::uint32_t index, std::string line);
  // Safe to ask while workers add: the progress line reads it.
  std::uint64_t total() const;
  // The kept lines in walk order.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex lock_;
  std::size_t keep_;
  std::uint64_t total_ = 0;
  std::vector<std::pair<std::uint32_t, std::string>> kept_;  // a max-heap on the index
};

// The line a failure prints: "NAME: OUTCOME: REASON (status N)", control
// characters escaped.
std::string failure_line(const Record& r, std::string_view input);

struct SummaryFacts {
  bool inventory = false;
  bool have_report = false;
  bool quiet = false;             // the totals line and the failures only
  bool disk_full = false;         // the run stopped: the output's disk is full
  double elapsed = 0;
  std::uint64_t not_started = 0;  // left when interrupted or stopped
  WalkCounts walk;
};

std::string summary_text(const Tally& t, const Failures& f, const SummaryFacts& facts);

// The report's last record, JSON: the totals and the exit status.
std::string summary_record(const Tally& t, const SummaryFacts& facts, bool interrupted, int exit_status);

}  // namespace batch
