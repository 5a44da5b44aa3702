// One input taken through the library: what happened to it, as a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/walk.h"
#include "sonvix/sonvix.h"

namespace batch {

enum class Outcome {
  CONVERTED,
  EXISTS,
  NOT_RECOGNISED,
  REFUSED,
  FAILED,
  NAME_CLASH,
  RECOGNISED,  // --inventory: a reader recognised it and nothing is wrong
};
inline constexpr int OUTCOMES = 7;

// The word the report and the messages use.
const char* outcome_name(Outcome o);
// Whether the outcome makes the exit status 1.
bool is_failure(Outcome o);

struct Record {
  std::uint32_t index = 0;  // in the walk's list
  Outcome outcome = Outcome::FAILED;
  std::optional<int> status;  // the conversion's exit status, or the one the probe predicts
  bool probed = false;        // `info` holds what the readers found
  sonvix_info info{};
  std::string output;  // empty without -o
  std::optional<std::uint64_t> output_bytes;
  std::string messages;  // the library's texts, standard output's first
  std::vector<std::string> notes;
  std::string reason;  // why a file was not converted

  void reset(std::uint32_t i);
  // Seconds of sound, when the rate is known.
  std::optional<double> seconds() const;
  // What the readers found is worth giving: they read the file and it was
  // sound, or a format they know.
  bool described() const;
  // The format's name, "raw" for raw data.
  std::string format() const;
  // Whether the input's bytes count in the bytes read (--inventory: probed).
  bool bytes_counted(bool inventory) const;
};

// Takes inputs one at a time; one per thread, since it keeps buffers and
// the folder it last made.
class Worker {
 public:
  Worker(const Settings& settings, const Inputs& inputs);
  void run(std::uint32_t index, Record& record);

 private:
  void probe(const char* path, Record& r);
  // Whether a probe's answer means the file would be converted.
  bool would_convert(const sonvix_info& info) const;
  // The earlier input of the clash group that takes the output name (the
  // first that would be converted), or Inputs::NONE.
  std::uint32_t name_taker(std::uint32_t index);
  void convert(const char* path, Record& r);
  void take_texts(Record& r);
  void fail_from_status(int status, const char* path, Record& r);
  bool make_parent(const std::string& output, std::string& reason);

  const Settings& settings_;
  const Inputs& inputs_;
  std::string prefix_;  // the output folder with a slash
  std::string out_text_;
  std::string err_text_;
  std::string made_;  // the last folder known to exist
};

}  // namespace batch
