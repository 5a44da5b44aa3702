/*
 * Counts what became of each input and turns the counts into the text that ends a run and the JSON
 * record that ends its report. Records enter through Tally::add, tallies are joined by
 * Tally::merge, and both summary functions read the joined result. A Tally has no lock, so one
 * thread at a time may change it, while Failures locks itself and can be shared. Kept names and
 * failure lines are those with the lowest input indices, so the order in which workers finish does
 * not show.
 */
#include "batch/summary.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "batch/console.h"
#include "batch/identify.h"
#include "batch/report.h"

namespace batch {

namespace {

// Decimal megabytes: 1,500,000 bytes print as "1.5 MB".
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
    // Rounded once, before it is split, so the parts carry over correctly: 119.7 becomes 120 and
    // prints as "0:02:00", and 3725.6 prints as "1:02:06".
    const auto whole = static_cast<unsigned long long>(s + 0.5);
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return buf;
}

std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The order in which both summaries give the outcomes. One that is left out here would still count
// in files() but have no number of its own.
const Outcome kOrder[] = {Outcome::CONVERTED, Outcome::EXISTS, Outcome::RECOGNISED, Outcome::NOT_RECOGNISED,
                          Outcome::REFUSED,   Outcome::FAILED, Outcome::NAME_CLASH};

}  // namespace

void FirstNames::add(std::uint32_t index, std::string_view name, std::size_t keep) {
  ++count;
  // The list stays sorted by a binary search for the place. With three kept and 2, 5, 9 in it,
  // index 7 goes in before 9 and 9 drops off; index 12 would land past the limit and is counted
  // only.
  const auto at = std::lower_bound(first.begin(), first.end(), index,
                                   [](const auto& e, std::uint32_t i) { return e.first < i; });
  if (static_cast<std::size_t>(at - first.begin()) >= keep) return;
  first.insert(at, {index, std::string(name)});
  if (first.size() > keep) first.pop_back();
}

void FirstNames::merge(const FirstNames& other, std::size_t keep) {
  // add() raises the count by one for each name it is given, but `other` may have counted more
  // than it kept. The true total is taken first and put back after the loop: 10 and 4 make 14,
  // though three names would bring the 10 only to 13.
  const std::uint64_t total = count + other.count;
  for (const auto& [index, name] : other.first) add(index, name, keep);
  count = total;
}

void Tally::add(const Record& r, std::string_view input, bool inventory) {
  ++outcomes[static_cast<int>(r.outcome)];
  if (r.described()) ++formats[r.format()];
  // An inventory converts nothing, so its seconds come from the recognised files.
  const bool counted = inventory ? r.outcome == Outcome::RECOGNISED : r.outcome == Outcome::CONVERTED;
  // Each file's seconds as its record gives them, so that the reports of
  // many shards add up to what one run says.
  if (counted) {
    if (const auto s = r.seconds()) seconds += report_seconds(*s);
  }
  if (r.bytes_counted(inventory)) bytes_read += r.info.file_bytes;
  // Added whatever the outcome, so output written for a file that did not end as converted counts
  // too.
  bytes_written += r.written;
  if (r.outcome == Outcome::REFUSED) refused[r.format()].add(r.index, input, kNamesKept);
  if (r.named_like_sound) named_like_sound.add(r.index, input, kNamesKept);
  if (!r.identity.magic.empty()) not_sound[magic_kind(r.identity.magic)].add(r.index, input, kNamesKept);
}

// The counts and names come out the same in whatever order tallies are merged. The floating-point
// seconds may differ in their last digits, which is why they are rounded again before printing.
void Tally::merge(const Tally& o) {
  for (int i = 0; i < OUTCOMES; ++i) outcomes[i] += o.outcomes[i];
  for (const auto& [name, n] : o.formats) formats[name] += n;
  for (const auto& [name, names] : o.refused) refused[name].merge(names, kNamesKept);
  named_like_sound.merge(o.named_like_sound, kNamesKept);
  for (const auto& [kind, names] : o.not_sound) not_sound[kind].merge(names, kNamesKept);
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
  // Without this, a limit of 0 would go on to read the front of an empty heap.
  if (keep_ == 0) return;
  const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The front holds the highest index kept, the one to give up first. With two kept, 4 and 9,
  // index 6 replaces 9 and index 12 is dropped.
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
  // A copy is sorted, because kept_ itself must stay a heap for the next add().
  auto sorted = kept_;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [index, line] : sorted) out.push_back(std::move(line));
  return out;
}

std::string failure_line(const Record& r, std::string_view input) {
  std::string line = display_name(input) + ": " + outcome_name(r.outcome) + ": ";
  // Looks for the prefix at the start only; 12 is its length and must change with it.
  line += display_name(r.reason.rfind("name clash: ", 0) == 0 ? r.reason.substr(12) : r.reason);
  if (r.status) line += " (status " + std::to_string(*r.status) + ")";
  // summary_text adds no line break of its own after a failure line, so this one is needed there.
  line.push_back('\n');
  return line;
}

std::string summary_text(const Tally& t, const Failures& f, const SummaryFacts& facts) {
  std::string s = "sonvix-batch: " + count_of(t.files(), "file", "files") + " in " +
                  elapsed_text(facts.elapsed);
  // A colon leads to the first count and commas separate the rest; outcomes with no files are left
  // out.
  const char* sep = ": ";
  for (const Outcome o : kOrder) {
    const std::uint64_t n = t.outcomes[static_cast<int>(o)];
    if (n == 0) continue;
    s += sep + std::string(outcome_name(o)) + " " + std::to_string(n);
    sep = ", ";
  }
  s += "\n";
  if (facts.disk_full) {
    s += "stopped: the output disk is full; " + count_of(facts.not_started, "file", "files") + " not started\n";
  }
  // A quiet run gets the totals and the disk line from this function and nothing more.
  if (facts.quiet) return s;

  if (!t.formats.empty()) {
    std::vector<std::pair<std::string, std::uint64_t>> formats(t.formats.begin(), t.formats.end());
    // The map hands the formats over by name, and the stable sort keeps that order among equal
    // counts.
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
  // Rounded first: sums of the same seconds in another order print alike.
  const double seconds = report_seconds(t.seconds);
  if (seconds < 60) {
    std::snprintf(sound, sizeof sound, "%.1f s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(sound, sizeof sound, "%.1f minutes", seconds / 60);
  } else {
    std::snprintf(sound, sizeof sound, "%.2f hours", seconds / 3600);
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
  // A full disk has already told how many files were not started, so they are not reported twice.
  if (facts.not_started != 0 && !facts.disk_full) {
    s += "interrupted: " + count_of(facts.not_started, "file", "files") + " not started\n";
  }

  const auto names = [&](const FirstNames& n) {
    std::string line;
    for (const auto& [index, name] : n.first) line += (line.empty() ? "" : ", ") + display_name(name);
    // The dots appear when more names were counted than kept.
    if (n.count > n.first.size()) line += ", ...";
    return line;
  };
  if (!t.refused.empty()) {
    s += "refused, by format (the report gives each reason):\n";
    for (const auto& [format, n] : t.refused) {
      s += "  " + display_name(format) + " " + std::to_string(n.count) + ": " + names(n) + "\n";
    }
  }
  if (!t.not_sound.empty()) {
    s += "not sound, by libmagic's kind:\n";
    for (const auto& [kind, n] : t.not_sound) {
      s += "  " + display_name(kind) + " " + std::to_string(n.count) + ": " + names(n) + "\n";
    }
  }
  if (t.named_like_sound.count != 0) {
    s += count_of(t.named_like_sound.count, "file looks", "files look") +
         " like sound by their names, but no reader recognises them:\n  " + names(t.named_like_sound) + "\n";
  }

  if (f.total() != 0) {
    // total() and lines() lock separately, so the number and the list agree only once no worker
    // adds any more.
    const std::vector<std::string> lines = f.lines();
    s += count_of(f.total(), "failure", "failures");
    // With 20 lines kept of 50 failures and a report, this reads "50 failures, the first 20 (the
    // report lists them all):".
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

std::string summary_record(const Tally& t, const SummaryFacts& facts, bool interrupted, int exit_status) {
  nlohmann::ordered_json j;
  j["record"] = "summary";
  j["files"] = t.files();
  for (const Outcome o : kOrder) {
    std::string key = outcome_name(o);
    // Outcome names become keys with underscores for spaces. Unlike the text, the record also
    // gives the outcomes that are 0.
    std::replace(key.begin(), key.end(), ' ', '_');
    j[key] = t.outcomes[static_cast<int>(o)];
  }
  j["failures"] = t.failures();
  j["named_like_sound"] = t.named_like_sound.count;
  // Made an object at once, so that no kinds give {} and not null.
  nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
  for (const auto& [kind, n] : t.not_sound) kinds[kind] = n.count;
  j["not_sound"] = kinds;
  j["seconds"] = report_seconds(t.seconds);
  j["bytes_read"] = t.bytes_read;
  j["bytes_written"] = t.bytes_written;
  j["elapsed"] = report_seconds(facts.elapsed);
  j["not_started"] = facts.not_started;
  // The whole walk's, in every shard: --summarize prints them once.
  j["links_skipped"] = facts.walk.links_skipped;
  j["special_skipped"] = facts.walk.special_skipped;
  j["in_output"] = facts.walk.in_output;
  // A full disk takes precedence over an interruption, and null means neither happened.
  j["stopped"] = facts.disk_full ? nlohmann::ordered_json("output disk full")
                 : interrupted  ? nlohmann::ordered_json("interrupted")
                                : nlohmann::ordered_json(nullptr);
  j["exit_status"] = exit_status;
  // An indent of -1 keeps the record on one line. Bytes that are not valid UTF-8 are replaced,
  // where the default handler would throw and lose the record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace batch
