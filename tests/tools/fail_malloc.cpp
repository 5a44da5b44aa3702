// Preloaded into the program by tests: makes every allocation of exactly
// $SONVIX_FAIL_MALLOC_SIZE bytes fail, so out-of-memory paths can be run.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  static const std::size_t fail_size = [] {
    const char* s = std::getenv("SONVIX_FAIL_MALLOC_SIZE");
    return s ? static_cast<std::size_t>(std::strtoull(s, nullptr, 10)) : 0;
  }();
  if (fail_size != 0 && size == fail_size) return nullptr;
  return __libc_malloc(size);
}
