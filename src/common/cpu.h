// The one check of what the processor offers, for choosing a fast path at
// run time.
#pragma once

namespace sonvix {

// True when the processor and the system run AVX2 instructions.
inline bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace sonvix
