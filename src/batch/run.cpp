#include "batch/run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/console.h"
#include "batch/fixity.h"
#include "batch/identify.h"
#include "batch/html.h"
#include "batch/job.h"
#include "batch/report.h"
#include "batch/shard.h"
#include "batch/summary.h"
#include "batch/outdir.h"
#include "batch/walk.h"

namespace batch {

namespace {

// Set by SIGINT or SIGTERM: no new file is started.
std::atomic<int> stop_signal{0};
// Set when an output found its disk or quota full: no new file is started.
std::atomic<bool> disk_full{false};

extern "C" void on_stop_signal(int sig) { stop_signal.store(sig); }

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Reads and writes go on as if nothing happened; a second signal takes
  // the default action and ends the program at once.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int sig : {SIGINT, SIGTERM}) {
    // A signal ignored from the start (a background job of a shell without
    // job control, nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// The workers' common state.
struct Shared {
  Shared(const Settings& s, const Inputs& i, const OutputTree& t, const std::vector<std::uint32_t>& o,
         Report& r, Page* p, Console& c, Failures& f, Manifest& m)
      : settings(s), inputs(i), tree(t), order(o), report(r), page(p), console(c), failures(f), manifest(m) {}

  const Settings& settings;
  const Inputs& inputs;
  const OutputTree& tree;
  const std::vector<std::uint32_t>& order;
  Report& report;
  Page* page;  // with --html
  Console& console;
  Failures& failures;
  Manifest& manifest;
  bool magic = true;  // libmagic's database loads

  // Each worker takes runs of neighbours in walk order, so that workers
  // mostly create their outputs in different folders: creating files in one
  // folder is one at a time in the kernel.
  std::size_t block = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> current{Inputs::NONE};

  std::mutex running_lock;
  std::condition_variable finished;
  unsigned running = 0;
};

void work(Shared& sh, Tally& tally) {
  Worker worker(sh.settings, sh.inputs, sh.tree, sh.magic);
  Record r;
  const bool inventory = sh.settings.inventory;
  std::size_t k = 0;
  std::size_t block_end = 0;
  while (stop_signal.load() == 0 && !disk_full.load()) {
    if (k == block_end) {
      k = sh.next.fetch_add(sh.block);
      block_end = std::min(k + sh.block, sh.order.size());
    }
    if (k >= sh.order.size()) break;
    const std::uint32_t index = sh.order[k++];
    sh.current.store(index);
    worker.run(index, r);
    if (r.disk_full) disk_full.store(true);
    if (sh.report.enabled()) sh.report.write(r, sh.inputs);
    if (sh.manifest.enabled() && !r.fixity.output_sha256.empty()) sh.manifest.add(r.output_rel, r.fixity.output_sha256);
    if (sh.page) sh.page->add(index, json_fields(r, sh.inputs.path(index)));
    tally.add(r, sh.inputs.path(index), inventory);
    if (is_failure(r.outcome)) {
      std::string line = failure_line(r, sh.inputs.path(index));
      sh.console.line(line);
      sh.failures.add(index, std::move(line));
    }
    if (r.bytes_counted(inventory)) sh.bytes.fetch_add(r.info.file_bytes);
    sh.done.fetch_add(1);
  }
  const std::lock_guard<std::mutex> hold(sh.running_lock);
  --sh.running;
  sh.finished.notify_all();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The report's first record: what run made it.
std::string run_record(const Settings& settings) {
  nlohmann::ordered_json j;
  j["record"] = "run";
  j["program"] = "sonvix-batch";
  j["version"] = SONVIX_VERSION;
  j["library_version"] = sonvix_version();
  char started[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  j["started"] = started;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  j["host"] = host;
  j["command_line"] = settings.command_line;
  char* cwd = getcwd(nullptr, 0);
  j["working_directory"] = cwd ? nlohmann::ordered_json(cwd) : nlohmann::ordered_json(nullptr);
  std::free(cwd);
  j["sources"] = settings.sources;
  j["files_from"] = settings.files_from;
  j["output"] = settings.output_dir.empty() ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json(settings.output_dir);
  // What --summarize checks the shards of one run by.
  j["switches"] = switches_record(settings);
  j["shard"] = shard_record(settings);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int run(const Settings& settings) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  Report report;
  if (!settings.report.empty() && !report.open(settings.report, error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
    return 2;
  }
  if (settings.checksums) {
    if (const std::string problem = digests_available(); !problem.empty()) {
      std::fprintf(stderr, "sonvix-batch: %s\n", problem.c_str());
      return 2;
    }
  }
  Manifest manifest;
  if (!settings.manifest.empty() && !manifest.open(settings.manifest, error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
    return 2;
  }
  // The page is made like the report, and checked before any work is done.
  Report page_file;
  std::optional<Page> page;
  if (!settings.html.empty()) {
    if (!page_file.open(settings.html, error, true)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
      return 2;
    }
    page.emplace();
  }
  Inputs inputs;
  Walker walker(inputs, settings.follow);
  if (const auto id = manifest.replaced()) walker.skip_file(*id);
  // Opened before the walk, the report may lie inside a SOURCE: it is
  // being written, not an input; so is the earlier one it replaces. The
  // same for the page.
  for (const FileId& id : report.file_ids()) walker.skip_file(id);
  for (const FileId& id : page_file.file_ids()) walker.skip_file(id);
  for (const std::string& file : settings.files_from) {
    if (!walker.read_names(file, error)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
      return 2;
    }
  }
  // DIR exists before the walk, so that the walk knows it and keeps out of it.
  OutputTree tree;
  if (!settings.output_dir.empty() && !tree.open(settings.output_dir, !settings.inventory, error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
    return 2;
  }
  walker.set_output(settings.output_dir);
  for (const std::string& source : settings.sources) walker.add_source(source);
  walker.add_names();
  // Clashes are found over the whole walk, before the shard is taken, so
  // that every machine of a sharded run agrees on which input wins.
  mark_clashes(inputs, settings.keep_extension);
  std::vector<std::uint32_t> order = shard_inputs(inputs, settings);
  const std::string run_line = run_record(settings);
  if (report.enabled() && !report.csv()) report.write_line(run_line);

  Console console(!settings.quiet && isatty(STDERR_FILENO));
  Failures failures(20);
  Shared sh(settings, inputs, tree, order, report, page ? &*page : nullptr, console, failures, manifest);
  // Once, before the workers: without the database the files that are not
  // sound get no mime and no magic, and the run goes on.
  if (const std::string problem = magic_database_problem(); !problem.empty()) {
    std::fprintf(stderr, "sonvix-batch: warning: %s; files that are not sound get no mime or magic\n",
                 problem.c_str());
    sh.magic = false;
  }

  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(settings.jobs, order.size()));
  std::vector<Tally> tallies(threads);
  if (threads != 0) sh.block = std::clamp<std::size_t>(order.size() / (8 * std::size_t{threads}), 1, 64);
  std::vector<std::thread> pool;
  int thread_error = 0;
  install_signal_handlers();
  {
    // The workers never take the signals: the handler runs here, and their
    // system calls are not interrupted.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // A thread that cannot start (a limit on threads or on memory) leaves
    // the work to those that could.
    const std::lock_guard<std::mutex> hold(sh.running_lock);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        pool.emplace_back(work, std::ref(sh), std::ref(tallies[i]));
      } catch (const std::system_error& e) {
        thread_error = e.code().value();
        break;
      }
      ++sh.running;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  if (threads != 0 && pool.empty()) {
    std::fprintf(stderr, "sonvix-batch: cannot start a worker thread: %s\n", std::strerror(thread_error));
    return 2;
  }

  const auto draw = [&] {
    ProgressState p;
    p.done = sh.done.load();
    p.total = order.size();
    p.failures = failures.total();
    p.bytes = sh.bytes.load();
    p.elapsed = seconds_since(start);
    const std::uint32_t current = sh.current.load();
    if (current != Inputs::NONE) p.current = inputs.path(current);
    console.draw(progress_line(p, console.width()));
  };
  // One line at once, however soon the workers end: a short run on a
  // terminal still shows what it took on.
  if (console.progress()) draw();
  {
    std::unique_lock<std::mutex> hold(sh.running_lock);
    while (sh.running != 0) {
      if (console.progress()) {
        hold.unlock();
        draw();
        hold.lock();
      }
      // Ten redraws a second at most.
      sh.finished.wait_for(hold, std::chrono::milliseconds(100));
    }
  }
  for (std::thread& t : pool) t.join();
  console.finish();

  Tally total;
  for (const Tally& t : tallies) total.merge(t);
  const int sig = stop_signal.load();
  SummaryFacts facts;
  facts.inventory = settings.inventory;
  facts.have_report = report.enabled() && settings.report != "-";
  facts.quiet = settings.quiet;
  facts.disk_full = disk_full.load();
  facts.elapsed = seconds_since(start);
  facts.not_started = order.size() - sh.done.load();
  facts.walk = walker.counts();
  const std::string text = summary_text(total, failures, facts);
  std::fwrite(text.data(), 1, text.size(), stderr);

  int status = sig != 0 ? 128 + sig : total.failures() != 0 || facts.disk_full ? 1 : 0;
  const std::string summary_line = summary_record(total, facts, sig != 0, status);
  if (report.enabled() && !report.csv()) report.write_line(summary_line);
  if (!manifest.close(error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
    if (status == 0) status = 1;
  }
  if (!report.close(error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
    if (status == 0) status = 1;
  }
  if (page) {
    page->write(run_line, summary_line, [&](const std::string& piece) { page_file.write_line(piece); });
    if (!page_file.close(error)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", display_name(error).c_str());
      if (status == 0) status = 1;
    }
  }
  return status;
}

}  // namespace batch
