// A whole run on arbitrary input bytes. The first two bytes choose the
// switches (every combination of -s -u -v -8 -m -a, and -r with a value from
// the next two bytes); the rest is the input file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"

namespace {
std::string scratch;

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/sonvix-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  scratch = dir;
  // What the readers print is not what this target looks at.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t switches = data[0];
  const std::uint8_t extra = data[1];
  const unsigned rate = data[2] | (data[3] << 8);
  const std::string in = scratch + "/in";
  const std::string out = scratch + "/out.wav";
  write_input(in, data + 4, size - 4);
  unlink(out.c_str());

  std::vector<std::string> args{"sonvix", in, out};
  const char* letters[] = {"-s", "-u", "-v", "-8", "-m", "-a"};
  for (int i = 0; i < 6; ++i) {
    if (switches & (1 << i)) args.push_back(letters[i]);
  }
  if (switches & 0x40) args.push_back("-r" + std::to_string(rate));
  // Order matters only between -s and -u; let the data swap them.
  if ((extra & 1) && (switches & 3) == 3) std::swap(args[3], args[4]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  sonvix::run_sonvix(static_cast<int>(args.size()), argv.data());
  unlink(out.c_str());
  return 0;
}
