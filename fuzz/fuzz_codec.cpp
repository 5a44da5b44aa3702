// Arbitrary PCM through adpcm_encode in arbitrary splits and back through
// adpcm_decode_block (see codec_one).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonvix_fuzz::codec_one(data, size);
  return 0;
}
