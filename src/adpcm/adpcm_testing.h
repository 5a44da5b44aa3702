// What the codec's tests reach beyond the interface the run uses: the
// encoder's seams, given through AdpcmEncoderState::seams.
#pragma once

#include <cstdint>
#include <vector>

#include "adpcm/adpcm.h"

namespace sonvix {

struct AdpcmEncoderSeams {
  // Runs the generic vector trials even where the processor has AVX2, so
  // both can be checked on one machine.
  bool generic_trials = false;
  // When set, the samples each written block decodes to are appended here,
  // frame by frame, as the encoder reconstructed them.
  std::vector<std::int16_t>* reconstructed = nullptr;
};

}  // namespace sonvix
