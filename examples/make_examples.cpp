// Writes the example inputs into a folder, with a list of how to convert each.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/harness.h"

namespace {

struct Example {
  std::string name;
  std::string switches;  // for the conversion, besides -v
  fx::Bytes bytes;
};

// One second of a 440 Hz tone as unsigned 8-bit samples.
fx::Bytes tone_u8(std::size_t frames, double rate) {
  fx::Bytes b;
  for (auto s : fx::sine(frames, 440, rate, 20000)) b.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
  return b;
}

fx::Bytes tone_ulaw(std::size_t frames, double rate) {
  // Encode by searching the expansion, which keeps the example independent of
  // any encoder of our own.
  fx::Bytes out;
  for (auto s : fx::sine(frames, 440, rate, 20000)) {
    int best = 0;
    long best_err = 1L << 30;
    for (int u = 0; u < 256; ++u) {
      int v = ~u & 0xFF;
      long t = (((v & 0x0F) * 8) + 132) << ((v & 0x70) >> 4);
      long val = (v & 0x80) ? 132 - t : t - 132;
      long err = val > s ? val - s : s - val;
      if (err < best_err) best_err = err, best = u;
    }
    out.push_back(static_cast<std::uint8_t>(best));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples folder\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  std::vector<Example> examples = {
      {"tone-u8.raw", "", tone_u8(11000, 11000)},
      {"tone-s8.raw", "-s -r 8000", [] {
         fx::Bytes b = tone_u8(8000, 8000);
         for (auto& v : b) v ^= 0x80;
         return b;
       }()},
      {"tone-ulaw.raw", "-u -r 8000", tone_ulaw(8000, 8000)},
  };
  std::FILE* list = std::fopen((dir + "/examples.list").c_str(), "w");
  if (!list) {
    std::perror(dir.c_str());
    return 1;
  }
  for (const auto& e : examples) {
    fx::write_file(dir + "/" + e.name, e.bytes);
    std::fprintf(list, "%s %s\n", e.name.c_str(), e.switches.c_str());
  }
  return std::fclose(list) == 0 ? 0 : 1;
}
