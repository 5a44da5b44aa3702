// adpcm_decode_block on an arbitrary fmt record and block (see decode_one).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonvix_fuzz::decode_one(data, size);
  return 0;
}
