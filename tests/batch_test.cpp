// sonvix-batch over a tree of a few hundred files of every kind: what it
// converts must be what sonvix writes, what it leaves must say why, and
// reruns, the inventory, the report, the progress line, interruption and
// shards must behave.
#include <gtest/gtest.h>

#ifndef SONVIX_BATCH_BIN

TEST(Batch, NotBuilt) { GTEST_SKIP() << "sonvix-batch is not built (nlohmann-json3-dev missing)"; }

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "batch_support.h"
#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/foreign.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/small.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"
#include "page_checks.h"
#include "sonvix/sonvix.h"

using fx::Bytes;

namespace {

using namespace batch_support;

// Flip when the library keeps a header's rate above 65535 whole (it wraps
// modulo 65536 today, 96000 becoming 30464).
constexpr bool kRatesAbove65535Kept = true;
// Flip when the library counts clipped samples (sonvix_result.clipped_samples
// reads 0 until then).
constexpr bool kClippingCounted = true;

struct Snapshot {
  std::map<std::string, std::pair<Bytes, long long>> files;  // contents and mtime in ns
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::string& root) {
  Snapshot s;
  if (!fx::file_exists(root)) return s;
  for (const std::string& rel : files_below(root)) {
    struct stat st;
    stat((root + "/" + rel).c_str(), &st);
    s.files[rel] = {fx::read_file(root + "/" + rel), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return s;
}

// What sonvix does with one input and these switches: the outcome the
// batch must give it, and the output it writes.
struct Expected {
  std::string outcome;
  Bytes output;
};
Expected sonvix_alone(const std::string& input, const std::vector<std::string>& switches, bool raw,
                      const fx::TempDir& scratch) {
  const std::string out = scratch.file("out.wav");
  unlink(out.c_str());
  std::vector<std::string> args{input, out, "-v"};
  args.insert(args.end(), switches.begin(), switches.end());
  const auto r = fx::run_sonvix(args, scratch.path());
  Expected e;
  const bool raw_data = r.out.find("File type (null)") != std::string::npos;
  if (r.status == 0 && raw_data && !raw) {
    e.outcome = "not recognised";
  } else if (r.status == 0) {
    e.outcome = "converted";
    e.output = fx::read_file(out);
  } else if (r.status == 3) {
    e.outcome = raw ? "failed" : "not recognised";
  } else if (r.status == 1) {
    // A format or a variant we do not read is refused, an answer; a damaged
    // header fails.
    sonvix_info info{};
    sonvix_probe(input.c_str(), nullptr, &info, {nullptr, nullptr}, {nullptr, nullptr});
    e.outcome = info.refusal == SONVIX_REFUSAL_FOREIGN || info.refusal == SONVIX_REFUSAL_UNSUPPORTED ? "refused"
                                                                                                     : "failed";
  } else {
    e.outcome = "failed";
  }
  return e;
}

}  // namespace

// sonvix's output for `input` with `switches`, made in `scratch`.
Bytes sonvix_writes(const std::string& input, const std::vector<std::string>& switches, const fx::TempDir& scratch) {
  return sonvix_alone(input, switches, false, scratch).output;
}

// The whole tree with several sets of switches: each output is sonvix's, each
// input gets the outcome sonvix's own run implies, and nothing else is made.
// An output already there counts as done only when it is what this run
// writes. Then a second run over the same tree and folder changes nothing,
// and fails each output planted in the way.
TEST(Batch, ConvertsATreeAsSonvixDoesAndRerunsCheckWhatTheyFind) {
  Tree t;
  ASSERT_GT(t.files.size(), 250u);
  struct Config {
    std::vector<std::string> switches;
    bool raw;
  } configs[] = {{{}, false}, {{"-8", "-m", "-r", "22050"}, false}, {{"-a"}, false}, {{"-s", "-R", "8000"}, true}};
  fx::TempDir scratch;
  int n = 0;
  for (const Config& c : configs) {
    const std::string out = t.dir.file("out" + std::to_string(n++));
    // An earlier run's output of the same switches counts as done and stays.
    std::filesystem::create_directories(out + "/exists");
    const Bytes done = sonvix_writes(t.root + "/" + kExisting, c.switches, scratch);
    fx::write_file(out + "/exists/done.wav", done);
    std::vector<std::string> args{"archive", "-o", out, "--report", out + ".jsonl", "-j", "4"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    if (c.raw) args.push_back("--raw");
    const auto r = batch(args, t.dir.path());
    SCOPED_TRACE(r.err);
    // The tree holds a clash and damaged files.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Usage"), std::string::npos);

    const ReportLines lines = read_report_lines(out + ".jsonl");
    const auto& records = lines.files;
    EXPECT_EQ(records.size(), t.files.size());
    std::set<std::string> made{"exists/done.wav"};
    std::uint64_t written = 0;
    for (const std::string& rel : t.files) {
      const std::string input = "archive/" + rel;
      ASSERT_EQ(records.count(input), 1u) << input;
      const Json& j = records.at(input);
      Expected e = sonvix_alone(t.root + "/" + rel, c.switches, c.raw, scratch);
      if (rel == kClashSecond) e = {"name clash", {}};
      if (rel == kExisting) e = {"exists", {}};
      if (rel == kCompressed) {
        EXPECT_EQ(e.outcome, "refused");
      }
      if (rel == kEmpty) {
        EXPECT_EQ(e.outcome, c.raw ? "failed" : "not recognised");
      }
      EXPECT_EQ(j["outcome"], e.outcome) << input;
      // A data error never shows the program's usage text.
      EXPECT_EQ(j["messages"].get<std::string>().find("Usage"), std::string::npos) << input;
      const std::string output = name_field(j, "output");
      EXPECT_EQ(output, out + "/" + rel.substr(0, rel.rfind('.')) + ".wav") << input;
      if (e.outcome == "converted") {
        EXPECT_EQ(j["status"], 0);
        ASSERT_TRUE(fx::file_exists(output)) << output;
        EXPECT_TRUE(fx::read_file(output) == e.output) << input;
        EXPECT_EQ(j["output_bytes"], e.output.size());
        EXPECT_TRUE(j["clipped_samples"].is_number()) << input;
        written += e.output.size();
        made.insert(output.substr(out.size() + 1));
      } else if (e.outcome != "exists") {
        EXPECT_FALSE(j["reason"].get<std::string>().empty()) << input;
        EXPECT_TRUE(j["clipped_samples"].is_null()) << input;
      }
    }
    EXPECT_EQ(files_below(out), made);
    EXPECT_TRUE(fx::read_file(out + "/exists/done.wav") == done);
    // "MB written" counts what was written.
    EXPECT_EQ(lines.summary["bytes_written"], written);
    EXPECT_EQ(lines.summary["exit_status"], 1);
    EXPECT_EQ(lines.run["command_line"].back(), args.back());
    EXPECT_EQ(lines.run["sources"], Json::array({"archive"}));
    EXPECT_EQ(lines.run["working_directory"], t.dir.path());
    EXPECT_EQ(lines.run["library_version"], sonvix_version());
    EXPECT_EQ(lines.run["started"].get<std::string>().size(), 20u);

    // Samples beyond full scale, and samples made narrower, are said.
    const Json& loud = records.at("archive/" + kLoud);
    EXPECT_EQ(loud["clipped_samples"].get<std::uint64_t>() > 0, kClippingCounted) << loud.dump();
    const Json& hi = records.at("archive/" + k96k);
    int rate = kRatesAbove65535Kept ? 96000 : 30464;
    bool eight = false;
    for (std::size_t i = 0; i < c.switches.size(); ++i) {
      if ((c.switches[i] == "-r" || c.switches[i] == "-R") && i + 1 < c.switches.size()) rate = std::stoi(c.switches[i + 1]);
      if (c.switches[i] == "-8") eight = true;
    }
    EXPECT_EQ(hi["rate"], rate) << hi.dump();
    const std::string narrowed = std::string("precision reduced from 24 to ") + (eight ? "8" : "16") + " bits";
    EXPECT_EQ(std::count(hi["notes"].begin(), hi["notes"].end(), narrowed), 1) << hi.dump();

    // Failures: one line each, naming the file; refusals are answers,
    // listed by format in the summary; the summary counts them.
    EXPECT_EQ(r.err.find(": refused: "), std::string::npos);
    EXPECT_NE(r.err.find("refused, by format"), std::string::npos);
    EXPECT_NE(r.err.find("  8svx 1: archive/" + kCompressed), std::string::npos);
    EXPECT_NE(r.err.find("archive/" + kClashSecond + ": name clash: archive/" + kClashFirst), std::string::npos);
    EXPECT_NE(r.err.find("name clash 1"), std::string::npos);
    EXPECT_NE(r.err.find("exists 1"), std::string::npos);
    EXPECT_NE(r.err.find("look like sound by their names, but no reader recognises them:\n  archive/odd/empty.au"),
              std::string::npos);

    {
      // A second run: every output it finds is checked. The ones it made
      // are done; with -8, one of other switches and a cut one are put in
      // the way, and stay as they are.
      const bool plant = n == 2;
      const std::string other = out + "/disk0/0-ulaw.wav";
      const std::string cut = out + "/disk1/1-s16.wav";
      const std::string hi_out = out + "/" + k96k.substr(0, k96k.rfind('.')) + ".wav";
      if (plant) {
        fx::write_file(other, sonvix_writes(t.root + "/disk0/0-ulaw.au", {}, scratch));
        Bytes cut_bytes = fx::read_file(cut);
        cut_bytes.resize(cut_bytes.size() - 100);
        fx::write_file(cut, cut_bytes);
      }
      const Snapshot before = snapshot(out);
      const auto again = batch(args, t.dir.path());
      EXPECT_EQ(again.status, 1) << again.err;
      EXPECT_TRUE(snapshot(out) == before);
      const ReportLines second = read_report_lines(out + ".jsonl");
      ASSERT_EQ(second.files.size(), records.size());
      for (const auto& [input, j] : records) {
        const std::string was = j["outcome"];
        const Json& now = second.files.at(input);
        if (plant && input == "archive/disk0/0-ulaw.au") {
          EXPECT_EQ(now["outcome"], "failed");
          EXPECT_EQ(now["reason"], "an output with other switches stands at the name: 16 bits, this run writes 8");
        } else if (plant && input == "archive/disk1/1-s16.wav") {
          EXPECT_EQ(now["outcome"], "failed");
          EXPECT_EQ(now["reason"].get<std::string>().rfind(
                        "an output that is not a complete WAVE file stands at the name: its RIFF header gives ", 0),
                    0u)
              << now.dump();
        } else {
          EXPECT_EQ(now["outcome"], was == "converted" ? "exists" : was) << input << " " << now.dump();
        }
      }
      // The 96 kHz file's output is found to be this run's, at the rate it has.
      EXPECT_TRUE(fx::file_exists(hi_out));
      EXPECT_EQ(second.summary["bytes_written"], 0);
      EXPECT_NE(again.err.find("0.0 MB written"), std::string::npos) << again.err;
    }
  }
}

// --inventory describes every file, writes no file, and its records (JSON
// and CSV) keep the names exactly.
TEST(Batch, InventoryDescribesAndWritesNothing) {
  Tree t;
  const Snapshot before = snapshot(t.root);
  const std::string report = t.dir.file("inventory.jsonl");
  const auto r = batch({"--inventory", "archive", "-o", "out", "--report", report}, t.dir.path());
  EXPECT_EQ(r.status, 1) << r.err;  // damaged files fail; the refused one is an answer
  EXPECT_FALSE(fx::file_exists(t.dir.file("out")));
  EXPECT_TRUE(snapshot(t.root) == before);

  const auto records = read_report(report);
  EXPECT_EQ(records.size(), t.files.size());
  fx::TempDir scratch;
  for (const std::string& rel : t.files) {
    const Json& j = records.at("archive/" + rel);
    const std::string want = sonvix_alone(t.root + "/" + rel, {}, false, scratch).outcome;
    EXPECT_EQ(j["outcome"], want == "converted" ? "recognised" : want) << rel;
    EXPECT_EQ(j["input_bytes"], fx::read_file(t.root + "/" + rel).size()) << rel;
  }
  // A clash does not stop an inventory; it is noted.
  EXPECT_EQ(records.at("archive/" + kClashSecond)["notes"][0],
            "name clash: its output name is that of archive/" + kClashFirst + ", which goes first");
  // A name that is not UTF-8 is readable, and exact in hex.
  const Json& latin1 = records.at("archive/" + kLatin1);
  EXPECT_EQ(latin1["input"], "archive/names/caf\xef\xbf\xbd.au");
  EXPECT_EQ(latin1["input_hex"].get<std::string>().size(), 2 * (std::string("archive/") + kLatin1).size());
  EXPECT_FALSE(records.at("archive/" + kNewline).contains("input_hex"));

  const Json& au = records.at("archive/disk1/1-ulaw.au");
  EXPECT_EQ(au["format"], "au");
  EXPECT_EQ(au["rate"], 8000);
  EXPECT_EQ(au["channels"], 1);
  EXPECT_EQ(au["encoding"], "ulaw");
  EXPECT_EQ(au["sample_bytes"], 337);
  EXPECT_DOUBLE_EQ(au["seconds"].get<double>(), 0.042);
  const Json& trailing = records.at("archive/" + kTrailing);
  ASSERT_FALSE(trailing["notes"].empty()) << trailing.dump();
  EXPECT_EQ(trailing["notes"][0], "400 bytes after the sound data are converted as samples");

  // CSV: the same records, the names exact inside the quotes.
  const auto csv = batch({"--inventory", "archive", "--report", "inventory.csv", "-q"}, t.dir.path());
  EXPECT_EQ(csv.status, 1);
  const Bytes b = fx::read_file(t.dir.file("inventory.csv"));
  const std::string all(b.begin(), b.end());
  EXPECT_EQ(all.substr(0, all.find("\r\n")),
            "input,output,outcome,status,format,mime,pronom,magic,rate,channels,bits,encoding,input_bytes,"
            "sample_bytes,seconds,output_bytes,input_sha256,output_sha256,data_md5,clipped_samples,title,author,"
            "copyright,annotations,comments,text,lossless,output_form,reason,notes,"
            "messages,peak_dbfs,rms_dbfs,full_scale_samples,dc_offset,silence,flags");
  EXPECT_NE(all.find("\r\n\"archive/" + kNewline + "\",,recognised,"), std::string::npos);
  EXPECT_NE(all.find("\r\narchive/" + kLatin1 + ",,recognised,"), std::string::npos);
  EXPECT_NE(all.find("\r\n\"archive/names/it's \"\"quoted\"\".wav\",,recognised,"), std::string::npos);
}

// The progress line is drawn on a terminal only.
TEST(Batch, ProgressLineOnATerminalOnly) {
  if (!fx::have_tool("script")) GTEST_SKIP() << "script (util-linux) not installed";
  Tree t;
  const std::string cmd = quote(SONVIX_BATCH_BIN) + " archive -o out";
  const auto tty = fx::run_shell("script -qfc " + quote(cmd) + " /dev/null", t.dir.path());
  const std::string total = "/" + std::to_string(t.files.size()) + " ";
  EXPECT_NE(tty.out.find("\r\033[K"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(total), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" MB/s "), std::string::npos) << tty.out;

  const auto pipe = fx::run_shell(cmd + " 2>&1 | cat", t.dir.path());
  EXPECT_EQ(pipe.out.find('\r'), std::string::npos);
  EXPECT_EQ(pipe.out.find('\033'), std::string::npos);
  EXPECT_EQ(pipe.out.find(total), std::string::npos);
  EXPECT_NE(pipe.out.find("sonvix-batch: " + std::to_string(t.files.size()) + " files in "), std::string::npos);

  // -q: the failures and the totals only, on a terminal too.
  const auto quiet = fx::run_shell("script -qfc " + quote(cmd + " -q -o out2") + " /dev/null", t.dir.path());
  EXPECT_EQ(quiet.out.find('\033'), std::string::npos);
  EXPECT_NE(quiet.out.find(": name clash: "), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("sonvix-batch: " + std::to_string(t.files.size()) + " files in "), std::string::npos);
  EXPECT_EQ(quiet.out.find(": refused: "), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("formats:"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("failures"), std::string::npos) << quiet.out;
}

// Ctrl-C: the running conversions end whole, no new one starts, the summary
// comes, the status is 130; a second run converts the rest and exits 0.
TEST(Batch, InterruptThenResume) {
  fx::TempDir d;
  const int files = 3000;
  std::filesystem::create_directories(d.file("in"));
  for (int i = 0; i < files; ++i) {
    fx::AuFile au;
    au.samples = fx::noise(2000, static_cast<std::uint32_t>(i));
    d.write("in/" + std::to_string(i) + ".au", fx::au_file(au));
  }
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  const std::string err_file = d.file("err.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (chdir(d.path().c_str()) != 0 || !std::freopen(err_file.c_str(), "w", stderr)) _exit(126);
    execl(SONVIX_BATCH_BIN, SONVIX_BATCH_BIN, "-j", "2", "in", "-o", "out", "--report", "-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  // The first record says the work has begun; then Ctrl-C.
  std::string report;
  char c;
  bool signalled = false;
  while (read(out_pipe[0], &c, 1) == 1) {
    report.push_back(c);
    if (c == '\n' && !signalled) {
      kill(pid, SIGINT);
      signalled = true;
    }
  }
  close(out_pipe[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  const Bytes err_bytes = fx::read_file(err_file);
  const std::string err(err_bytes.begin(), err_bytes.end());
  EXPECT_EQ(WEXITSTATUS(ws), 130) << err;
  EXPECT_NE(err.find(" files not started"), std::string::npos) << err;

  d.write("first.jsonl", text(report));
  const auto first = read_report(d.file("first.jsonl"));
  ASSERT_GT(first.size(), 0u);
  ASSERT_LT(first.size(), static_cast<std::size_t>(files));
  // Whole outputs of the files reported, and nothing else.
  fx::TempDir scratch;
  std::set<std::string> made;
  for (const auto& [input, j] : first) {
    EXPECT_EQ(j["outcome"], "converted") << input;
    const Expected e = sonvix_alone(d.file(input), {}, false, scratch);
    EXPECT_TRUE(fx::read_file(d.file(name_field(j, "output"))) == e.output) << input;
    made.insert(name_field(j, "output").substr(4));
  }
  EXPECT_EQ(files_below(d.file("out")), made);

  const auto again = batch({"-j", "2", "in", "-o", "out", "--report", "second.jsonl"}, d.path());
  EXPECT_EQ(again.status, 0) << again.err;
  const auto second = read_report(d.file("second.jsonl"));
  ASSERT_EQ(second.size(), static_cast<std::size_t>(files));
  for (const auto& [input, j] : second) {
    EXPECT_EQ(j["outcome"], first.count(input) ? "exists" : "converted") << input;
  }
  EXPECT_EQ(files_below(d.file("out")).size(), static_cast<std::size_t>(files));
}

// The walk: sorted, links skipped unless --follow, the output folder never
// entered, --files-from names kept as paths; a stable shard hash.
TEST(Batch, WalkFilesFromAndShardHash) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("a/sub"));
  const Bytes au = au_noise(400);
  d.write("a/one.au", au);
  d.write("a/sub/two.au", au);
  d.write("elsewhere.au", au);
  symlink("../elsewhere.au", d.file("a/link.au").c_str());
  symlink("..", d.file("a/sub/loop").c_str());
  mkfifo(d.file("a/fifo").c_str(), 0600);

  // The output folder inside the source: taken on neither run.
  for (int run = 0; run < 2; ++run) {
    const auto r = batch({"a", "-o", "a/out", "--report", "r.jsonl"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rec = read_report(d.file("r.jsonl"));
    EXPECT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec.at("a/one.au")["outcome"], run == 0 ? "converted" : "exists");
    EXPECT_TRUE(fx::file_exists(d.file("a/out/sub/two.wav")));
    EXPECT_NE(r.err.find("skipped: 2 symbolic links"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 special file"), std::string::npos) << r.err;
  }
  // Folders are entered through links with --follow; a loop is reported, not walked.
  const auto f = batch({"--follow", "a", "-o", "b", "--report", "f.jsonl"}, d.path());
  EXPECT_EQ(f.status, 1) << f.err;
  const auto followed = read_report(d.file("f.jsonl"));
  EXPECT_EQ(followed.at("a/link.au")["outcome"], "converted");
  EXPECT_EQ(followed.at("a/sub/loop")["outcome"], "failed");
  EXPECT_TRUE(fx::file_exists(d.file("b/link.wav")));

  // Names from find: folders among them are passed over, paths are kept
  // below the output folder less their "..", and the order does not matter.
  using namespace std::string_literals;
  const std::string list = "a/sub/two.au\0a\0a/sub\0./a/one.au\0../"s +
                           std::filesystem::path(d.path()).filename().string() + "/elsewhere.au\0"s;
  d.write("list", Bytes(list.begin(), list.end()));
  const auto n = batch({"--files-from", "-", "-o", "c", "--report", "n.jsonl"}, d.path(), " < list");
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(read_report(d.file("n.jsonl")).size(), 3u);
  EXPECT_EQ((files_below(d.file("c"))),
            (std::set<std::string>{"a/one.wav", "a/sub/two.wav",
                                   std::filesystem::path(d.path()).filename().string() + "/elsewhere.wav"}));

  // The shard of a file is FNV-1a 64 of its path in its SOURCE, modulo N.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : std::string("sub/two.au")) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  const std::string k = std::to_string(h % 5);
  const auto s = batch({"--inventory", "a", "--shard", k + "/5", "--report", "s.jsonl"}, d.path());
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(read_report(d.file("s.jsonl")).count("a/sub/two.au"), 1u);
}

// Of inputs with one output name, the first that would be converted takes
// it: one not recognised, too short or refused takes nothing, and raw data
// takes it only with --raw. The inventory's note follows the same rule.
TEST(Batch, NameClashOnlyWithAnInputThatWouldBeConverted) {
  std::string prose;
  while (prose.size() < 400) prose += "Not a sound: a line of plain text in the archive.\n";
  const Bytes voc = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(500)), fx::voc_terminator()}));
  const Bytes compressed = fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 2, 400), fx::body_chunk(fx::noise(400))});
  struct Case {
    std::vector<std::pair<std::string, Bytes>> files;
    bool raw;
    std::string converted;  // the input that takes the name
    std::string clash;      // the input that yields it, if any
    int status;
    int inventory_status;  // a clash fails a conversion, not an inventory
  } cases[] = {
      {{{"song.txt", text(prose)}, {"song.voc", voc}}, false, "song.voc", "", 0, 0},
      // Whatever the order: a text file after the sound takes no part.
      {{{"a.au", au_noise(500)}, {"a.txt", text(prose)}}, false, "a.au", "", 0, 0},
      {{{"a.au", au_noise(500)}, {"a.zz", {}}}, false, "a.au", "", 0, 0},
      {{{"a.au", {}}, {"a.voc", voc}}, false, "a.voc", "", 0, 0},
      {{{"a.raw", fx::noise(400)}, {"a.voc", voc}}, true, "a.raw", "a.voc", 1, 0},
      {{{"a.au", au_noise(500)}, {"a.voc", voc}}, false, "a.au", "a.voc", 1, 0},
      // Refused, an answer; the next sound takes the name.
      {{{"a.8svx", compressed}, {"a.au", au_noise(500)}, {"a.voc", voc}}, false, "a.au", "a.voc", 1, 0},
      {{{"a.au", au_noise(500)}, {"a.bsvx", compressed}}, false, "a.au", "", 0, 0},
  };
  fx::TempDir d;
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = d.file(std::to_string(n++));
    std::filesystem::create_directories(dir + "/in");
    for (const auto& [name, bytes] : c.files) fx::write_file(dir + "/in/" + name, bytes);
    const std::string out = "out/" + c.converted.substr(0, c.converted.find('.')) + ".wav";
    std::vector<std::string> args{"in", "-o", "out", "--report", "r.jsonl"};
    if (c.raw) args.push_back("--raw");
    const auto r = batch(args, dir);
    SCOPED_TRACE(c.converted + " " + r.err);
    EXPECT_EQ(r.status, c.status);
    const auto rec = read_report(dir + "/r.jsonl");
    EXPECT_EQ(rec.at("in/" + c.converted)["outcome"], "converted");
    EXPECT_TRUE(fx::file_exists(dir + "/" + out));
    if (!c.clash.empty()) {
      EXPECT_EQ(rec.at("in/" + c.clash)["outcome"], "name clash");
      EXPECT_EQ(rec.at("in/" + c.clash)["reason"], "name clash: in/" + c.converted + " takes " + out);
    }

    args = {"--inventory", "in", "--report", "i.jsonl"};
    if (c.raw) args.push_back("--raw");
    EXPECT_EQ(batch(args, dir).status, c.inventory_status);
    for (const auto& [input, j] : read_report(dir + "/i.jsonl")) {
      const std::vector<std::string> notes = j["notes"];
      const std::string note = "name clash: its output name is that of in/" + c.converted + ", which goes first";
      EXPECT_EQ(std::count(notes.begin(), notes.end(), note), input == "in/" + c.clash ? 1 : 0) << input;
    }
  }
}

// An output that cannot be made fails that file alone, with the reason.
TEST(Batch, OutputThatCannotBeMadeFailsThatFile) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in/a"));
  d.write("in/a/x.au", au_noise(400));
  d.write("in/b.au", au_noise(400));
  std::filesystem::create_directories(d.file("out"));
  d.write("out/a", text("a file where a folder should be"));
  const auto r = batch({"in", "-o", "out", "--report", "r.jsonl"}, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in/a/x.au: failed: cannot create out/a/x.wav: Not a directory (status 255)\n"),
            std::string::npos)
      << r.err;
  const auto rec = read_report(d.file("r.jsonl"));
  EXPECT_EQ(rec.at("in/a/x.au")["outcome"], "failed");
  EXPECT_EQ(rec.at("in/b.au")["outcome"], "converted");
}

// Only a file at the output name counts as done, and only when it is what
// this run writes; a folder there (another input's outputs go into
// out/x.wav/) or a FIFO fails the input, and so does a file that is not that
// output.
TEST(Batch, NothingButThisRunsOutputAtTheNameIsDone) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  for (const char* name : {"in/x.au", "in/fifo.au", "in/done.au", "in/linked.au", "in/dangling.au", "in/text.au",
                           "in/empty.au", "in/stereo.au"}) {
    d.write(name, au_noise(400));
  }
  fx::AuFile two;
  two.channels = 2;
  two.samples = fx::noise(800, 5);
  d.write("in/stereo.au", fx::au_file(two));
  fx::TempDir scratch;
  const Bytes done = sonvix_writes(d.file("in/done.au"), {}, scratch);
  std::filesystem::create_directories(d.file("out/x.wav"));
  mkfifo(d.file("out/fifo.wav").c_str(), 0600);
  d.write("out/done.wav", done);
  d.write("out/text.wav", text("an earlier run's output"));
  d.write("out/empty.wav", {});
  d.write("out/stereo.wav", done);
  // A link to a file is an output kept elsewhere; one to nothing is in the way.
  std::filesystem::create_symlink("done.wav", d.file("out/linked.wav"));
  std::filesystem::create_symlink("nothing.wav", d.file("out/dangling.wav"));
  const Snapshot before = snapshot(d.file("out"));
  const auto r = batch({"in", "-o", "out", "--report", "r.jsonl"}, d.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(snapshot(d.file("out")) == before);
  const auto rec = read_report(d.file("r.jsonl"));
  const std::pair<const char*, const char*> failed[] = {
      {"in/x.au", "a folder stands at the output name"},
      {"in/fifo.au", "something other than a file stands at the output name"},
      {"in/dangling.au", "something other than a file stands at the output name"},
      {"in/text.au", "an output that is not a complete WAVE file stands at the name: not a WAVE file (23 bytes)"},
      {"in/empty.au", "an output that is not a complete WAVE file stands at the name: not a WAVE file (0 bytes)"},
      {"in/stereo.au", "an output with other switches stands at the name: 1 channel, this run writes 2"}};
  for (const auto& [input, reason] : failed) {
    EXPECT_EQ(rec.at(input)["outcome"], "failed") << input;
    EXPECT_EQ(rec.at(input)["status"], 5) << input;
    EXPECT_EQ(rec.at(input)["reason"], reason) << input;
  }
  EXPECT_EQ(rec.at("in/done.au")["outcome"], "exists");
  EXPECT_EQ(rec.at("in/done.au")["output_bytes"], done.size());
  EXPECT_EQ(rec.at("in/linked.au")["outcome"], "exists");
  EXPECT_EQ(rec.at("in/linked.au")["output_bytes"], done.size());
}

// A report written inside a SOURCE is not an input, with --raw too, and
// whether it is named or is standard output.
TEST(Batch, ReportInsideTheSourceIsNotAnInput) {
  struct Case {
    std::vector<std::string> args;
    std::string redirect;
  } cases[] = {
      {{"in", "-o", "out", "--raw", "--report", "in/r.jsonl"}, ""},
      {{"in", "-o", "out", "--raw", "--report", "-"}, " > in/r.jsonl"},
  };
  for (const Case& c : cases) {
    fx::TempDir d;
    std::filesystem::create_directories(d.file("in"));
    d.write("in/a.au", au_noise(400));
    const auto r = batch(c.args, d.path(), c.redirect);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rec = read_report(d.file("in/r.jsonl"));
    EXPECT_EQ(rec.size(), 1u) << c.redirect;
    EXPECT_EQ(rec.count("in/a.au"), 1u) << c.redirect;
    EXPECT_EQ(files_below(d.file("out")), std::set<std::string>{"a.wav"}) << c.redirect;
  }
}

// A SOURCE that cannot be opened (a socket, which root cannot open either)
// fails with the reason, and its size is unknown, not 0.
TEST(Batch, InputThatCannotBeOpened) {
  fx::TempDir d;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = d.file("sock");
  ASSERT_LT(name.size(), sizeof addr.sun_path);
  std::copy(name.begin(), name.end(), addr.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const auto r = batch({"sock", "-o", "out", "--report", "r.jsonl"}, d.path());
  close(fd);
  EXPECT_EQ(r.status, 1) << r.err;
  const Json j = read_report(d.file("r.jsonl")).at("sock");
  EXPECT_EQ(j["outcome"], "failed");
  EXPECT_EQ(j["reason"].get<std::string>().rfind("cannot be opened: ", 0), 0u) << j.dump();
  EXPECT_TRUE(j["input_bytes"].is_null()) << j.dump();
}

// Today's conventions: --help and --version succeed; usage errors say what
// is wrong in one line and exit 2, with no work done.
TEST(Batch, CommandLine) {
  fx::TempDir d;
  d.write("x.au", au_noise(400));
  const auto help = batch({"--help"}, d.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: sonvix-batch ", 0), 0u) << help.out;
  const auto version = batch({"--version"}, d.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("sonvix-batch ", 0), 0u);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"x.au"}, "-o DIR is required"},
      {{"-o", "out"}, "no SOURCE given"},
      {{"x.au", "-o", "out", "-j", "0"}, "-j takes a number"},
      {{"x.au", "-o", "out", "--shard", "8/8"}, "--shard takes K/N"},
      {{"x.au", "-o", "out", "--shard", "1"}, "--shard takes K/N"},
      {{"x.au", "-o", "out", "-r", "70000"}, "-r takes a rate"},
      {{"x.au", "-o", "out", "-v"}, "invalid option"},
      {{"x.au", "-o", "out", "--files-from", "missing"}, "cannot read missing"},
      {{"-o", "x.au", "x.au"}, "x.au is not a folder"},
      {{"x.au", "--inventory", "--manifest", "m.txt"}, "--manifest lists outputs"},
      {{"x.au", "-o", "out", "--manifest", "x.au"}, "x.au exists and is not a manifest"},
  };
  for (const Case& c : cases) {
    const auto r = batch(c.args, d.path());
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fx::file_exists(d.file("out"))) << c.says;
  }
  // Options may come after the names, and "--" ends them.
  const auto after = batch({"-o", "out", "--", "x.au"}, d.path());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_TRUE(fx::file_exists(d.file("out/x.wav")));
}

// Nothing is written outside DIR, and nothing of the user's is clobbered: a
// link inside DIR, --follow through a link into DIR, --report naming an
// input or an output. A report of ours is replaced.
TEST(Batch, NothingWrittenOutsideTheOutputFolderNorClobbered) {
  struct Case {
    const char* what;
    std::function<void(const fx::TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    std::function<void(const fx::TempDir&, const fx::RunResult&)> check;
  };
  const Bytes au = au_noise(400);
  const auto sonvix_out = [&](const fx::TempDir& d) {
    fx::TempDir scratch;
    return sonvix_writes(d.file("in/x.au"), {}, scratch);
  };
  const Case cases[] = {
      {"a linked subfolder in DIR",
       [&](const fx::TempDir& d) {
         std::filesystem::create_directories(d.file("in/sub"));
         std::filesystem::create_directories(d.file("outside"));
         std::filesystem::create_directories(d.file("out"));
         d.write("in/sub/x.au", au);
         d.write("in/y.au", au);
         std::filesystem::create_directory_symlink(d.file("outside"), d.file("out/sub"));
       },
       {"in", "-o", "out", "--report", "r.jsonl"}, 1,
       [](const fx::TempDir& d, const fx::RunResult& r) {
         EXPECT_TRUE(std::filesystem::is_empty(d.file("outside")));
         const auto rec = read_report(d.file("r.jsonl"));
         EXPECT_EQ(rec.at("in/sub/x.au")["outcome"], "failed");
         EXPECT_EQ(rec.at("in/sub/x.au")["reason"], "a link stands in the output path: out/sub");
         EXPECT_EQ(rec.at("in/y.au")["outcome"], "converted");
         EXPECT_NE(r.err.find("in/sub/x.au: failed: a link stands in the output path: out/sub (status 255)\n"),
                   std::string::npos);
       }},
      {"--follow through a link to a folder inside DIR",
       [&](const fx::TempDir& d) {
         std::filesystem::create_directories(d.file("in"));
         std::filesystem::create_directories(d.file("out/old"));
         d.write("in/x.au", au);
         d.write("out/old/earlier.wav", sonvix_out(d));
         std::filesystem::create_directory_symlink("../out/old", d.file("in/back"));
       },
       {"--follow", "in", "-o", "out", "--report", "r.jsonl"}, 0,
       [](const fx::TempDir& d, const fx::RunResult& r) {
         const auto rec = read_report(d.file("r.jsonl"));
         EXPECT_EQ(rec.size(), 1u);
         EXPECT_EQ(rec.count("in/x.au"), 1u);
         EXPECT_EQ(files_below(d.file("out")), (std::set<std::string>{"old/earlier.wav", "x.wav"}));
         EXPECT_NE(r.err.find("1 name in the output folder"), std::string::npos) << r.err;
       }},
      {"--report naming an input",
       [&](const fx::TempDir& d) {
         std::filesystem::create_directories(d.file("in"));
         d.write("in/x.au", au);
       },
       {"in", "-o", "out", "--report", "in/x.au"}, 2,
       [&](const fx::TempDir& d, const fx::RunResult& r) {
         EXPECT_TRUE(fx::read_file(d.file("in/x.au")) == au);
         EXPECT_FALSE(fx::file_exists(d.file("out")));
         EXPECT_NE(r.err.find("in/x.au exists and is not a report of sonvix-batch"), std::string::npos) << r.err;
       }},
      {"--report naming an output",
       [&](const fx::TempDir& d) {
         std::filesystem::create_directories(d.file("in"));
         std::filesystem::create_directories(d.file("out"));
         d.write("in/x.au", au);
         d.write("out/x.wav", sonvix_out(d));
       },
       {"in", "-o", "out", "--report", "out/x.wav"}, 2,
       [&](const fx::TempDir& d, const fx::RunResult&) {
         EXPECT_TRUE(fx::read_file(d.file("out/x.wav")) == sonvix_out(d));
       }},
      {"--report naming an earlier report of ours, JSON and CSV",
       [&](const fx::TempDir& d) {
         std::filesystem::create_directories(d.file("in"));
         d.write("in/x.au", au);
         EXPECT_EQ(batch({"in", "-o", "out", "--report", "r.jsonl", "-q"}, d.path()).status, 0);
         EXPECT_EQ(batch({"in", "-o", "out2", "--report", "r.csv", "-q"}, d.path()).status, 0);
         EXPECT_EQ(batch({"in", "-o", "out2", "--report", "r.csv", "-q"}, d.path()).status, 0);
       },
       {"in", "-o", "out", "--report", "r.jsonl"}, 0,
       [](const fx::TempDir& d, const fx::RunResult&) {
         EXPECT_EQ(read_report(d.file("r.jsonl")).at("in/x.au")["outcome"], "exists");
         const Bytes csv = fx::read_file(d.file("r.csv"));
         EXPECT_NE(std::string(csv.begin(), csv.end()).find("\r\nin/x.au,out2/x.wav,exists,"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir d;
    c.setup(d);
    const auto r = batch(c.args, d.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    c.check(d, r);
  }
}

// Refused and unrecognised files are answers: the status is 0, they print no
// line each, and the summary lists them, by format and apart; files named
// like sound that no reader recognises are noted. -q prints the totals
// alone. Control characters in names are escaped on the terminal and kept
// exactly in the report.
TEST(Batch, EveryFileGetsItsOwnAnswer) {
  std::string prose;
  while (prose.size() < 400) prose += "Not a sound: a line of plain text in the archive.\n";
  const Bytes compressed = fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 2, 400), fx::body_chunk(fx::noise(400))});
  const Bytes voc = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(500)), fx::voc_terminator()}));
  const std::string esc = "in/e\x1b[2Jx";
  const std::string nl = "in/new\nline";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;
    std::vector<std::string> never;
  } cases[] = {
      {"answers",
       {{"in/a.au", au_noise(500)},
        {"in/b.flac", fx::foreign_files().front().bytes},
        {"in/c.8svx", compressed},
        {"in/d.8svx", compressed},
        {"in/notes.txt", text(prose)},
        {"in/fake.wav", text(prose)}},
       {"in", "-o", "out"}, 0,
       {"refused, by format (the report gives each reason):\n  8svx 2: in/c.8svx, in/d.8svx\n",
        "1 file looks like sound by their names, but no reader recognises them:\n  in/fake.wav\n",
        "converted 1, not recognised 2, refused 3"},
       {": refused: ", "failure"}},
      {"-q: the totals alone",
       {{"in/a.au", au_noise(500)}, {"in/c.8svx", compressed}, {"in/fake.wav", text(prose)}},
       {"in", "-o", "out", "-q"}, 0,
       {"sonvix-batch: 3 files in "},
       {"\nrefused", "formats:", "look like sound", "\n\n"}},
      {"control characters",
       {{esc + ".au", au_noise(500)}, {esc + ".voc", voc}, {nl + ".au", au_noise(500)}, {nl + ".voc", voc}},
       {"in", "-o", "out"}, 1,
       {"in/e\\x1b[2Jx.voc: name clash: in/e\\x1b[2Jx.au takes out/e\\x1b[2Jx.wav\n",
        "in/new\\nline.voc: name clash: in/new\\nline.au takes out/new\\nline.wav\n"},
       {"\x1b", "new\nline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir d;
    std::filesystem::create_directories(d.file("in"));
    for (const auto& [name, bytes] : c.files) d.write(name, bytes);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--report", "r.jsonl"});
    const auto r = batch(args, d.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    for (const std::string& s : c.never) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    const auto rec = read_report(d.file("r.jsonl"));
    EXPECT_EQ(rec.size(), c.files.size());
    for (const auto& [name, bytes] : c.files) {
      ASSERT_EQ(rec.count(name), 1u) << name;
      const std::vector<std::string> notes = rec.at(name)["notes"];
      const bool named = name == "in/fake.wav";
      EXPECT_EQ(std::count(notes.begin(), notes.end(), "named like sound, but no reader recognises it"), named ? 1 : 0)
          << name;
    }
  }
}

// A full output disk stops the run as Ctrl-C does: no new file starts, the
// summary says why, the status is 1. (A small tmpfs is the disk; mounting
// needs root.)
TEST(Batch, FullDiskStopsTheRun) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  std::filesystem::create_directories(d.file("out"));
  if (fx::run_shell("mount -t tmpfs -o size=128k sonvix-test out 2>/dev/null", d.path()).status != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
  }
  for (int i = 0; i < 200; ++i) d.write("in/" + std::to_string(1000 + i) + ".au", au_noise(4000, static_cast<std::uint32_t>(i)));
  const auto r = batch({"in", "-o", "out", "-j", "2", "--report", "r.jsonl"}, d.path());
  fx::run_shell("umount out", d.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("stopped: the output disk is full; "), std::string::npos) << r.err;
  // Only the files under way when the disk filled fail.
  std::size_t lines = 0;
  for (std::size_t at = r.err.find("No space left on device (status 255)\n"); at != std::string::npos;
       at = r.err.find("No space left on device (status 255)\n", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u * 2) << r.err;  // each line, and again in the summary's list
  const ReportLines rep = read_report_lines(d.file("r.jsonl"));
  EXPECT_LT(rep.files.size(), 200u);
  EXPECT_EQ(rep.summary["stopped"], "output disk full");
}

// Past a file-size limit a write fails: the documented message, status 255
// and nothing left from sonvix; in a batch that file fails and the run goes
// on. The signal the limit sends killed both programs.
TEST(Batch, FileSizeLimitFailsTheFileNotTheProgram) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  d.write("in/big.au", au_noise(200000));
  d.write("in/small.au", au_noise(400));
  // dash counts the limit in blocks of 512 bytes: 64 KiB.
  const std::string limit = "ulimit -f 128; ";
  const auto one = fx::run_shell(limit + quote(fx::sonvix_path()) + " in/big.au big.wav", d.path());
  EXPECT_EQ(one.status, 255) << one.err;
  EXPECT_NE(one.err.find("sonvix: error writing big.wav: File too large\n"), std::string::npos) << one.err;
  EXPECT_FALSE(fx::file_exists(d.file("big.wav")));
  const auto many = fx::run_shell(limit + quote(SONVIX_BATCH_BIN) + " in -o out --report r.jsonl", d.path());
  EXPECT_EQ(many.status, 1) << many.err;
  const auto rec = read_report(d.file("r.jsonl"));
  EXPECT_EQ(rec.at("in/big.au")["outcome"], "failed");
  EXPECT_EQ(rec.at("in/big.au")["reason"], "error writing: File too large");
  EXPECT_EQ(rec.at("in/small.au")["outcome"], "converted");
  EXPECT_EQ(files_below(d.file("out")), std::set<std::string>{"small.wav"});
  EXPECT_EQ(files_below(d.path()).count("big.wav"), 0u);
}

// Worker threads that cannot start (here: a limit on memory, where each
// stack takes 8 MiB) leave the work to those that could.
TEST(Batch, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
#ifdef SONVIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a memory limit";
#endif
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  for (int i = 0; i < 80; ++i) d.write("in/" + std::to_string(i) + ".au", au_noise(400, static_cast<std::uint32_t>(i)));
  const auto r = fx::run_shell("ulimit -s 8192; ulimit -v 40000; " + quote(SONVIX_BATCH_BIN) +
                                   " -j 64 in -o out --report r.jsonl",
                               d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_report(d.file("r.jsonl")).size(), 80u);
  EXPECT_EQ(files_below(d.file("out")).size(), 80u);
}

// The page of --html over the whole tree, converted with --raw, in headless
// Chromium: every file with its outcome, format and flags, each filter and
// the search narrowing the rows as they should, each column sorting; a
// screenshot is left in the build tree. Where the records carry flags, the
// silent file, the clipped one and the text file converted as raw data are
// flagged.
TEST(Batch, HtmlPageInABrowser) {
  Tree t;
  const auto r = batch({"archive", "-o", "out", "--raw", "--report", "r.jsonl", "--html", "page.html", "-q"},
                       t.dir.path());
  EXPECT_EQ(r.status, 1) << r.err;  // the damaged files fail
  const ReportLines rep = read_report_lines(t.dir.file("r.jsonl"));
  std::vector<Json> records;
  for (const auto& [path, j] : rep.files) records.push_back(j);
  const std::vector<std::string> terms = {"disk1/", "NOTES", "names/", "nothing like this"};
  Json facts;
  std::string why;
  if (!page_checks::see_page(t.dir.file("page.html"), t.dir.file("facts.json"),
                             SONVIX_BUILD_DIR "/tests/batch-page.png", terms, facts, why)) {
    GTEST_SKIP() << why;
  }
  page_checks::check(facts, records, terms);
  EXPECT_NE(facts["summary"].dump().find("[\"files\",\"" + std::to_string(records.size()) + "\"]"),
            std::string::npos) << facts["summary"];
  EXPECT_NE(facts["run"].dump().find("page.html"), std::string::npos) << facts["run"];
  // Fields that are records (the switches, the shard, the kinds not sound)
  // are shown as words, not as a script's name for an object.
  EXPECT_EQ(facts["run"].dump().find("[object"), std::string::npos) << facts["run"];
  EXPECT_EQ(facts["summary"].dump().find("[object"), std::string::npos) << facts["summary"];

  if (!rep.files.at("archive/" + kSilent).contains("flags")) {
    std::printf("the records carry no flags: the page's flags of the silent, clipped and text files are not checked\n");
    return;
  }
  std::map<std::string, std::vector<std::string>> flags;
  for (const Json& row : facts["rows"]) flags[row["path"]] = row["flags"].get<std::vector<std::string>>();
  for (const auto& [file, flag] : {std::pair{kSilent, "silent"}, {kLoud, "clipped"}, {kText, "noise_like"}}) {
    const auto& shown = flags["archive/" + file];
    EXPECT_NE(std::find(shown.begin(), shown.end(), flag), shown.end())
        << file << " is not shown " << flag << "; its record's flags: " << rep.files.at("archive/" + file)["flags"];
  }
}

// The page is made as the report is: a file of the user's at its name is
// never replaced (a usage error before any work), an earlier page is; the
// page is never an input; it cannot be the report too.
TEST(Batch, HtmlPageIsMadeLikeTheReport) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  d.write("in/a.au", au_noise(400));
  d.write("mine.html", text("<!DOCTYPE html><p>my own page\n"));
  auto r = batch({"in", "--inventory", "--html", "mine.html"}, d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mine.html exists and is not a page of sonvix-batch"), std::string::npos) << r.err;
  EXPECT_EQ(fx::read_file(d.file("mine.html")), text("<!DOCTYPE html><p>my own page\n"));
  r = batch({"in", "--inventory", "--html", "x.jsonl", "--report", "x.jsonl"}, d.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--html and --report name the same file"), std::string::npos) << r.err;
  for (int run = 0; run < 2; ++run) {
    r = batch({"in", "--inventory", "--html", "in/page.html", "--report", "r.jsonl", "-q"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_report(d.file("r.jsonl")).size(), 1u) << "run " << run;
    const Bytes page = fx::read_file(d.file("in/page.html"));
    const std::string head(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(page.size(), 200)));
    EXPECT_EQ(head.rfind("<!DOCTYPE html><!-- sonvix-batch inventory page -->\n", 0), 0u) << head;
  }
  EXPECT_EQ(files_below(d.file("in")), (std::set<std::string>{"a.au", "page.html"}));
}

// Installed beside sonvix: the program, its manual page (which renders
// cleanly) and its completion (which offers the options).
TEST(Batch, InstalledWithManualAndCompletion) {
  fx::TempDir d;
  auto r = fx::run_shell("cmake --install '" SONVIX_BUILD_DIR "' --prefix prefix >/dev/null", d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"bin/sonvix-batch", "share/man/man1/sonvix-batch.1",
                        "share/bash-completion/completions/sonvix-batch"}) {
    EXPECT_TRUE(fx::file_exists(d.file("prefix/") + f)) << f;
  }
  EXPECT_EQ(fx::run_shell("prefix/bin/sonvix-batch --version", d.path()).status, 0);
  if (fx::have_tool("groff")) {
    r = fx::run_shell("groff -man -Tutf8 -ww prefix/share/man/man1/sonvix-batch.1", d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("FNV"), std::string::npos);
    EXPECT_EQ(r.out.find("@PROJECT_VERSION@"), std::string::npos);
  }
  if (fx::have_tool("bash")) {
    r = fx::run_shell("bash -c 'source prefix/share/bash-completion/completions/sonvix-batch; "
                      "COMP_WORDS=(sonvix-batch --r); COMP_CWORD=1; _sonvix_batch; echo \"${COMPREPLY[*]}\"; "
                      "COMP_WORDS=(sonvix-batch -o pre); COMP_CWORD=2; _sonvix_batch; echo \"${COMPREPLY[*]}\"'",
                      d.path());
    EXPECT_EQ(r.out, "--raw --report\nprefix\n");
  }
}

// SHA-256 of every file below `dirs` (relative to `dir`), by sha256sum.
std::map<std::string, std::string> sha256_of(const std::string& dirs, const std::string& dir) {
  const auto r = fx::run_shell("find " + dirs + " -type f -print0 | xargs -0 sha256sum -z", dir);
  std::map<std::string, std::string> sums;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\0', at);
    const std::string line = r.out.substr(at, end - at);
    sums[line.substr(66)] = line.substr(0, 64);
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  return sums;
}

// --checksums: each record's digests are sha256sum's and md5sum's; the
// outputs are those of a run without it. The manifest passes sha256sum -c
// in DIR, names with a line feed among them; a rerun that finds every output
// done writes the same manifest; one byte changed in one output fails it.
TEST(Batch, ChecksumsAndAManifestThatSha256sumChecks) {
  for (const char* tool : {"sha256sum", "md5sum", "xargs"}) {
    if (!fx::have_tool(tool)) GTEST_SKIP() << tool << " (coreutils, findutils) not installed";
  }
  Tree t;
  ASSERT_EQ(batch({"archive", "-o", "plain", "-q"}, t.dir.path()).status, 1);
  const std::vector<std::string> args = {"archive", "-o", "out", "--checksums", "--manifest",
                                         "out/manifest-sha256.txt", "--report", "r.jsonl", "-q"};
  ASSERT_EQ(batch(args, t.dir.path()).status, 1);
  Snapshot plain = snapshot(t.dir.file("plain"));
  Snapshot checked = snapshot(t.dir.file("out"));
  checked.files.erase("manifest-sha256.txt");
  ASSERT_EQ(plain.files.size(), checked.files.size());
  for (const auto& [rel, file] : plain.files) EXPECT_EQ(file.first, checked.files[rel].first) << rel;

  const auto sums = sha256_of("archive out", t.dir.path());
  const auto rec = read_report(t.dir.file("r.jsonl"));
  std::size_t converted = 0;
  for (const auto& [input, j] : rec) {
    EXPECT_EQ(j["input_sha256"], sums.at(input)) << input;
    if (j["outcome"] != "converted") {
      EXPECT_TRUE(j["output_sha256"].is_null() && j["data_md5"].is_null()) << input;
      continue;
    }
    ++converted;
    const std::string output = name_field(j, "output");
    EXPECT_EQ(j["output_sha256"], sums.at(output)) << input;
    // Every output of these switches is PCM with its data at byte 44.
    const auto md5 = fx::run_shell("tail -c +45 " + quote(output) + " | md5sum", t.dir.path());
    EXPECT_EQ(j["data_md5"], md5.out.substr(0, 32)) << input;
  }
  ASSERT_GT(converted, 200u);
  const auto check = fx::run_shell("sha256sum -c --quiet manifest-sha256.txt", t.dir.file("out"));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const Bytes manifest = fx::read_file(t.dir.file("out/manifest-sha256.txt"));
  EXPECT_EQ(static_cast<std::size_t>(std::count(manifest.begin(), manifest.end(), '\n')), converted);
  const std::string listed(manifest.begin(), manifest.end());
  EXPECT_NE(listed.find("  names/new\\nline.wav\n"), std::string::npos) << "the line feed in a name, escaped";

  ASSERT_EQ(batch(args, t.dir.path()).status, 1);
  EXPECT_EQ(fx::read_file(t.dir.file("out/manifest-sha256.txt")), manifest);
  for (const auto& [input, j] : read_report(t.dir.file("r.jsonl"))) {
    if (rec.at(input)["outcome"] == "converted") {
      EXPECT_EQ(j["outcome"], "exists") << input;
      EXPECT_EQ(j["output_sha256"], rec.at(input)["output_sha256"]) << input;
      EXPECT_EQ(j["data_md5"], rec.at(input)["data_md5"]) << input;
    }
  }

  const std::string changed = t.dir.file("out/disk1/1-ulaw.wav");
  Bytes b = fx::read_file(changed);
  b.back() ^= 1;
  fx::write_file(changed, b);
  const auto fails = fx::run_shell("sha256sum -c --quiet manifest-sha256.txt", t.dir.file("out"));
  EXPECT_EQ(fails.status, 1);
  EXPECT_EQ(fails.out, "disk1/1-ulaw.wav: FAILED\n");
}

// Every file of the tree gets a MIME type; every file that is not sound of
// a format we read gets libmagic's description, as `file -b` prints it, and
// the summary counts those by kind. PRONOM's identifiers where known.
TEST(Batch, EveryFileIsIdentified) {
  if (!fx::have_tool("file")) GTEST_SKIP() << "file (Debian: file) not installed";
  Tree t;
  const auto r = batch({"--inventory", "archive", "--report", "r.jsonl"}, t.dir.path());
  const ReportLines lines = read_report_lines(t.dir.file("r.jsonl"));
  const std::set<std::string> ours = {"wav", "wav-ima", "wav-gsm", "aiff", "aifc-ima4", "au", "8svx",
                                      "voc", "sph", "mod", "sndt", "sndr", "scrs"};
  std::map<std::string, int> kinds;
  ASSERT_EQ(lines.files.size(), t.files.size());
  for (const auto& [input, j] : lines.files) {
    EXPECT_TRUE(j["mime"].is_string()) << input;
    const bool sound = j["format"].is_string() && ours.count(j["format"].get<std::string>()) != 0;
    if (sound) {
      EXPECT_TRUE(j["magic"].is_null()) << input;
      continue;
    }
    ASSERT_TRUE(j["magic"].is_string()) << input;
    EXPECT_TRUE(j["pronom"].is_null()) << input;
    const auto file = fx::run_shell("file -b " + quote(input), t.dir.path());
    EXPECT_EQ(j["magic"].get<std::string>() + "\n", file.out) << input;
    ++kinds[j["magic"].get<std::string>().substr(0, j["magic"].get<std::string>().find(','))];
  }
  const std::pair<std::string, std::string> described[] = {
      {kPicture, "PNG image data, 640 x 480, 8-bit/color RGBA"}, {kZip, "Zip archive data"},
      {"disk0/3-notes.txt", "ASCII text"}, {"tools/sox-flac.flac", "FLAC audio bitstream data"}};
  for (const auto& [rel, begins] : described) {
    if (rel.rfind("tools/", 0) == 0 && !fx::have_tool("sox")) continue;
    const Json& j = lines.files.at("archive/" + rel);
    EXPECT_EQ(j["magic"].get<std::string>().rfind(begins, 0), 0u) << j["magic"];
  }
  EXPECT_EQ(lines.files.at("archive/disk1/1-ulaw.au")["pronom"], "x-fmt/139");
  EXPECT_EQ(lines.files.at("archive/disk1/1-u8.wav")["pronom"], "fmt/6");
  EXPECT_EQ(lines.files.at("archive/disk1/1-mono16.aiff")["pronom"], "fmt/414");
  EXPECT_TRUE(lines.files.at("archive/disk1/1-voc.voc")["pronom"].is_null());
  EXPECT_EQ(lines.files.at("archive/disk1/1-ulaw.au")["mime"], "audio/basic");
  EXPECT_NE(r.err.find("not sound, by libmagic's kind:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  PNG image data 1: archive/" + kPicture + "\n"), std::string::npos) << r.err;
  for (const auto& [kind, n] : kinds) EXPECT_EQ(lines.summary["not_sound"][kind], n) << kind;
}

// -t gives each output its input's modification time, and a rerun counts
// it done; --keep-extension keeps sources of one name apart. The outputs
// are sonvix's either way.
TEST(Batch, KeepTimesAndExtensions) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  const Bytes voc = fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(500)), fx::voc_terminator()}));
  d.write("in/song.au", au_noise(500));
  d.write("in/song.voc", voc);
  const timespec old[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
  for (const char* f : {"in/song.au", "in/song.voc"}) ASSERT_EQ(utimensat(AT_FDCWD, d.file(f).c_str(), old, 0), 0);
  struct Case {
    std::vector<std::string> switches;
    std::map<std::string, std::string> outputs;  // output, input
    int status;
  } cases[] = {
      {{}, {{"song.wav", "song.au"}}, 1},
      {{"--keep-extension"}, {{"song.au.wav", "song.au"}, {"song.voc.wav", "song.voc"}}, 0},
      {{"-t", "--keep-extension"}, {{"song.au.wav", "song.au"}, {"song.voc.wav", "song.voc"}}, 0},
      {{"--times"}, {{"song.wav", "song.au"}}, 1},
  };
  fx::TempDir scratch;
  for (const Case& c : cases) {
    std::filesystem::remove_all(d.file("out"));
    std::vector<std::string> args = {"in", "-o", "out", "-q", "--report", "r.jsonl"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const bool times = std::find(args.begin(), args.end(), "-t") != args.end() ||
                       std::find(args.begin(), args.end(), "--times") != args.end();
    SCOPED_TRACE(args.back());
    EXPECT_EQ(batch(args, d.path()).status, c.status);
    EXPECT_EQ(files_below(d.file("out")).size(), c.outputs.size());
    for (const auto& [out, in] : c.outputs) {
      EXPECT_EQ(fx::read_file(d.file("out/" + out)), sonvix_writes(d.file("in/" + in), {}, scratch)) << out;
      struct stat st;
      ASSERT_EQ(stat(d.file("out/" + out).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec == 1000000000 && st.st_mtim.tv_nsec == 123456789, times) << out;
    }
    EXPECT_EQ(batch(args, d.path()).status, c.status);
    for (const auto& [out, in] : c.outputs) EXPECT_EQ(read_report(d.file("r.jsonl")).at("in/" + in)["outcome"], "exists");
  }
}

// Without libmagic's database the run warns once and goes on; the sound we
// read is still named by our own table.
TEST(Batch, WithoutLibmagicsDatabaseTheRunGoesOn) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  d.write("in/a.au", au_noise(500));
  d.write("in/b.txt", text(std::string(300, 'x')));
  d.write("in/c.txt", text(std::string(300, 'y')));
  const auto r = fx::run_shell("MAGIC=/nonexistent " + quote(SONVIX_BATCH_BIN) + " in -o out --report r.jsonl -j 2",
                               d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning = "sonvix-batch: warning: libmagic cannot load its database";
  EXPECT_EQ(r.err.find(warning), 0u) << r.err;
  EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << r.err;
  const auto rec = read_report(d.file("r.jsonl"));
  EXPECT_EQ(rec.at("in/a.au")["mime"], "audio/basic");
  for (const char* f : {"in/b.txt", "in/c.txt"}) {
    EXPECT_TRUE(rec.at(f)["mime"].is_null() && rec.at(f)["magic"].is_null()) << f;
  }
}

// The measures' flags over the tree: every file made silent, every clipped
// file, every raw-converted file that is not sound and every byte-swapped
// one is flagged, and no clean tone or speech is. An inventory with
// --measure reads the same measures as the conversion takes; files not
// measured carry none of the fields.
TEST(Batch, MeasuresFlagWhatAPersonShouldLookAt) {
  Tree t;
  const auto r = batch({"--raw", "archive", "-o", "out", "--report", "converted.jsonl", "-q"}, t.dir.path());
  EXPECT_EQ(r.status, 1) << r.err;  // the damaged files
  const auto records = read_report(t.dir.file("converted.jsonl"));
  const auto starts = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
  std::map<std::string, int> found, missed;
  const auto expect = [&](const std::string& kind, const std::string& rel, bool ok, const Json& j) {
    ++(ok ? found : missed)[kind];
    EXPECT_TRUE(ok) << kind << ": " << rel << " " << j["flags"].dump() << " peak " << j["peak_dbfs"];
  };
  for (const auto& [input, j] : records) {
    const std::string rel = input.substr(std::string("archive/").size());
    if (j["outcome"] != "converted") {
      EXPECT_FALSE(j.contains("flags") || j.contains("peaks") || j.contains("peak_dbfs")) << rel;
      continue;
    }
    ASSERT_TRUE(j.contains("flags") && j.contains("peaks")) << rel;
    std::set<std::string> flags;
    for (const auto& f : j["flags"]) flags.insert(f.get<std::string>());
    const std::string name = rel.substr(rel.rfind('/') + 1);
    // An envelope per channel, 200 pairs (these files hold more than 200 frames).
    EXPECT_EQ(j["peaks"].size(), j["channels"].get<std::size_t>()) << rel;
    for (const auto& env : j["peaks"]) {
      EXPECT_EQ(env.size(), 400u) << rel;
      for (const auto& v : env) EXPECT_LE(std::abs(v.get<int>()), 127) << rel;
    }
    if (starts(rel, kLooks + "silent-") || starts(rel, kLooks + "sox-silent")) {
      expect("silent", rel, flags.count("silent") == 1, j);
    } else if (starts(rel, kLooks + "clipped-") || starts(rel, kLooks + "sox-clipped") || rel == kLoud) {
      expect("clipped", rel, flags.count("clipped") == 1, j);
    } else if (starts(name, "swapped-")) {
      expect("byte-swapped", rel, flags.count("noise_like") == 1, j);
    } else if (j["format"] == "raw") {
      // A small packed file may show as an offset or clipping rather than
      // noise; either way a person is sent to look at it.
      expect("raw, not sound", rel, flags.count("noise_like") == 1 || (std::filesystem::file_size(t.dir.file("archive/" + rel)) < 1024 && !flags.empty()), j);
    } else if (starts(rel, "disk") || starts(rel, "tools/") || starts(name, "speech")) {
      expect(starts(name, "speech") ? "speech" : "clean tone", rel, flags.empty(), j);
    }
  }
  std::string counts;
  for (const auto& [kind, n] : found) counts += kind + " " + std::to_string(n) + " of " + std::to_string(n + missed[kind]) + "; ";
  std::printf("flagged as they should be: %s\n", counts.c_str());
  EXPECT_GE(found["silent"], 4);
  EXPECT_GE(found["clipped"], 2);
  EXPECT_GE(found["byte-swapped"], 3);
  EXPECT_GE(found["raw, not sound"], 34);
  EXPECT_GE(found["clean tone"], 200);
  if (!fx::have_tool("espeak-ng") || !fx::have_tool("sox")) {
    std::printf("espeak-ng or sox is not installed: no speech in the tree\n");
  } else {
    EXPECT_EQ(found["speech"], 4);
  }

  // The inventory reads what the conversion wrote: the same measures.
  batch({"--inventory", "--measure", "--raw", "archive", "--report", "stock.jsonl", "-q"}, t.dir.path());
  const auto stock = read_report(t.dir.file("stock.jsonl"));
  for (const auto& [input, j] : records) {
    if (j["outcome"] != "converted") continue;
    const Json& k = stock.at(input);
    for (const char* field : {"peaks", "peak_dbfs", "rms_dbfs", "full_scale_samples", "dc_offset", "silence", "flags"}) {
      EXPECT_EQ(k[field], j[field]) << input << " " << field;
    }
  }
  batch({"--inventory", "archive", "--report", "plain.jsonl", "-q"}, t.dir.path());
  for (const auto& [input, j] : read_report(t.dir.file("plain.jsonl"))) EXPECT_FALSE(j.contains("flags")) << input;

  // CSV: the flags joined with ";", the levels, no envelope.
  batch({"--inventory", "--measure", "--raw", "archive/looks/readme.txt", "--report", "one.csv", "-q"}, t.dir.path());
  const Bytes b = fx::read_file(t.dir.file("one.csv"));
  const std::string csv(b.begin(), b.end());
  EXPECT_NE(csv.find(",peak_dbfs,rms_dbfs,full_scale_samples,dc_offset,silence,flags\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",dc_offset;noise_like\r\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("peaks"), std::string::npos);
}

#endif
