// Replays the seeds and every saved fuzz finding (fuzz/regressions/<target>/)
// through the same entry as their target, in-process and without libFuzzer.
// A property that fails aborts, and a sanitizer build catches the rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/seeds.h"
#include "../fuzz/targets.h"
#include "fixtures/harness.h"

namespace {

namespace fs = std::filesystem;

// The saved findings of one target. The folder itself must be there: a
// replay that silently found nothing would pass without testing anything.
std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> found;
  const fs::path root = fs::path(SONVIX_SOURCE_DIR) / "fuzz" / "regressions";
  EXPECT_TRUE(fs::is_regular_file(root / "README.md"))
      << root << " is missing: it holds the saved fuzz findings (see its README.md)";
  const fs::path dir = root / target;
  if (!fs::exists(dir)) return found;  // no finding saved for this target yet
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  std::sort(found.begin(), found.end());
  return found;
}

void replay(const std::string& target, const std::function<void(const fx::Bytes&)>& entry) {
  for (const auto& seed : sonvix_fuzz::seeds()) {
    if (seed.target != target) continue;
    SCOPED_TRACE("seed " + seed.name);
    entry(seed.bytes);
  }
  for (const auto& path : inputs(target)) {
    SCOPED_TRACE(path.string());
    entry(fx::read_file(path.string()));
  }
}

}  // namespace

TEST(FuzzRegressions, Run) {
  fx::TempDir d;
  replay("run", [&](const fx::Bytes& b) {
    // The library prints only through the sinks it is given, and the
    // target gives it none.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sonvix_fuzz::run_one(b.data(), b.size(), d.path());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  });
}

TEST(FuzzRegressions, Decode) {
  replay("decode", [](const fx::Bytes& b) { sonvix_fuzz::decode_one(b.data(), b.size()); });
}

TEST(FuzzRegressions, Codec) {
  replay("codec", [](const fx::Bytes& b) { sonvix_fuzz::codec_one(b.data(), b.size()); });
}
