#include "batch/summary.h"

#include <algorithm>
#include <cstdio>

#include "batch/console.h"

namespace batch {

namespace {

std::string megabytes(std::uint64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

std::string elapsed_text(double s) {
  char buf[48];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  } else {
    const auto whole = static_cast<unsigned long long>(s + 0.5);
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return buf;
}

std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void Tally::add(const Record& r, bool inventory) {
  ++outcomes[static_cast<int>(r.outcome)];
  if (r.described()) ++formats[r.format()];
  const bool counted = inventory ? r.outcome == Outcome::RECOGNISED : r.outcome == Outcome::CONVERTED;
  if (counted) {
    if (const auto s = r.seconds()) seconds += *s;
  }
  if (r.bytes_counted(inventory)) bytes_read += r.info.file_bytes;
  if (r.outcome == Outcome::CONVERTED && r.output_bytes) bytes_written += *r.output_bytes;
}

void Tally::merge(const Tally& o) {
  for (int i = 0; i < OUTCOMES; ++i) outcomes[i] += o.outcomes[i];
  for (const auto& [name, n] : o.formats) formats[name] += n;
  seconds += o.seconds;
  bytes_read += o.bytes_read;
  bytes_written += o.bytes_written;
}

std::uint64_t Tally::files() const {
  std::uint64_t n = 0;
  for (const std::uint64_t c : outcomes) n += c;
  return n;
}

std::uint64_t Tally::failures() const {
  std::uint64_t n = 0;
  for (int i = 0; i < OUTCOMES; ++i) {
    if (is_failure(static_cast<Outcome>(i))) n += outcomes[i];
  }
  return n;
}

void Failures::add(std::uint32_t index, std::string line) {
  const std::lock_guard<std::mutex> hold(lock_);
  ++total_;
  if (keep_ == 0) return;
  const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (kept_.size() == keep_) {
    if (index > kept_.front().first) return;
    std::pop_heap(kept_.begin(), kept_.end(), by_index);
    kept_.pop_back();
  }
  kept_.emplace_back(index, std::move(line));
  std::push_heap(kept_.begin(), kept_.end(), by_index);
}

std::uint64_t Failures::total() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return total_;
}

std::vector<std::string> Failures::lines() const {
  const std::lock_guard<std::mutex> hold(lock_);
  auto sorted = kept_;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [index, line] : sorted) out.push_back(std::move(line));
  return out;
}

std::string failure_line(const Record& r, std::string_view input) {
  std::string line = display_name(input) + ": " + outcome_name(r.outcome) + ": ";
  line += display_name(r.reason.rfind("name clash: ", 0) == 0 ? r.reason.substr(12) : r.reason);
  if (r.status) line += " (status " + std::to_string(*r.status) + ")";
  line.push_back('\n');
  return line;
}

std::string summary_text(const Tally& t, const Failures& f, const SummaryFacts& facts) {
  std::string s = "sonvix-batch: " + count_of(t.files(), "file", "files") + " in " +
                  elapsed_text(facts.elapsed);
  const Outcome order[] = {Outcome::CONVERTED, Outcome::EXISTS,  Outcome::RECOGNISED, Outcome::NOT_RECOGNISED,
                           Outcome::REFUSED,   Outcome::FAILED,  Outcome::NAME_CLASH};
  const char* sep = ": ";
  for (const Outcome o : order) {
    const std::uint64_t n = t.outcomes[static_cast<int>(o)];
    if (n == 0) continue;
    s += sep + std::string(outcome_name(o)) + " " + std::to_string(n);
    sep = ", ";
  }
  s += "\n";

  if (!t.formats.empty()) {
    std::vector<std::pair<std::string, std::uint64_t>> formats(t.formats.begin(), t.formats.end());
    std::stable_sort(formats.begin(), formats.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    s += "formats:";
    sep = " ";
    for (const auto& [name, n] : formats) {
      s += sep + display_name(name) + " " + std::to_string(n);
      sep = ", ";
    }
    s += "\n";
  }

  char sound[64];
  if (t.seconds < 60) {
    std::snprintf(sound, sizeof sound, "%.1f s", t.seconds);
  } else if (t.seconds < 3600) {
    std::snprintf(sound, sizeof sound, "%.1f minutes", t.seconds / 60);
  } else {
    std::snprintf(sound, sizeof sound, "%.2f hours", t.seconds / 3600);
  }
  if (facts.inventory) {
    s += std::string("sound: ") + sound + " in the recognised files; " + megabytes(t.bytes_read) +
         " of input\n";
  } else {
    s += std::string("sound: ") + sound + " converted; " + megabytes(t.bytes_read) + " read, " +
         megabytes(t.bytes_written) + " written\n";
  }

  std::string skipped;
  const auto skip = [&](std::uint64_t n, const char* one, const char* many) {
    if (n == 0) return;
    skipped += (skipped.empty() ? "" : ", ") + count_of(n, one, many);
  };
  skip(facts.walk.links_skipped, "symbolic link (--follow takes it)", "symbolic links (--follow takes them)");
  skip(facts.walk.special_skipped, "special file", "special files");
  skip(facts.walk.in_output, "name in the output folder", "names in the output folder");
  if (!skipped.empty()) s += "skipped: " + skipped + "\n";
  if (facts.not_started != 0) {
    s += "interrupted: " + count_of(facts.not_started, "file", "files") + " not started\n";
  }

  if (f.total() != 0) {
    const std::vector<std::string> lines = f.lines();
    s += count_of(f.total(), "failure", "failures");
    if (lines.size() < f.total()) s += ", the first " + std::to_string(lines.size());
    if (facts.have_report) {
      s += " (the report lists them all)";
    } else if (lines.size() < f.total()) {
      s += " (all of them are printed above)";
    }
    s += ":\n";
    for (const std::string& line : lines) s += "  " + line;
  }
  return s;
}

}  // namespace batch
