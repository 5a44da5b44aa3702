// The report: one record per input, JSON Lines or CSV, written as the
// files finish.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "batch/job.h"

namespace batch {

class Report {
 public:
  ~Report();
  // FILE "-" is standard output; a name ending in ".csv" makes it CSV.
  bool open(const std::string& name, std::string& error);
  bool enabled() const { return f_ != nullptr; }
  // The file the report goes to, when it is a regular file.
  std::optional<FileId> file_id() const;
  // Formats in the calling thread; only the write takes the lock.
  void write(const Record& r, const Inputs& inputs);
  // Flushes and closes; false, with the reason, when anything was lost.
  bool close(std::string& error);

 private:
  std::FILE* f_ = nullptr;
  bool own_ = false;
  bool csv_ = false;
  std::string name_;
  std::mutex lock_;
};

// One record as a line of JSON, newline included. A name that is not valid
// UTF-8 goes into its field with each bad byte replaced by U+FFFD, and
// exactly, as hexadecimal, into a field of the same name with "_hex".
std::string json_record(const Record& r, std::string_view input);
// The CSV header line, and one record as a CSV line (RFC 4180 quoting;
// names exactly as they are).
std::string csv_header();
std::string csv_record(const Record& r, std::string_view input);

bool valid_utf8(std::string_view s);

}  // namespace batch
