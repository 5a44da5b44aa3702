// Runs killed at random moments leave nothing at the output's name. Slow (a
// minute or so), so not part of the default test run; .ci/run runs it:
//   build/tests/sonvix_crash_tests
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_run.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"

using fx::Bytes;
using sonvix::OutputRoute;

namespace {

using Clock = std::chrono::steady_clock;

struct Route {
  const char* name;
  OutputRoute route;
  int kills;
} const kRoutes[] = {
    {"nameless file", OutputRoute::usual, 30},
    {"hidden name", OutputRoute::hidden, 10},
    {"nameless file copied to a hidden name", OutputRoute::copied, 10},
};

}  // namespace

TEST(Crash, KilledRunsLeaveNothingAtTheName) {
  // 200 MB of 16-bit stereo at 22050 Hz: 50 million frames, so -a ends with a
  // short block of 116 frames (blocks of 1012).
  fx::TempDir d;
  ASSERT_EQ(mkdir(d.file("out").c_str(), 0755), 0);
  Bytes want_pcm, want_adpcm;
  {
    const Bytes samples = fx::noise(200'000'000, 11);
    fx::write_file(d.file("in.wav"), fx::pcm_wav(2, 22050, 16, samples));
    want_pcm = fx::pcm_output(2, 22050, 16, samples);
    // What the program wrote before outputs were named at the end, but for
    // the fact value, which the reference takes from the encoder's own
    // reconstruction: the frames the blocks hold.
    want_adpcm = fx::adpcm_output(2, 22050, 16, samples);
  }
  const std::string out = d.file("out");
  const std::string name = d.file("out/o.wav");

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 rng(seed);
  std::cout << "seed " << seed << "\n";

  for (const Route& r : kRoutes) {
    for (bool adpcm : {false, true}) {
      const std::string what = std::string(r.name) + (adpcm ? ", -a" : ", PCM");
      const fx::ChildConversion conv{r.route, "in.wav", "out/o.wav", adpcm};

      // A whole run: the same bytes as before, and how long it takes.
      const auto start = Clock::now();
      const auto full = fx::run_conversion_in_child(conv, d.path());
      const std::chrono::duration<double> took = Clock::now() - start;
      ASSERT_EQ(full.status, 0) << what << ": " << full.err;
      EXPECT_TRUE(fx::read_file(name) == (adpcm ? want_adpcm : want_pcm)) << what;
      EXPECT_EQ(fx::folder_entries(out), std::vector<std::string>{"o.wav"}) << what;
      unlink(name.c_str());

      // SIGKILL at random moments of such a run; SIGTERM and SIGINT once each.
      std::vector<int> signals(static_cast<std::size_t>(r.kills), SIGKILL);
      signals.push_back(SIGTERM);
      signals.push_back(SIGINT);
      std::uniform_real_distribution<double> moment(0.0, took.count());
      int finished = 0;  // runs done before their signal came, which are drawn again
      for (const int sig : signals) {
        for (int attempt = 0; attempt < 5; ++attempt) {
          const double at = moment(rng);
          fx::Child child = fx::start_conversion(conv, d.path());
          std::this_thread::sleep_for(std::chrono::duration<double>(at));
          kill(child.pid, sig);
          const auto run = fx::finish(child);
          const auto left = fx::folder_entries(out);
          if (run.status == 0) {
            ++finished;
            EXPECT_EQ(left, std::vector<std::string>{"o.wav"}) << what;
            EXPECT_EQ(fx::read_file(name).size(), (adpcm ? want_adpcm : want_pcm).size()) << what;
            unlink(name.c_str());
            continue;
          }
          EXPECT_EQ(run.status, 128 + sig) << what << " at " << at << " s";
          if (fx::file_exists(name)) {
            // The signal came after the link: what stands at the name is
            // the whole file. A fallback may not have removed its hidden
            // name yet.
            ++finished;
            EXPECT_TRUE(fx::read_file(name) == (adpcm ? want_adpcm : want_pcm)) << what << " at " << at << " s";
            unlink(name.c_str());
            const auto rest = fx::folder_entries(out);
            EXPECT_LE(rest.size(), r.route == OutputRoute::usual ? 0u : 1u) << what << " at " << at << " s";
            for (const auto& n : rest) {
              EXPECT_EQ(n.rfind(".sonvix-", 0), 0u) << what << " left " << n;
              unlink((out + "/" + n).c_str());
            }
            continue;
          }
          if (r.route == OutputRoute::usual) {
            EXPECT_EQ(left, std::vector<std::string>{}) << what << " at " << at << " s";
          } else {
            // At most the hidden file, which only a kill leaves.
            EXPECT_LE(left.size(), 1u) << what << " at " << at << " s";
            for (const auto& n : left) {
              EXPECT_EQ(n.rfind(".sonvix-", 0), 0u) << what << " left " << n;
              unlink((out + "/" + n).c_str());
            }
          }
          break;
        }
      }
      std::cout << what << ": " << took.count() << " s a run, " << signals.size()
                << " signals, " << finished << " runs done before theirs\n";
    }
  }
}
