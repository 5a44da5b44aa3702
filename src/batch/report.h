// The report: one record per input, JSON Lines or CSV, written as the
// files finish.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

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

}  // namespace batch
