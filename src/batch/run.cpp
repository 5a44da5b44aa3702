#include "batch/run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/console.h"
#include "batch/job.h"
#include "batch/report.h"
#include "batch/summary.h"
#include "batch/walk.h"

namespace batch {

namespace {

// Set by SIGINT or SIGTERM: no new file is started.
std::atomic<int> stop_signal{0};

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
  Shared(const Settings& s, const Inputs& i, const std::vector<std::uint32_t>& o, Report& r, Console& c,
         Failures& f)
      : settings(s), inputs(i), order(o), report(r), console(c), failures(f) {}

  const Settings& settings;
  const Inputs& inputs;
  const std::vector<std::uint32_t>& order;
  Report& report;
  Console& console;
  Failures& failures;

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
  Worker worker(sh.settings, sh.inputs);
  Record r;
  const bool inventory = sh.settings.inventory;
  std::size_t k = 0;
  std::size_t block_end = 0;
  while (stop_signal.load() == 0) {
    if (k == block_end) {
      k = sh.next.fetch_add(sh.block);
      block_end = std::min(k + sh.block, sh.order.size());
    }
    if (k >= sh.order.size()) break;
    const std::uint32_t index = sh.order[k++];
    sh.current.store(index);
    worker.run(index, r);
    if (sh.report.enabled()) sh.report.write(r, sh.inputs);
    tally.add(r, inventory);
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

int run(const Settings& settings) {
  const auto start = std::chrono::steady_clock::now();
  if (struct stat st; !settings.output_dir.empty() && stat(settings.output_dir.c_str(), &st) == 0 &&
                      !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "sonvix-batch: %s is not a folder\n", settings.output_dir.c_str());
    return 2;
  }
  Report report;
  std::string error;
  if (!settings.report.empty() && !report.open(settings.report, error)) {
    std::fprintf(stderr, "sonvix-batch: %s\n", error.c_str());
    return 2;
  }

  Inputs inputs;
  Walker walker(inputs, settings.follow, settings.output_dir);
  // Opened before the walk, the report may lie inside a SOURCE: it is
  // being written, not an input.
  if (const auto id = report.file_id()) walker.skip_file(*id);
  for (const std::string& file : settings.files_from) {
    if (!walker.read_names(file, error)) {
      std::fprintf(stderr, "sonvix-batch: %s\n", error.c_str());
      return 2;
    }
  }
  for (const std::string& source : settings.sources) walker.add_source(source);
  walker.add_names();
  // Clashes are found over the whole walk, before the shard is taken, so
  // that every machine of a sharded run agrees on which input wins.
  mark_clashes(inputs);
  std::vector<std::uint32_t> order = select_shard(inputs, settings.shard_index, settings.shard_count);

  Console console(!settings.quiet && isatty(STDERR_FILENO));
  Failures failures(20);
  Shared sh(settings, inputs, order, report, console, failures);

  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(settings.jobs, order.size()));
  std::vector<Tally> tallies(threads);
  if (threads != 0) sh.block = std::clamp<std::size_t>(order.size() / (8 * std::size_t{threads}), 1, 64);
  std::vector<std::thread> pool;
  install_signal_handlers();
  {
    // The workers never take the signals: the handler runs here, and their
    // system calls are not interrupted.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    sh.running = threads;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work, std::ref(sh), std::ref(tallies[i]));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  if (!settings.quiet) {
    SummaryFacts facts;
    facts.inventory = settings.inventory;
    facts.have_report = report.enabled() && settings.report != "-";
    facts.elapsed = seconds_since(start);
    facts.not_started = order.size() - sh.done.load();
    facts.walk = walker.counts();
    const std::string text = summary_text(total, failures, facts);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  bool report_ok = report.close(error);
  if (!report_ok) std::fprintf(stderr, "sonvix-batch: %s\n", error.c_str());

  if (sig != 0) return 128 + sig;
  return total.failures() != 0 || !report_ok ? 1 : 0;
}

}  // namespace batch
