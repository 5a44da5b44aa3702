// The encoder's trials, inside the codec: the layouts that adpcm_encode.cpp
// shares with the two vector forms of the trials, the generic one
// (adpcm_encode_gnu_vector.cpp) and the AVX2 one (adpcm_encode_avx2.cpp).
// Both must give the results of adpcm_step and a division for every code;
// the encoder's equality test checks each against that reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvix::trials {

constexpr std::size_t NUM_PAIRS = 7;
// The largest block adpcm_build_format makes: 2560 bytes, 2548 frames.
constexpr std::size_t MAX_FRAMES = 2560;
constexpr std::size_t LANES = 8;

// The seven trials of one channel. Their chains do not depend on each
// other, so they run side by side, one to a vector lane (the eighth lane
// repeats the first and is ignored); each trial keeps its codes, so the
// winner's are written without coding again.
struct Trials {
  std::int32_t s1[NUM_PAIRS];
  std::int32_t s2[NUM_PAIRS];
  std::int32_t delta[NUM_PAIRS];  // 16..32767
  std::int32_t c1[NUM_PAIRS];
  std::int32_t c2[NUM_PAIRS];
  std::uint32_t err[NUM_PAIRS];
  std::int16_t start_delta[NUM_PAIRS];
};

// The codes of two chains (two mono blocks, or the two channels of a
// stereo block), every lane's code in the low four bits of a byte (the rest
// is don't-care), two frames to a 32-byte group from the third frame on. A
// group's first half holds lanes 0-3, its second half lanes 4-7; each half
// is frame, then chain, then lane: the order in which the vector code
// gathers them, one store per group.
struct PairCodes {
  static constexpr std::size_t GROUPS = (MAX_FRAMES - 2 + 1) / 2;
  alignas(32) std::uint8_t bytes[GROUPS * 32];

  // The first frame's code of `lane` in `chain` within group 0; the next
  // frame's is 8 bytes on, the next group's 32.
  static std::size_t base(std::size_t chain, std::size_t lane) {
    return lane / 4 * 16 + chain * 4 + lane % 4;
  }
  static std::size_t offset(std::uint32_t frame, std::size_t chain, std::size_t lane) {
    const std::uint32_t i = frame - 2;
    return std::size_t{i / 2} * 32 + i % 2 * 8 + base(chain, lane);
  }
  std::uint8_t at(std::uint32_t frame, std::size_t chain, std::size_t lane) const {
    return static_cast<std::uint8_t>(bytes[offset(frame, chain, lane)] & 15);
  }
};

// One or two chains for the trials, over the same frames and pairs: their
// states in, their errors and codes out.
struct Pair {
  std::size_t chains;
  Trials* t[2];
  const std::int16_t* x[2];  // each chain's samples, frame by frame
  PairCodes* codes;
};

// The trials in GNU vector arithmetic, which the compiler lowers to the
// processor's baseline (two SSE2 halves a vector on x86-64).
void run_gnu_vector(const Pair& pair, std::uint32_t frames);

#if SONVIX_AVX2_PATHS
// The same in AVX2 instructions for `n` pairs (1 or 2) over the same
// frames: only where cpu_has_avx2().
void run_avx2(const Pair* pairs, std::size_t n, std::uint32_t frames);
#endif

}  // namespace sonvix::trials
