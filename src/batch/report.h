// The report: one record per input, JSON Lines or CSV, written as the
// files finish. In JSON Lines a record of the run comes first and one of
// the totals last.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "batch/job.h"

namespace batch {

// One field's value in a record.
struct Value {
  // ABSENT: the field is left out of a JSON record (an empty CSV cell);
  // NONE is null. WORDS are TEXTS that CSV joins with ";"; REAL is rounded
  // to `decimals`, which both forms print.
  enum Kind { NONE, ABSENT, NUMBER, SECONDS, REAL, TEXT, NAME, TEXTS, WORDS, ENVELOPE, PAIRS, BOOL } kind = NONE;
  bool truth = false;  // BOOL
  std::int64_t number = 0;
  double seconds = 0;  // rounded to milliseconds, the one rounding both forms print
  double real = 0;
  int decimals = 0;
  std::string text;    // TEXT, and NAME: a file name, kept exactly
  std::vector<std::string> texts;
  std::vector<std::pair<std::string, std::string>> pairs;  // PAIRS: keys and their texts, a key may repeat
  std::vector<std::vector<int>> envelope;  // ENVELOPE: a list of numbers per channel
};

// The report's fields in order: the one list both writers use.
struct Field {
  const char* name;
  Value (*get)(const Record& r, std::string_view input);
};
extern const std::vector<Field> kFields;
// Fields JSON gives and CSV does not (the envelopes), after kFields.
extern const std::vector<Field> kJsonFields;

// Seconds as the report gives them: rounded to the nearest millisecond,
// halves away from zero.
double report_seconds(double seconds);

bool valid_utf8(std::string_view s);
// A CSV field, RFC 4180: quoted when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view s);
std::string csv_header();
std::string csv_record(const Record& r, std::string_view input);
std::string json_record(const Record& r, std::string_view input);
// The same record as a JSON value, for the page of --html.
nlohmann::ordered_json json_fields(const Record& r, std::string_view input);

// Whether `first_line` begins a report this program writes: the run record
// of a JSON Lines report, the header of a CSV one.
bool is_our_report(std::string_view first_line, bool csv);

class Report {
 public:
  ~Report();
  // FILE "-" is standard output; a name ending in ".csv" makes it CSV. A
  // named report is written without a name in its folder and gets it at
  // close(); a file already at the name is replaced only when it is a report
  // of ours. False, with the reason, otherwise. With `page`, the file is
  // the HTML page of --html instead, made the same way.
  bool open(const std::string& name, std::string& error, bool page = false);
  bool enabled() const { return f_ != nullptr; }
  bool csv() const { return csv_; }
  // The files the walk must pass over: standard output when it is a file,
  // and the earlier report that this one replaces.
  std::vector<FileId> file_ids() const;
  // A whole line, newline included (the run and summary records).
  void write_line(const std::string& line);
  // Formats in the calling thread; only the write takes the lock.
  void write(const Record& r, const Inputs& inputs);
  // Flushes, gives a named report its name, and closes; false, with the
  // reason, when anything was lost.
  bool close(std::string& error);

 private:
  bool publish(std::string& error);
  bool ours(std::string_view first_line) const;

  std::FILE* f_ = nullptr;
  bool own_ = false;
  bool csv_ = false;
  bool page_ = false;
  bool replace_ = false;  // an earlier report of ours stands at the name
  std::optional<FileId> replaced_;
  std::string name_;
  std::string base_;
  int dir_fd_ = -1;
  bool nameless_ = false;
  std::string hidden_;  // the hidden name while one stands in the folder
  std::mutex lock_;
};

}  // namespace batch
