// Replays every saved fuzz finding through the same entry as its target,
// in-process and without libFuzzer: fuzz/regressions/<target>/<input>.
// A property that fails aborts, and a sanitizer build catches the rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
  const auto files = inputs(target);
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    entry(fx::read_file(path.string()));
  }
  testing::Test::RecordProperty(target + "_inputs", static_cast<int>(files.size()));
}

}  // namespace

TEST(FuzzRegressions, Run) {
  fx::TempDir d;
  replay("run", [&](const fx::Bytes& b) {
    // What the program prints is not what the replay looks at.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = sonvix_fuzz::run_one(b.data(), b.size(), d.path());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 4);
  });
}

TEST(FuzzRegressions, Decode) {
  replay("decode", [](const fx::Bytes& b) { sonvix_fuzz::decode_one(b.data(), b.size()); });
}

TEST(FuzzRegressions, Codec) {
  replay("codec", [](const fx::Bytes& b) { sonvix_fuzz::codec_one(b.data(), b.size()); });
}
