// The crew: every part of every job runs once, whatever the counts of parts
// and threads, over many jobs in a row, and the parts of a job do run side
// by side.
#include "common/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

using sonvix::Crew;

TEST(Crew, EveryPartOnceInEveryJob) {
  for (const bool yield : {false, true})
    for (unsigned threads : {1u, 2u, 3u, 8u, 17u}) {
      Crew crew(threads, yield);
      std::vector<std::atomic<unsigned>> hits(100);
      for (unsigned job = 0; job < 3000; ++job) {
        const unsigned parts = job % 100;
        for (unsigned i = 0; i < parts; ++i) hits[i].store(0);
        crew.run(parts, [&](unsigned part) { hits[part].fetch_add(1); });
        for (unsigned i = 0; i < parts; ++i) {
          ASSERT_EQ(hits[i].load(), 1u) << threads << " threads, yield " << yield << ", job " << job;
        }
      }
    }
}

// The processors left idle: at least one, at most those the process may run
// on, or unknown.
TEST(Crew, IdleProcessorsWithinTheProcessors) {
  const unsigned idle = Crew::idle_processors();
  if (idle != UINT_MAX) {
    EXPECT_GE(idle, 1u);
    EXPECT_LE(idle, Crew::cores(UINT_MAX));
  }
}

// The job's part 0 returns only once part 1 has started, which another thread must
// run: the caller is busy with part 0.
TEST(Crew, PartsRunSideBySide) {
  Crew crew(2);
  for (int job = 0; job < 50; ++job) {
    std::atomic<bool> second{false};
    bool waited_out = false;
    crew.run(2, [&](unsigned part) {
      if (part == 1) {
        second = true;
        return;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!second && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      waited_out = !second;
    });
    ASSERT_FALSE(waited_out) << job;
  }
}
