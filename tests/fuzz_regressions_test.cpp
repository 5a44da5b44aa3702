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

std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> found;
  const fs::path dir = fs::path(SONVIX_SOURCE_DIR) / "fuzz" / "regressions" / target;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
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
    // What the program prints is not what the replay looks at.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sonvix_fuzz::run_one(b.data(), b.size(), d.path());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  });
}

TEST(FuzzRegressions, Decode) {
  replay("decode", [](const fx::Bytes& b) { sonvix_fuzz::decode_one(b.data(), b.size()); });
}

TEST(FuzzRegressions, Codec) {
  replay("codec", [](const fx::Bytes& b) { sonvix_fuzz::codec_one(b.data(), b.size()); });
}
