// One input taken through the library: what happened to it, as a record.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/fixity.h"
#include "batch/identify.h"
#include "batch/options.h"
#include "batch/outdir.h"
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
// Whether the outcome makes the exit status 1. A refusal (a format or a
// variant we do not read) and a file no reader recognises are answers.
bool is_failure(Outcome o);

// A text the input carries, as the library gives it.
struct FileText {
  std::string key;
  std::string bytes;
};

struct Record {
  std::uint32_t index = 0;  // in the walk's list
  Outcome outcome = Outcome::FAILED;
  std::optional<int> status;  // the conversion's exit status, or the one the probe predicts
  bool probed = false;        // `info` holds what the readers found
  sonvix_info info{};
  std::string output;  // empty without -o
  std::optional<std::uint64_t> output_bytes;
  std::optional<std::uint64_t> clipped;  // samples clipped by this run's conversion
  std::optional<sonvix_measures> measures;  // of a converted file's samples, or with --inventory --measure
  std::uint64_t written = 0;             // bytes this run wrote (a file stopped early too)
  std::string messages;  // the library's texts, standard output's first
  std::vector<std::string> notes;
  std::string reason;  // why a file was not converted
  std::vector<FileText> texts;  // the input's texts, in the file's order
  bool named_like_sound = false;  // an extension we read, and no reader recognised it
  bool disk_full = false;         // the output's disk or quota is full
  Identity identity;
  Fixity fixity;
  std::string output_rel;  // the output's path in DIR, for the manifest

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

// The note of a file that is named like sound and that no reader
// recognises; --summarize finds such files by it.
inline constexpr char kNamedLikeSoundNote[] = "named like sound, but no reader recognises it";

// Whether the last part of `name` has an extension of a format we read.
bool sound_extension(std::string_view name);

// The notes on what the readers found in a file that a conversion with
// these switches would take: trailing bytes, a short file, the header's
// complaint, narrowed samples.
void add_notes(const sonvix_info& info, std::vector<std::string>& notes);

// Takes inputs one at a time; one per thread, since it keeps buffers and
// the folder it last opened.
class Worker {
 public:
  // `magic`: libmagic's database is at hand.
  Worker(const Settings& settings, const Inputs& inputs, const OutputTree& tree, bool magic = true);
  void run(std::uint32_t index, Record& record);

 private:
  void take(std::uint32_t index, Record& r);
  void identify(const char* path, Record& r);
  void take_digests(const char* path, Record& r);
  // -t: the input's modification time onto the finished output.
  void keep_time(int folder, const std::string& base, const struct stat& input, Record& r);
  void probe(const char* path, Record& r);
  // Whether a probe's answer means the file would be converted.
  bool would_convert(const sonvix_info& info) const;
  // The earlier input of the clash group that takes the output name (the
  // first that would be converted), or Inputs::NONE.
  std::uint32_t name_taker(std::uint32_t index);
  void convert(const char* path, const std::string& name, Record& r);
  // --inventory --measure: reads the samples through a handle and measures them.
  void measure(const char* path, Record& r);
  // Takes what stands at the output name: done, or why not.
  void check_existing(int folder, const std::string& base, const char* input, Record& r);
  void refused(const sonvix_info& info, int status, Record& r);
  void take_texts(Record& r, const std::string& passed_name);

  const Settings& settings_;
  const Inputs& inputs_;
  const OutputTree& tree_;
  OutputFolder folder_;
  std::string prefix_;  // the output folder with a slash
  std::string out_text_;
  std::string err_text_;
  Identifier identifier_;
  std::unique_ptr<Hasher> hasher_;  // made for the first digest
  std::vector<std::int16_t> frames_;  // what measure() reads into
};

}  // namespace batch
