// A whole run on arbitrary input bytes; the first four bytes choose the
// switches (see run_arguments), the rest is the input file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "targets.h"

namespace {
std::string scratch;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/sonvix-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  scratch = dir;
  // What the program prints is not what this target looks at.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonvix_fuzz::run_one(data, size, scratch);
  return 0;
}
