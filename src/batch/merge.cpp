/*
 * Joins the reports that the shards of one run wrote into one summary and, when asked, one report
 * and one HTML page. join opens its output files first, reads each shard's report whole, and
 * writes only after it has checked that the shards share one run and that each is there once. The
 * file records are then sorted by walk_key into the order of an undivided walk and tallied, while
 * times and byte totals come from the shards' summary records. Problems found before the tally end
 * with status 2, and so do JSON type errors, which summarize catches.
 */
#include "batch/merge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "batch/console.h"
#include "batch/html.h"
#include "batch/identify.h"
#include "batch/job.h"
#include "batch/report.h"
#include "batch/summary.h"

namespace batch {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One file record of a shard's report: what the summary takes from it,
// and, only for the joined report and the page, the whole record.
struct FileRecord {
  // Empty until join has read all the reports, because the key depends on the run's list of
  // sources.
  std::string key;    // walk_key of the input
  std::string input;  // exact
  Outcome outcome = Outcome::FAILED;
  std::optional<std::string> format;
  std::string reason;
  std::optional<int> status;
  bool named_like_sound = false;
  std::string magic;
  // Filled only when a page is wanted, and the line below only for a joined report; a run of many
  // files would otherwise hold each record in memory for nothing.
  OrderedJson fields;  // for the page
  std::string line;    // as the shard wrote it, for the joined report
};

struct ShardReport {
  std::string name;
  OrderedJson run;
  Json summary;
  // Set by join once the shards are known to agree on their split; the shards are sorted by it.
  std::uint64_t index = 0;
};

// "c3a9" gives the two bytes C3 and A9. A last digit without a partner is dropped.
std::string unhex(const std::string& h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    s.push_back(static_cast<char>(std::strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  }
  return s;
}

// The exact name of a name field: its hexadecimal twin when it has one.
std::string exact_name(const OrderedJson& j, const char* field) {
  const std::string hex = std::string(field) + "_hex";
  // The twin goes first, since it gives the name byte for byte, which plain JSON text cannot do
  // for a name that is not UTF-8.
  if (j.contains(hex) && j[hex].is_string()) return unhex(j[hex].get<std::string>());
  return j.contains(field) && j[field].is_string() ? j[field].get<std::string>() : std::string();
}

std::uint64_t count_field(const Json& j, const char* field) {
  // A field that is absent, negative or no whole number counts as 0, so a sum over the shards goes
  // on without it.
  return j.contains(field) && j[field].is_number_unsigned() ? j[field].get<std::uint64_t>() : 0;
}

double seconds_field(const Json& j, const char* field) {
  return j.contains(field) && j[field].is_number() ? j[field].get<double>() : 0;
}

// A field of a record, null when it is not there.
template <class J>
const J& field(const J& j, const char* name) {
  // Static, so the reference returned for an absent field stays valid. For a field that is there
  // it points into j, which must live as long as it is used.
  static const J null;
  const auto at = j.find(name);
  return at == j.end() ? null : *at;
}

std::optional<Outcome> outcome_of(const OrderedJson& j) {
  if (!j.contains("outcome") || !j["outcome"].is_string()) return std::nullopt;
  const std::string word = j["outcome"].get<std::string>();
  // Goes through the outcomes by number, so a new one is recognised only when OUTCOMES is raised
  // with it.
  for (int i = 0; i < OUTCOMES; ++i) {
    if (word == outcome_name(static_cast<Outcome>(i))) return static_cast<Outcome>(i);
  }
  return std::nullopt;
}

// "2026-12-24T10:00:00Z" as seconds since 1970, or nullopt.
std::optional<std::time_t> utc_time(const OrderedJson& run) {
  if (!run.contains("started") || !run["started"].is_string()) return std::nullopt;
  std::tm tm{};
  const std::string text = run["started"].get<std::string>();
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime stops where the pattern ends; anything left after the Z makes the time unusable.
  if (!end || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
  return timegm(&tm);
}

// Reads one shard's report: its run record, its file records and its
// summary record. Returns "" or what is wrong with it.
std::string read_shard(const std::string& name, bool keep_lines, bool keep_fields, ShardReport& shard,
                       std::vector<FileRecord>& files) {
  // The order of lines is fixed: the run record first, then file records, then one summary record
  // and nothing after it. A report that breaks it is refused as a whole, with the line named where
  // one is to blame.
  std::ifstream in(name, std::ios::binary);
  if (!in) return "cannot read " + name + ": " + std::strerror(errno);
  shard.name = name;
  std::string line;
  std::size_t line_no = 0;
  bool summary_seen = false;
  std::uint64_t file_records = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line_no == 1) {
      if (!is_our_report(line, false)) return name + " is not a JSON Lines report of sonvix-batch";
      // With exceptions switched off, a line that is not JSON comes back as a discarded value,
      // which is tested next.
      shard.run = OrderedJson::parse(line, nullptr, false);
      if (shard.run.is_discarded()) return name + ", line 1: not a JSON record";
      // A report that this code joined has null here and a list of reports instead, so joining
      // joined reports is refused with its own message.
      if (!shard.run.contains("shard") || !shard.run["shard"].is_object()) {
        return name + (shard.run.contains("reports") ? " joins the reports of shards; give the shards' own"
                                                      : " does not say which shard it is (an earlier "
                                                        "sonvix-batch wrote it)");
      }
      continue;
    }
    if (summary_seen) return name + ", line " + std::to_string(line_no) + ": a record after the summary";
    OrderedJson j = OrderedJson::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return name + ", line " + std::to_string(line_no) + ": not a JSON record";
    // On a record without this field the brackets add a null, which equals neither word, so the
    // line is refused below and nothing is thrown.
    if (j["record"] == "summary") {
      // Parsed again because the summary is kept as the plain Json type; the same line has just
      // parsed well, so this cannot fail.
      shard.summary = Json::parse(line);
      summary_seen = true;
      continue;
    }
    if (j["record"] != "file" || !outcome_of(j)) {
      return name + ", line " + std::to_string(line_no) + ": not a record of a file";
    }
    FileRecord f;
    f.input = exact_name(j, "input");
    f.outcome = *outcome_of(j);
    if (field(j, "format").is_string()) f.format = field(j, "format").get<std::string>();
    if (field(j, "reason").is_string()) f.reason = field(j, "reason").get<std::string>();
    if (field(j, "status").is_number_integer()) f.status = field(j, "status").get<int>();
    const OrderedJson& notes = field(j, "notes");
    // Compares the whole note with the constant the worker wrote, so a change to that text hides
    // such files in reports written before.
    f.named_like_sound = notes.is_array() && std::find(notes.begin(), notes.end(), kNamedLikeSoundNote) != notes.end();
    if (field(j, "magic").is_string()) f.magic = field(j, "magic").get<std::string>();
    // Must stay after the fields are read: the move empties j, and notes is a reference into it.
    if (keep_fields) f.fields = std::move(j);
    // getline took the newline off; it is put back so that the joined report can write the line as
    // it is.
    if (keep_lines) f.line = line + "\n";
    files.push_back(std::move(f));
    ++file_records;
  }
  // Tested before the two checks below, since a read error would otherwise look like an empty
  // report or a run that did not end.
  if (in.bad()) return "error reading " + name + ": " + std::strerror(errno);
  if (line_no == 0) return name + " is empty, not a report of sonvix-batch";
  if (!summary_seen) return name + " has no summary record: its run did not end; run that shard again";
  // The summary's own count shows up lines lost or added between the first line and the last.
  if (count_field(shard.summary, "files") != file_records) {
    return name + " holds " + std::to_string(file_records) + " file records, and its summary counts " +
           std::to_string(count_field(shard.summary, "files"));
  }
  return "";
}

// Names of what shards of one run share, for the message when they differ.
const std::pair<const char*, const char*> kSameRun[] = {
    {"sources", "SOURCEs"}, {"files_from", "--files-from files"}, {"output", "output folders"},
    {"switches", "switches"},
};

// shards holds the numbers to print, total how many there are. {1} with total 1 and n 4 gives
// "shard 1 of 4"; ten numbers with total 12 and n 40 end in ", ... of 40 (12 in all)".
std::string shard_list(const std::vector<std::uint64_t>& shards, std::uint64_t total, std::uint64_t n) {
  std::string s = shards.size() == 1 && total == 1 ? "shard " : "shards ";
  for (std::size_t i = 0; i < shards.size(); ++i) s += (i == 0 ? "" : ", ") + std::to_string(shards[i]);
  if (total > shards.size()) s += ", ...";
  s += " of " + std::to_string(n);
  if (total > shards.size()) s += " (" + std::to_string(total) + " in all)";
  return s;
}

}  // namespace

// Builds a string whose plain byte order is the order of the walk: the source's place in the list,
// then the path below it. With sources "b" and "a", the input "a/x/y.wav" gets place 1 and the
// rest "x", a zero byte, "y.wav", and so comes after everything under "b".
std::string walk_key(const std::vector<std::string>& sources, std::string_view input) {
  std::size_t place = sources.size();
  std::string_view rel = input;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& s = sources[i];
    // The source is itself the file; an empty rest sorts it first in its place.
    if (input == s) {
      place = i;
      rel = {};
      break;
    }
    const bool slash = !s.empty() && s.back() == '/';
    // The match must end at a slash, so source "a" takes "a/c" but not "ab/c". A source written
    // "a/" brings its slash along and needs no second one. The first source that fits wins.
    if (input.size() > s.size() + (slash ? 0 : 1) && input.compare(0, s.size(), s) == 0 &&
        (slash || input[s.size()] == '/')) {
      place = i;
      rel = input.substr(s.size() + (slash ? 0 : 1));
      break;
    }
  }
  std::string key;
  // Eight bytes, the highest first, so that comparing the bytes compares the places as numbers.
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((place >> shift) & 0xFF));
  // A zero byte sorts below every other character, so "x/y" comes before "x-1" and a folder's
  // files stay together; a plain slash would sort after the hyphen. An input under no source has
  // the place after the last one and keeps its slashes.
  for (const char c : rel) key.push_back(c == '/' && place < sources.size() ? '\0' : c);
  return key;
}

namespace {

// Returns the status so that a caller can leave with it; where several problems are listed, the
// caller prints each and returns 2 itself.
int fail(const std::string& message) {
  std::fprintf(stderr, "sonvix-batch: %s\n", display_name(message).c_str());
  return 2;
}

int join(const Settings& settings) {
  const bool joined = !settings.report.empty();
  Report report;
  std::string error;
  // The length is tested first, since a name shorter than four characters would make the
  // subtraction wrap.
  if (joined && settings.report.size() >= 4 &&
      settings.report.compare(settings.report.size() - 4, 4, ".csv") == 0) {
    return fail("--summarize writes its report as JSON Lines, not CSV: " + settings.report);
  }
  // Opened before the shards are read, so a name that cannot be written is reported before the
  // long work and not after it.
  if (joined && !report.open(settings.report, error)) return fail(error);
  // The page of the whole run, made like the report.
  const bool paged = !settings.html.empty();
  Report page_file;
  if (paged && !page_file.open(settings.html, error, true)) return fail(error);

  std::vector<ShardReport> shards;
  std::vector<FileRecord> files;
  for (const std::string& name : settings.sources) {
    ShardReport shard;
    std::vector<FileRecord> more;
    error = read_shard(name, joined, paged, shard, more);
    if (!error.empty()) return fail(error);
    shards.push_back(std::move(shard));
    for (FileRecord& f : more) files.push_back(std::move(f));
  }

  // One run: the same sources, switches and split, and each shard once.
  std::vector<std::string> problems;
  // front needs an element, so settings.sources must name at least one report.
  const ShardReport& first = shards.front();
  const OrderedJson& split = first.run["shard"];
  const std::uint64_t n = split.value("count", std::uint64_t{0});
  for (const ShardReport& s : shards) {
    for (const auto& [field, what] : kSameRun) {
      // A field absent from both compares as null with null and passes; one absent from a single
      // report counts as a difference.
      if (s.run.value(field, OrderedJson()) != first.run.value(field, OrderedJson())) {
        problems.push_back(first.name + " and " + s.name + " are not shards of one run: their " + what + " differ");
      }
    }
    const OrderedJson& other = s.run["shard"];
    if (other.value("count", std::uint64_t{0}) != n || other.value("by", "") != split.value("by", "")) {
      problems.push_back(first.name + " and " + s.name + " are not shards of one run: " + first.name + " is of " +
                         std::to_string(n) + " shards by " + split.value("by", "?") + ", " + s.name + " of " +
                         std::to_string(other.value("count", std::uint64_t{0})) + " by " + other.value("by", "?"));
    }
  }
  // Stops here because the checks below measure each shard against n, which means nothing until
  // all agree on it.
  if (!problems.empty()) {
    for (const std::string& p : problems) fail(p);
    return 2;
  }
  std::map<std::uint64_t, std::string> seen;
  for (ShardReport& s : shards) {
    s.index = s.run["shard"].value("index", std::uint64_t{0});
    // Such a shard is not entered in seen, so its true number may be reported as missing too. A
    // split without a count gives n as 0, and then each shard ends here.
    if (s.index >= n) {
      problems.push_back(s.name + " says it is shard " + std::to_string(s.index) + " of " + std::to_string(n));
      continue;
    }
    const auto [at, fresh] = seen.emplace(s.index, s.name);
    // emplace keeps the entry that was there, so at names the earlier report of the two.
    if (!fresh) {
      problems.push_back("shard " + std::to_string(s.index) + " of " + std::to_string(n) + " is reported twice: " +
                         at->second + " and " + s.name);
    }
  }
  // seen holds only numbers below n, each once, so a smaller size means that some are missing. At
  // most ten are collected by name, and the total comes from the subtraction.
  if (seen.size() < n) {
    std::vector<std::uint64_t> missing;
    for (std::uint64_t k = 0; k < n && missing.size() < 10; ++k) {
      if (!seen.count(k)) missing.push_back(k);
    }
    const std::uint64_t total = n - seen.size();
    problems.push_back(shard_list(missing, total, n) + (total == 1 ? " is" : " are") + " missing");
  }
  if (!problems.empty()) {
    for (const std::string& p : problems) fail(p);
    return 2;
  }
  // first refers to the vector's first slot, so from here on it is shard 0. split pointed into a
  // record that the sort may have moved and must not be used any more.
  std::sort(shards.begin(), shards.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

  // The walk's order, which the summary's lists of names follow.
  const std::vector<std::string> sources = first.run.value("sources", std::vector<std::string>());
  for (FileRecord& f : files) f.key = walk_key(sources, f.input);
  // Stable, so inputs with the same key, such as a file named twice, keep the order in which their
  // reports were given.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  const OrderedJson switches = first.run.value("switches", OrderedJson::object());
  SummaryFacts facts;
  facts.inventory = switches.value("inventory", false);
  facts.have_report = true;  // the shards' reports list every failure
  facts.quiet = settings.quiet;
  Tally t;
  Failures failures(20);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRecord& f = files[i];
    // The position in the sorted list stands in for the index that a single run would have given
    // the file.
    const auto index = static_cast<std::uint32_t>(i);
    ++t.outcomes[static_cast<int>(f.outcome)];
    if (f.format) ++t.formats[*f.format];
    // A refused file without a format name is counted under the empty name.
    if (f.outcome == Outcome::REFUSED) t.refused[f.format.value_or("")].add(index, f.input, Tally::kNamesKept);
    if (f.named_like_sound) t.named_like_sound.add(index, f.input, Tally::kNamesKept);
    if (!f.magic.empty()) t.not_sound[magic_kind(f.magic)].add(index, f.input, Tally::kNamesKept);
    if (is_failure(f.outcome)) {
      // A bare record that carries only outcome, reason and status from the report; the name is
      // handed over beside it.
      Record r;
      r.outcome = f.outcome;
      r.reason = f.reason;
      r.status = f.status;
      failures.add(index, failure_line(r, f.input));
    }
  }
  // The totals that the file records give only rounded, or not at all,
  // come from the shards' summaries; the walk's counts are every shard's.
  bool interrupted = false;
  int signal_status = 0;
  std::optional<std::time_t> start, end;
  double longest = 0;
  for (const ShardReport& s : shards) {
    const Json& sum = s.summary;
    t.seconds += seconds_field(sum, "seconds");
    t.bytes_read += count_field(sum, "bytes_read");
    t.bytes_written += count_field(sum, "bytes_written");
    facts.not_started += count_field(sum, "not_started");
    const std::string stopped = field(sum, "stopped").is_string() ? field(sum, "stopped").get<std::string>() : "";
    if (stopped == "output disk full") facts.disk_full = true;
    if (stopped == "interrupted") {
      interrupted = true;
      const Json& exit = field(sum, "exit_status");
      // Of several interrupted shards the highest status is kept.
      if (exit.is_number_integer()) signal_status = std::max(signal_status, exit.get<int>());
    }
    const double elapsed = seconds_field(sum, "elapsed");
    longest = std::max(longest, elapsed);
    if (const auto started = utc_time(s.run)) {
      // The start is known in whole seconds, so the length is rounded to the nearest one: 12.6
      // seconds give 13.
      const auto finished = *started + static_cast<std::time_t>(elapsed + 0.5);
      start = start ? std::min(*start, *started) : *started;
      end = end ? std::max(*end, finished) : finished;
    }
  }
  // Taken from one shard only: each walked the whole tree, so adding up four shards would count
  // each skipped link four times.
  facts.walk.links_skipped = count_field(first.summary, "links_skipped");
  facts.walk.special_skipped = count_field(first.summary, "special_skipped");
  facts.walk.in_output = count_field(first.summary, "in_output");
  // From the first shard's start to the last one's end, when they ran side
  // by side or one after another.
  facts.elapsed = start && end ? std::max(longest, static_cast<double>(*end - *start)) : longest;
  // An interrupted shard that gave no usable status is taken as stopped by SIGINT: 128 + 2.
  if (interrupted && signal_status < 128) signal_status = 130;
  // An interruption goes before failures; a full disk gives 1 even when no file record failed.
  const int status = interrupted ? signal_status : t.failures() != 0 || facts.disk_full ? 1 : 0;

  const std::string text = summary_text(t, failures, facts);
  std::fwrite(text.data(), 1, text.size(), stderr);

  const std::string summary_line = summary_record(t, facts, interrupted, status);
  std::string run_line;
  if (joined || paged) {
    // Begins as a copy of shard 0's run record, so the fields the shards share stay as they are
    // and a field that is replaced keeps its place in the order.
    OrderedJson run = first.run;
    run["version"] = SONVIX_VERSION;
    run["library_version"] = sonvix_version();
    if (start) {
      char started[32];
      std::tm utc{};
      gmtime_r(&*start, &utc);
      std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
      run["started"] = started;
    }
    run["command_line"] = settings.command_line;
    // With a null buffer getcwd allocates the text itself, so it is freed below. On failure it
    // gives null, which is written as JSON null and which free accepts.
    char* cwd = getcwd(nullptr, 0);
    run["working_directory"] = cwd ? OrderedJson(cwd) : OrderedJson(nullptr);
    std::free(cwd);
    // Not a shard: the whole run, joined from these reports.
    run["shard"] = nullptr;
    std::vector<std::string> names;
    for (const ShardReport& s : shards) names.push_back(s.name);
    run["reports"] = names;
    // Bytes that are not UTF-8, possible in the command line or the folder's name, are replaced;
    // the default handler would throw.
    run_line = run.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
  }
  int final_status = status;
  if (joined) {
    report.write_line(run_line);
    for (const FileRecord& f : files) report.write_line(f.line);
    report.write_line(summary_line);
    if (!report.close(error)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
      // A report that cannot be finished turns success into 1 but leaves a higher status alone.
      // The summary record was made before this and keeps the status of the run itself.
      if (final_status == 0) final_status = 1;
    }
  }
  if (paged) {
    Page page;
    // Numbered by position in the sorted list, as in the tally above.
    for (std::size_t i = 0; i < files.size(); ++i) page.add(static_cast<std::uint32_t>(i), files[i].fields);
    page.write(run_line, summary_line, [&](const std::string& piece) { page_file.write_line(piece); });
    if (!page_file.close(error)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
      if (final_status == 0) final_status = 1;
    }
  }
  return final_status;
}

}  // namespace

int summarize(const Settings& settings) {
  try {
    return join(settings);
  } catch (const nlohmann::json::exception& e) {
    // A field of another type than ours (a report edited by hand).
    return fail(std::string("a report of another form than sonvix-batch writes: ") + e.what());
  }
}

}  // namespace batch
