// Threads of one library call that share out the parts of a job. The crew
// belongs to the call: its threads start with the first job that can use
// more than one, and are joined when the crew goes, on every path. No
// thread outlives the call and nothing is shared between calls.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvix {

class Crew {
 public:
  // Up to `threads` threads work on a job, the caller's included. With
  // `yield`, the crew starts no more threads than there are processors
  // that other work leaves idle when it starts, and at least the caller's.
  explicit Crew(unsigned threads, bool yield = false) : wanted_(threads < 1 ? 1 : threads), yield_(yield) {}
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // The threads a job may use, the caller's included.
  unsigned size() const { return wanted_; }

  // The processors this process may run on that no other task is running
  // on now, at least 1; UINT_MAX when the system does not say.
  static unsigned idle_processors();

  // Calls job(part) once for every part from 0 to parts - 1 and returns when
  // all are done. The threads, the caller's among them, take the parts in
  // turn as each finishes its last, so parts of uneven cost even out. The
  // job must not throw. When no thread can be started, the caller runs
  // every part.
  template <typename Job>
  void run(unsigned parts, Job&& job) {
    run(parts, [](void* j, unsigned part) { (*static_cast<Job*>(j))(part); },
        static_cast<void*>(&job));
  }

  // The processors this process may run on, at most `limit`.
  static unsigned cores(unsigned limit);

 private:
  void run(unsigned parts, void (*call)(void*, unsigned), void* job);
  void start();
  void work(unsigned index);
  void take_parts();

  const unsigned wanted_;
  const bool yield_;
  bool tried_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable go_;
  std::condition_variable done_;
  // The current job; set under mutex_ before a round is announced.
  std::atomic<std::uint64_t> round_{0};
  unsigned helpers_ = 0;  // threads of the crew that take part in it
  unsigned pending_ = 0;  // of those, the ones not done yet
  bool stop_ = false;
  void (*call_)(void*, unsigned) = nullptr;
  void* job_ = nullptr;
  unsigned parts_ = 0;
  std::atomic<unsigned> next_{0};  // the next part to take
};

}  // namespace sonvix
