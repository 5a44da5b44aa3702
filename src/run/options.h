// The switches that shape the output, as the run code takes them.
#pragma once

#include <cstdint>

namespace sonvix {

struct Options {
  std::uint16_t force_8bit = 0;
  std::uint16_t force_mono = 0;
  std::uint16_t adpcm_out = 0;
};

}  // namespace sonvix
