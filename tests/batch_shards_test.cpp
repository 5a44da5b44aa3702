// sonvix-batch's shards: split by count or by bytes they do what one run
// does, and --summarize joins their reports into that run's summary, exit
// status and records, or names what keeps them from being one whole run.
#include <gtest/gtest.h>

#ifdef SONVIX_BATCH_BIN

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "batch_support.h"

namespace {

using namespace batch_support;

// The summary at the end of what a run printed, its time taken left out.
std::string summary_part(const std::string& err) {
  const std::size_t at = err.rfind("sonvix-batch: ");
  std::string s = at == std::string::npos ? err : err.substr(at);
  return std::regex_replace(s, std::regex("^(sonvix-batch: [0-9]+ files?) in [0-9.:]+( s)?"), "$1 in T");
}

// A page of --html less its run and summary records.
std::string without_records(const std::string& page) {
  const Bytes b = fx::read_file(page);
  const std::string s(b.begin(), b.end());
  EXPECT_NE(s.find("{\"run\":{"), std::string::npos) << page;
  return std::regex_replace(s, std::regex("\\{\"run\":.*?,\"outcomes\":"), "{\"outcomes\":");
}

// A summary record less the time taken.
Json without_elapsed(Json j) {
  j.erase("elapsed");
  return j;
}

}  // namespace

// Four shards by count and four by bytes over the batch tree: every input in
// one shard's report, with one run's outcome, and the outputs one run's.
// By bytes, the heaviest shard is within 1.1 times the mean. --summarize
// over each four prints one run's summary, ends with its status, and writes
// its records and its page.
TEST(BatchShards, BothSplitsEqualOneRunAndSummarizeToIt) {
  Tree t;
  // Each in a folder of its own with the same -o, so that the records name
  // the same outputs.
  for (const char* folder : {"one", "count", "bytes"}) std::filesystem::create_directories(t.dir.file(folder));
  // One worker: the page's lists of outcomes and formats in walk order.
  const auto one = batch({t.root, "-o", "out", "--report", "single.jsonl", "--html", "page.html", "-j", "1"},
                         t.dir.file("one"));
  ASSERT_EQ(one.status, 1) << one.err;
  const ReportLines single = read_report_lines(t.dir.file("one/single.jsonl"));
  ASSERT_GT(single.files.size(), 250u);
  for (const std::string by : {"count", "bytes"}) {
    const std::string top = t.dir.file(by);
    std::vector<std::string> reports;
    std::map<std::string, Json> merged;
    std::vector<double> bytes;
    for (int k = 0; k < 4; ++k) {
      reports.push_back("shard-" + std::to_string(k) + ".jsonl");
      const auto r = batch({"--shard", std::to_string(k) + "/4", "--shard-by", by, t.root, "-o", "out",
                            "--report", reports.back(), "-j", "2", "-q"},
                           top);
      EXPECT_LE(r.status, 1) << r.err;
      const ReportLines rep = read_report_lines(top + "/" + reports.back());
      EXPECT_EQ(rep.run["shard"], (Json{{"index", k}, {"count", 4}, {"by", by}}));
      EXPECT_EQ(rep.run["switches"], single.run["switches"]);
      double sum = 0;
      for (const auto& [input, j] : rep.files) {
        EXPECT_EQ(merged.count(input), 0u) << input << " in two shards";
        merged[input] = j;
        sum += static_cast<double>(std::filesystem::file_size(input));
      }
      bytes.push_back(sum);
    }
    ASSERT_EQ(merged.size(), single.files.size()) << by;
    for (const auto& [input, j] : single.files) {
      ASSERT_EQ(merged.count(input), 1u) << input;
      // Never "exists": each file was taken by one shard only.
      EXPECT_EQ(merged[input]["outcome"], j["outcome"]) << input;
    }
    const auto made = files_below(top + "/out");
    EXPECT_EQ(made, files_below(t.dir.file("one/out")));
    for (const std::string& rel : made) {
      EXPECT_TRUE(fx::read_file(top + "/out/" + rel) == fx::read_file(t.dir.file("one/out/" + rel))) << rel;
    }
    const double mean = std::accumulate(bytes.begin(), bytes.end(), 0.0) / 4;
    const double heaviest = *std::max_element(bytes.begin(), bytes.end());
    std::printf("%zu files by %s: the heaviest shard holds %.0f bytes, %.3f times the mean\n", merged.size(),
                by.c_str(), heaviest, heaviest / mean);
    if (by == "bytes") {
      EXPECT_LE(heaviest, 1.1 * mean);
    }

    std::vector<std::string> args = {"--summarize"};
    args.insert(args.end(), reports.rbegin(), reports.rend());
    args.insert(args.end(), {"--report", "joined.jsonl", "--html", "page.html"});
    const auto s = batch(args, top);
    EXPECT_EQ(s.status, one.status) << s.err;
    EXPECT_EQ(summary_part(s.err), summary_part(one.err));
    EXPECT_EQ(s.out, "");
    const ReportLines joined = read_report_lines(top + "/joined.jsonl");
    EXPECT_EQ(without_elapsed(joined.summary), without_elapsed(single.summary));
    EXPECT_EQ(joined.files, single.files);
    EXPECT_TRUE(joined.run["shard"].is_null());
    EXPECT_EQ(joined.run["sources"], single.run["sources"]);
    EXPECT_EQ(joined.run["reports"].size(), 4u);
    // The page: one run's, but for its run and summary records.
    EXPECT_EQ(without_records(top + "/page.html"), without_records(t.dir.file("one/page.html")));
  }
}

// What keeps reports from being every shard of one run is named, and the
// status is 2; so are the options that --summarize does not take.
TEST(BatchShards, SummarizeNamesWhatIsNotOneWholeRun) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("a"));
  std::filesystem::create_directories(d.file("b"));
  for (int i = 0; i < 12; ++i) d.write("a/" + std::to_string(i) + ".au", au_noise(300, static_cast<std::uint32_t>(i)));
  d.write("b/x.au", au_noise(300));
  d.write("notes.txt", text("not a report\n"));
  const auto shard = [&](const std::vector<std::string>& args, const std::string& report) {
    std::vector<std::string> all = {"--inventory", "--report", report};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = batch(all, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
  };
  for (int k = 0; k < 3; ++k) shard({"a", "--shard", std::to_string(k) + "/3"}, "r" + std::to_string(k) + ".jsonl");
  shard({"a", "--shard", "1/3", "--raw"}, "raw1.jsonl");
  shard({"a", "--shard", "1/4"}, "four1.jsonl");
  shard({"a", "b", "--shard", "1/3"}, "ab1.jsonl");
  shard({"a", "--shard", "1/3", "--shard-by", "bytes"}, "bytes1.jsonl");
  fx::run_shell("cp r1.jsonl again1.jsonl && head -n -1 r2.jsonl > cut2.jsonl", d.path());
  const auto whole = batch({"--summarize", "r0.jsonl", "r1.jsonl", "r2.jsonl", "--report", "joined.jsonl"}, d.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err.rfind("sonvix-batch: 12 files in ", 0), 0u) << whole.err;

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"r0.jsonl", "r2.jsonl"}, "shard 1 of 3 is missing"},
      {{"r0.jsonl"}, "shards 1, 2 of 3 are missing"},
      {{"r0.jsonl", "r1.jsonl", "again1.jsonl", "r2.jsonl"}, "shard 1 of 3 is reported twice: r1.jsonl and again1.jsonl"},
      {{"r0.jsonl", "raw1.jsonl", "r2.jsonl"}, "r0.jsonl and raw1.jsonl are not shards of one run: their switches differ"},
      {{"r0.jsonl", "ab1.jsonl", "r2.jsonl"}, "their SOURCEs differ"},
      {{"r0.jsonl", "four1.jsonl", "r2.jsonl"}, "r0.jsonl is of 3 shards by count, four1.jsonl of 4 by count"},
      {{"r0.jsonl", "bytes1.jsonl", "r2.jsonl"}, "bytes1.jsonl of 3 by bytes"},
      {{"r0.jsonl", "r1.jsonl", "cut2.jsonl"}, "cut2.jsonl has no summary record"},
      {{"r0.jsonl", "notes.txt"}, "notes.txt is not a JSON Lines report of sonvix-batch"},
      {{"r0.jsonl", "missing.jsonl"}, "cannot read missing.jsonl"},
      {{"joined.jsonl"}, "joined.jsonl joins the reports of shards"},
      {{"r0.jsonl", "r1.jsonl", "r2.jsonl", "--report", "joined.csv"}, "not CSV"},
      {{"r0.jsonl", "-o", "out"}, "--summarize takes reports: -o does not apply"},
      {{"r0.jsonl", "-8"}, "--summarize takes reports: a conversion switch does not apply"},
      {{"r0.jsonl", "--shard", "0/3"}, "--shard does not apply"},
      {{}, "no REPORT given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--summarize"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = batch(args, d.path());
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fx::file_exists(d.file("joined.csv")));
  }
}

// --shard slurm reads the array task's place and the array's size; outside
// an array task it is a usage error.
TEST(BatchShards, SlurmArrayTaskGivesTheShard) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("a"));
  for (int i = 0; i < 12; ++i) d.write("a/" + std::to_string(i) + ".au", au_noise(300, static_cast<std::uint32_t>(i)));
  ASSERT_EQ(batch({"--inventory", "a", "--shard", "2/3", "--report", "by-hand.jsonl"}, d.path()).status, 0);
  const auto by_hand = read_report(d.file("by-hand.jsonl"));
  const auto task = fx::run_shell("env -u SLURM_ARRAY_TASK_COUNT SLURM_ARRAY_TASK_ID=7 SLURM_ARRAY_TASK_MIN=5 "
                                  "SLURM_ARRAY_TASK_MAX=7 " +
                                      quote(SONVIX_BATCH_BIN) + " --inventory a --shard slurm --report task.jsonl",
                                  d.path());
  ASSERT_EQ(task.status, 0) << task.err;
  const ReportLines rep = read_report_lines(d.file("task.jsonl"));
  EXPECT_EQ(rep.run["shard"], (Json{{"index", 2}, {"count", 3}, {"by", "count"}}));
  EXPECT_EQ(rep.files.size(), by_hand.size());
  for (const auto& [input, j] : by_hand) EXPECT_EQ(rep.files.count(input), 1u) << input;

  const auto outside =
      fx::run_shell("env -u SLURM_ARRAY_TASK_ID " + quote(SONVIX_BATCH_BIN) + " --inventory a --shard slurm", d.path());
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("--shard slurm: not run as a Slurm array task"), std::string::npos) << outside.err;
}

#endif
