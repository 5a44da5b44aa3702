// The pass loop of a conversion that codes ADPCM, in either direction.
#pragma once

#include "adpcm/adpcm.h"
#include "formats/description.h"
#include "run/buffers.h"
#include "run/io.h"
#include "run/measure.h"
#include "run/plan.h"

namespace sonvix {

// The most threads that code the blocks of one conversion: a bound on
// what a request may ask for, above the processors of today's machines.
inline constexpr unsigned MAX_CODING_THREADS = 64;

// The coding threads for a request: 0 asks for the default, every processor
// this process may run on (up to MAX_CODING_THREADS); 1 codes in the calling
// thread. The crew starts fewer where other work keeps processors busy.
unsigned coding_threads(unsigned requested);

struct AdpcmLoop {
  const OutputPlan& plan;
  RunBuffers& bufs;
  SampleStream& stream;  // ADPCM input: its blocks; PCM input: its stored samples
  OutputSink& sink;
  unsigned threads;            // that may code blocks, the caller's included
  std::uint64_t input_bytes;   // the data the input holds, when known
  std::uint64_t* clipped;      // gets the samples clipped
  Meter* meter = nullptr;      // measures the PCM passes, in order
};

// Converts the input from its position to its end, pass by pass, as the
// loop for PCM does: the same passes, their counts, the stop at the sink's
// limit or failure and after a failed read; with -a the encoder's stream is
// ended after the loop unless the sink stopped. Once the input has shown
// more than a few dozen blocks, passes are taken in large groups whose
// blocks are coded side by side on the coding threads. Returns true when
// the input failed.
bool adpcm_passes(const AdpcmLoop& loop);

}  // namespace sonvix
