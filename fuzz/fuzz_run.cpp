// A whole conversion through the library on arbitrary input bytes; the first
// four bytes choose the switches (see run_options), the rest is the input.
#include <unistd.h>

#include <cstdlib>

#include "targets.h"

namespace {
std::string scratch;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/sonvix-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  scratch = dir;
  // libFuzzer ends with exit(); each run removes its own files, so the
  // folder is empty by then.
  std::atexit([] { rmdir(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonvix_fuzz::run_one(data, size, scratch);
  return 0;
}
