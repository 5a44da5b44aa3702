// Measures of a sound taken as its samples pass: the envelope, the levels,
// clipping, silence and how noise-like it is, and the flags drawn from them.
// One meter belongs to one call (a conversion) or one caller (sonvix_meter).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sonvix/sonvix.h"

namespace sonvix {

// The flag rules' thresholds; docs/batch.md gives the calibration behind them.
// Silent: the peak is at most this many steps of the samples' precision, or
// at most SILENT_LEVEL of full scale (-60 dBFS), whichever is more; mu-law's
// smallest codes are 8 steps of 16 bits.
inline constexpr int SILENT_STEPS = 2;
inline constexpr double SILENT_LEVEL = 1.0 / 1024;
// Clipped: runs of at least CLIP_RUN samples at full scale of one sign in a
// channel, with at most CLIP_GAP others between two of them, make at least
// this share of the samples. A clean tone at full scale touches it one
// sample at a time; clipping followed by a filter (sox's gain) leaves every
// other sample there. A square wave at full scale cannot be told from a
// clipped one.
inline constexpr unsigned CLIP_RUN = 3;
inline constexpr unsigned CLIP_GAP = 1;
inline constexpr double CLIPPED_SHARE = 0.001;
// DC offset: the mean beyond this fraction of full scale (-26 dBFS); a tone
// of a few cycles averages up to about 0.03.
inline constexpr double DC_OFFSET_LIMIT = 0.05;
// Noise-like: the median flatness of the windows analysed at least this.
inline constexpr double NOISE_FLATNESS = 0.25;
// Noise-like, byte-swapped 16-bit samples: in at least this share of the
// windows the low bytes move less than half as much as the high bytes from
// sample to sample. In sound the low byte is the restless one; swapped, the
// old high byte sits there and moves slowly, which flatness alone misses in
// a quiet tone whose swapped form wraps around full scale in regular steps.
inline constexpr double SWAPPED_SHARE = 0.5;
// Noise-like, text: at least this share of 8-bit samples are the bytes of
// printable text, read as unsigned or as signed samples.
inline constexpr double TEXT_SHARE = 0.99;

// The analysis windows: frames in one, and how many a file of known length
// gets, spread evenly but at least WINDOW_GAP frames from one start to the
// next (a short file's conversion would otherwise spend more on them than
// on its samples); of unknown length, one every WINDOW_EVERY frames.
inline constexpr std::size_t WINDOW = 256;
inline constexpr std::uint64_t WINDOWS_PER_FILE = 48;
inline constexpr std::uint64_t WINDOW_GAP = 4 * WINDOW;
inline constexpr std::uint64_t WINDOW_EVERY = 64 * WINDOW;

class Meter {
 public:
  // Frames of `channels` channels at `bits` (8 or 16) of precision,
  // `frames` of them expected (0: not known).
  // Throws std::bad_alloc only beyond SONVIX_MEASURE_CHANNELS channels.
  Meter(unsigned channels, unsigned bits, std::uint64_t frames);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  // The same, or null without memory (nothing in the library throws).
  static std::unique_ptr<Meter> make(unsigned channels, unsigned bits, std::uint64_t frames) noexcept;
  // Interleaved 16-bit frames; 8-bit samples scaled by 256.
  void add_s16(const std::int16_t* v, std::size_t frames);
  // A pass of output PCM: 8-bit unsigned or 16-bit little-endian samples,
  // or with -k those of wide_pcm's form.
  void add_pcm(const std::uint8_t* pcm, std::size_t bytes);
  // -k: the output's samples are `bytes` wide (3, 4 or 8), integers or
  // floats, little-endian; they are measured at 16 bits, as a handle's
  // sonvix_read_s16 gives them.
  void wide_pcm(unsigned bytes, bool is_float) {
    wide_bytes_ = bytes;
    wide_float_ = is_float;
  }
  void get(sonvix_measures& out) const;

 private:
  struct Span {
    std::int16_t min = INT16_MAX;
    std::int16_t max = INT16_MIN;
  };
  // Each takes the frames that follow the frames_ measured so far.
  // Whether any sample is at full scale.
  bool envelope_and_levels(const std::int16_t* v, std::size_t frames);
  void runs(const std::int16_t* v, std::size_t samples);
  void text(const std::int16_t* v, std::size_t samples);
  std::int16_t wide_value(const std::uint8_t* q, std::size_t size) const;
  void windows(const std::int16_t* v, std::size_t frames);
  void analyse();
  void halve_bins();
  std::uint64_t bin_end(std::size_t bin) const;

  unsigned channels_;
  unsigned bits_;
  unsigned wide_bytes_ = 0;  // -k: samples of more than 2 bytes, or float
  bool wide_float_ = false;
  std::uint64_t expected_;  // 0: spans grow as frames come
  std::int16_t step_;       // one step of the precision
  std::int16_t top_;        // the highest value at full scale

  std::uint64_t frames_ = 0;
  std::int64_t sum_ = 0;
  std::uint64_t squares_ = 0;  // 2^30 a sample: room for 2^34 samples
  std::uint64_t silent_ = 0;
  std::uint64_t clipped_ = 0;
  std::uint64_t text_unsigned_ = 0;  // 8-bit samples that are bytes of text
  std::uint64_t text_signed_ = 0;
  std::int16_t lowest_ = INT16_MAX;
  std::int16_t highest_ = INT16_MIN;
  // Per channel: the run at full scale so far, inline for the channels an
  // envelope holds and on the heap only beyond them, so that a conversion's
  // meter (on its stack) allocates nothing.
  struct Run {
    std::uint32_t length = 0;  // samples at full scale of `sign` in it
    std::int8_t sign = 0;
    std::uint8_t gap = CLIP_GAP + 1;  // samples since the last at full scale, up to CLIP_GAP + 1
  };
  std::array<Run, SONVIX_MEASURE_CHANNELS> runs_near_{};
  std::vector<Run> runs_far_;
  Run* runs_;

  // Envelope bins of the first channels: with an expected count the spans
  // themselves; without, up to 2 * SPANS bins of bin_frames_ frames.
  std::size_t env_channels_;
  std::size_t bins_;
  std::uint64_t bin_frames_ = 1;
  std::size_t bin_ = 0;  // the one the next frame goes to
  std::array<Span, 2 * SONVIX_MEASURE_SPANS * SONVIX_MEASURE_CHANNELS> bins_data_{};  // [bin][channel]

  // The window being filled (the channels' mean), where it starts, and the
  // flatness of those analysed.
  std::array<float, WINDOW> window_{};
  std::array<std::int16_t, WINDOW> first_{};  // the first channel's samples of it
  std::uint64_t swapped_ = 0;  // windows whose bytes look swapped
  std::uint64_t window_at_ = 0;
  std::uint64_t window_stride_;
  std::size_t window_have_ = 0;
  // The windows' flatness, counted in steps of 1/FLATNESS_STEPS: the median
  // from a record that neither grows nor allocates while the samples pass.
  static constexpr std::size_t FLATNESS_STEPS = 200;
  std::array<std::uint32_t, FLATNESS_STEPS + 1> flatness_{};
  std::uint64_t windows_ = 0;
};

}  // namespace sonvix
