// Writes the page of --html for N made-up files, each with the fields and
// the waveform of a measured record, so that bench/page_load.sh can time
// a page of an archive far larger than any test tree:
// sonvix_page_bench N CHANNELS PAGE
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "batch/html.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sonvix_page_bench N CHANNELS PAGE\n");
    return 2;
  }
  const long n = std::atol(argv[1]);
  const int channels = std::atoi(argv[2]);
  std::mt19937 random(1);
  const char* formats[] = {"wav", "aiff", "au", "voc", "8svx", "raw"};
  const char* outcomes[] = {"converted", "converted", "converted", "converted", "exists", "not recognised",
                            "refused", "failed"};
  const char* flags[] = {"silent", "clipped", "dc_offset", "noise_like"};
  batch::Page page;
  for (long i = 0; i < n; ++i) {
    char path[96];
    std::snprintf(path, sizeof path, "archive/disk%ld/session-%04ld/take-%06ld.%s", i / 20000, i / 40, i,
                  formats[i % 6]);
    nlohmann::ordered_json r;
    r["record"] = "file";
    r["input"] = path;
    r["outcome"] = outcomes[random() % 8];
    r["format"] = formats[i % 6];
    r["seconds"] = std::round(std::uniform_real_distribution<>(0.2, 600)(random) * 1000) / 1000;
    r["rate"] = 8000 * (1 + i % 6);
    r["channels"] = channels;
    r["peak_dbfs"] = -std::uniform_real_distribution<>(0, 30)(random);
    r["rms_dbfs"] = -std::uniform_real_distribution<>(10, 50)(random);
    r["clipped_samples"] = i % 50 == 0 ? 1200 : 0;
    r["dc_offset"] = std::uniform_real_distribution<>(-0.01, 0.01)(random);
    r["silence"] = std::uniform_real_distribution<>(0, 0.2)(random);
    r["flags"] = nlohmann::ordered_json::array();
    if (i % 20 == 0) r["flags"].push_back(flags[(i / 20) % 4]);
    auto& peaks = r["peaks"] = nlohmann::ordered_json::array();
    for (int c = 0; c < channels; ++c) {
      nlohmann::ordered_json ch = nlohmann::ordered_json::array();
      for (int k = 0; k < 200; ++k) {
        const int a = static_cast<int>(random() % 128);
        ch.push_back(-a);
        ch.push_back(static_cast<int>(random() % 128));
      }
      peaks.push_back(ch);
    }
    page.add(static_cast<std::uint32_t>(i), r);
  }
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f) {
    std::perror(argv[3]);
    return 1;
  }
  page.write(R"({"record":"run","program":"sonvix-batch","command_line":["sonvix_page_bench"]})",
             "{\"record\":\"summary\",\"files\":" + std::to_string(n) + "}",
             [&](const std::string& piece) { std::fwrite(piece.data(), 1, piece.size(), f); });
  return std::fclose(f) == 0 ? 0 : 1;
}
