#include "common/crew.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace sonvix {

unsigned Crew::cores(unsigned limit) {
  // The affinity mask, not the machine's count: under taskset or a
  // container's limit the process may run on fewer.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  } else if (const unsigned h = std::thread::hardware_concurrency(); h != 0) {
    n = h;
  }
  return std::min(n, std::max(limit, 1u));
}

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    round_.fetch_add(1, std::memory_order_release);
  }
  go_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned Crew::idle_processors() {
  // The kernel's count of tasks that can run now, ours among them: the
  // average over a minute would still count work that has ended.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT_MAX;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return UINT_MAX;
  text[n] = '\0';
  double avg[3];
  unsigned running = 0, tasks = 0;
  if (std::sscanf(text, "%lf %lf %lf %u/%u", &avg[0], &avg[1], &avg[2], &running, &tasks) != 5) return UINT_MAX;
  const unsigned all = cores(UINT_MAX);
  const unsigned others = running > 0 ? running - 1 : 0;
  return others >= all ? 1 : all - others;
}

void Crew::start() {
  tried_ = true;
  const unsigned threads = yield_ ? std::clamp(idle_processors(), 1u, wanted_) : wanted_;
  try {
    threads_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
  } catch (const std::exception&) {
    // Fewer threads, or none: the others take their parts.
  }
}

void Crew::take_parts() {
  for (unsigned part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < parts_;) call_(job_, part);
}

void Crew::run(unsigned parts, void (*call)(void*, unsigned), void* job) {
  if (parts == 0) return;
  const unsigned want = std::min(parts, wanted_);
  if (want > 1 && !tried_) start();
  const unsigned helpers = std::min(want - 1, static_cast<unsigned>(threads_.size()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    job_ = job;
    parts_ = parts;
    next_.store(0, std::memory_order_relaxed);
    helpers_ = helpers;
    pending_ = helpers;
    if (helpers != 0) round_.fetch_add(1, std::memory_order_release);
  }
  if (helpers != 0) go_.notify_all();
  take_parts();
  if (helpers != 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }
}

void Crew::work(unsigned index) {
  std::uint64_t seen = 0;
  for (;;) {
    // Sleep until the next round: a thread that looked for it awake would
    // spend a processor's time that, measured, bought no speed.
    std::unique_lock<std::mutex> lock(mutex_);
    go_.wait(lock, [&] { return round_.load(std::memory_order_relaxed) != seen; });
    if (stop_) return;
    seen = round_.load(std::memory_order_relaxed);
    if (index > helpers_) continue;
    lock.unlock();
    take_parts();
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace sonvix
