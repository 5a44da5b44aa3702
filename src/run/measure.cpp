#include "run/measure.h"

#include "run/convert.h"

#include "run/measure_lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace sonvix {

namespace {

constexpr std::size_t SPANS = SONVIX_MEASURE_SPANS;
// Without an expected count, bins of equal frames double in length when
// they run out; the spans are then one or two bins each.
constexpr std::size_t GROWING_BINS = 2 * SPANS;
// Samples a pass of output PCM is taken in.
constexpr std::size_t CHUNK = 4096;

// A sample's magnitude scaled to -127..127, away from zero.
std::int8_t scaled(std::int16_t x) {
  const std::int32_t m = x < 0 ? -std::int32_t{x} : x;
  const std::int32_t q = (m * 127 + 32767) / 32768;
  return static_cast<std::int8_t>(x < 0 ? -q : q);
}

double dbfs(double fraction) { return fraction > 0 ? 20 * std::log10(fraction) : -INFINITY; }

// cos(2 pi k / WINDOW) for a whole turn, built by the compiler: a table
// every meter reads, so none carries its own (a meter is made per call).
constexpr double turn_cos(std::size_t k) {
  // Reduced to the first eighth of a turn, where the series converges fast.
  const double pi = 3.14159265358979323846;
  const std::size_t q = k % WINDOW;
  double sign = 1;
  std::size_t r = q;
  if (r > WINDOW / 2) r = WINDOW - r;      // cos is even about pi
  if (r > WINDOW / 4) r = WINDOW / 2 - r, sign = -1;  // cos(pi - x) = -cos x
  const bool as_sin = r > WINDOW / 8;      // cos x = sin(pi/2 - x)
  const double x = 2 * pi * static_cast<double>(as_sin ? WINDOW / 4 - r : r) / WINDOW;
  double term = as_sin ? x : 1, sum = term;
  for (int n = as_sin ? 1 : 0; n < 30; n += 2) {
    term *= -x * x / ((n + 1.0) * (n + 2.0));
    sum += term;
  }
  return sign * sum;
}
constexpr std::array<float, WINDOW> make_cos() {
  std::array<float, WINDOW> t{};
  for (std::size_t k = 0; k < WINDOW; ++k) t[k] = static_cast<float>(turn_cos(k));
  return t;
}
constexpr std::array<float, WINDOW> kCos = make_cos();
// sin(2 pi k / WINDOW) is a quarter turn behind.
float turn_sin(std::size_t k) { return kCos[(k + 3 * WINDOW / 4) % WINDOW]; }
float hann(std::size_t k) { return 0.5f - 0.5f * kCos[k]; }

// Bytes of printable text, with tab, line feed and carriage return.
bool text_byte(unsigned b) { return (b >= 32 && b <= 126) || b == 9 || b == 10 || b == 13; }

}  // namespace

Meter::Meter(unsigned channels, unsigned bits, std::uint64_t frames)
    : channels_(std::max(1u, channels)),
      bits_(bits == 8 ? 8 : 16),
      expected_(frames),
      step_(static_cast<std::int16_t>(bits == 8 ? 256 : 1)),
      top_(static_cast<std::int16_t>(32768 - step_)),
      runs_far_(channels_ > SONVIX_MEASURE_CHANNELS ? channels_ : 0),
      runs_(channels_ > SONVIX_MEASURE_CHANNELS ? runs_far_.data() : runs_near_.data()),
      env_channels_(std::min<std::size_t>(channels_, SONVIX_MEASURE_CHANNELS)),
      bins_(frames != 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(frames, SPANS)) : GROWING_BINS),
      window_stride_(frames != 0 ? std::max<std::uint64_t>(WINDOW_GAP, frames / WINDOWS_PER_FILE) : WINDOW_EVERY) {
}

std::unique_ptr<Meter> Meter::make(unsigned channels, unsigned bits, std::uint64_t frames) noexcept {
  try {
    return std::make_unique<Meter>(channels, bits, frames);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Meter::text(const std::int16_t* v, std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i) {
    const int s8 = v[i] >> 8;
    text_unsigned_ += text_byte(static_cast<unsigned>(s8 + 128));
    text_signed_ += text_byte(static_cast<unsigned>(s8) & 0xFF);
  }
}

void Meter::runs(const std::int16_t* v, std::size_t samples) {
  std::size_t c = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::int16_t x = v[i];
    const std::int8_t sign = x == INT16_MIN ? -1 : x >= top_ ? 1 : 0;
    if (sign == 0) {
      if (runs_[c].gap <= CLIP_GAP) ++runs_[c].gap;
    } else {
      Run& run = runs_[c];
      if (sign != run.sign || run.gap > CLIP_GAP) run = {0, sign, 0};
      run.gap = 0;
      const std::uint32_t r = ++run.length;
      if (r == CLIP_RUN) clipped_ += CLIP_RUN;
      if (r > CLIP_RUN) ++clipped_;
    }
    if (++c == channels_) c = 0;
  }
}

std::uint64_t Meter::bin_end(std::size_t bin) const {
  if (expected_ == 0) return (bin + 1) * bin_frames_;
  if (bin + 1 >= bins_) return UINT64_MAX;  // frames past the expected count go to the last span
  return (bin + 1) * expected_ / bins_;
}

void Meter::halve_bins() {
  for (std::size_t j = 0; j < GROWING_BINS / 2; ++j) {
    for (std::size_t c = 0; c < env_channels_; ++c) {
      const Span a = bins_data_[2 * j * env_channels_ + c];
      const Span b = bins_data_[(2 * j + 1) * env_channels_ + c];
      bins_data_[j * env_channels_ + c] = {std::min(a.min, b.min), std::max(a.max, b.max)};
    }
  }
  std::fill(bins_data_.begin() + static_cast<std::ptrdiff_t>(GROWING_BINS / 2 * env_channels_),
            bins_data_.begin() + static_cast<std::ptrdiff_t>(GROWING_BINS * env_channels_), Span{});
  bin_frames_ *= 2;
  bin_ /= 2;
}

bool Meter::envelope_and_levels(const std::int16_t* v, std::size_t frames) {
  // Lanes hold whole channels when the channels divide them; the runs of
  // samples handed to lane_sums then start on a frame.
  const bool in_lanes = channels_ <= SONVIX_MEASURE_CHANNELS && MEASURE_LANES % channels_ == 0;
  std::uint64_t full = 0;
  std::uint64_t at = frames_;
  std::size_t done = 0;
  while (done < frames) {
    while (at >= bin_end(bin_)) {
      ++bin_;
      if (expected_ == 0 && bin_ == GROWING_BINS) halve_bins();
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, bin_end(bin_) - at));
    const std::int16_t* p = v + done * channels_;
    Span* span = &bins_data_[bin_ * env_channels_];
    const std::size_t samples = n * channels_;
    for (std::size_t from = 0; from < samples; from += LANE_RUN) {
      LaneSums s;
      for (std::size_t k = 0; k < MEASURE_LANES; ++k) s.lo[k] = INT16_MAX, s.hi[k] = INT16_MIN;
      lane_sums(p + from, std::min(LANE_RUN, samples - from), step_, top_, s);
      sum_ += s.sum;
      squares_ += s.squares;
      silent_ += s.silent;
      full += s.full;
      for (std::size_t k = 0; k < MEASURE_LANES; ++k) {
        lowest_ = std::min(lowest_, s.lo[k]);
        highest_ = std::max(highest_, s.hi[k]);
        if (in_lanes) {
          Span& e = span[k % channels_];
          e = {std::min(e.min, s.lo[k]), std::max(e.max, s.hi[k])};
        }
      }
    }
    for (std::size_t c = 0; !in_lanes && c < env_channels_; ++c) {
      Span& e = span[c];
      std::int16_t lo = e.min, hi = e.max;
      for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, p[i * channels_ + c]);
        hi = std::max(hi, p[i * channels_ + c]);
      }
      e = {lo, hi};
    }
    done += n;
    at += n;
  }
  return full != 0;
}

void Meter::windows(const std::int16_t* v, std::size_t frames) {
  std::size_t done = 0;
  const float per = 1.0f / static_cast<float>(channels_);
  while (done < frames) {
    const std::uint64_t at = frames_ + done;
    if (at < window_at_) {
      done += static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, window_at_ - at));
      continue;
    }
    const std::size_t n = std::min(frames - done, WINDOW - window_have_);
    for (std::size_t i = 0; i < n; ++i) {
      std::int32_t sum = 0;
      for (std::size_t c = 0; c < channels_; ++c) sum += v[(done + i) * channels_ + c];
      window_[window_have_ + i] = static_cast<float>(sum) * per;
      first_[window_have_ + i] = v[(done + i) * channels_];
    }
    window_have_ += n;
    done += n;
    if (window_have_ == WINDOW) {
      analyse();
      window_have_ = 0;
      window_at_ += window_stride_;
    }
  }
}

// The spectral flatness of the window: the geometric over the arithmetic
// mean of the power of its bins from 1 to WINDOW/2 - 1, after taking out its
// mean and applying a Hann window. Quiet windows say nothing and are left out.
void Meter::analyse() {
  double mean = 0;
  for (const float x : window_) mean += x;
  mean /= WINDOW;
  double energy = 0;
  std::array<float, WINDOW> re{}, im{};
  for (std::size_t k = 0; k < WINDOW; ++k) {
    const double x = window_[k] - mean;
    energy += x * x;
    re[k] = static_cast<float>(x) * hann(k);
  }
  const double quiet = std::max<double>(SILENT_STEPS * step_, SILENT_LEVEL * 32768);
  if (std::sqrt(energy / WINDOW) <= quiet) return;
  if (bits_ == 16) {
    // How far each byte moves from sample to sample, around its circle of
    // 256; a low byte that never moves is 8-bit sound widened, not swapped.
    std::uint32_t low = 0, high = 0;
    const auto moved = [](unsigned a, unsigned b) {
      const unsigned d = (a - b) & 0xFFu;
      return std::min(d, 256 - d);
    };
    for (std::size_t k = 1; k < WINDOW; ++k) {
      const auto a = static_cast<std::uint16_t>(first_[k]), b = static_cast<std::uint16_t>(first_[k - 1]);
      low += moved(a & 0xFFu, b & 0xFFu);
      high += moved(a >> 8, b >> 8);
    }
    if (low != 0 && 4 * low < high) ++swapped_;
  }

  // Radix-2 in place: bit-reversed order, then the butterflies.
  constexpr unsigned BITS = std::countr_zero(WINDOW);
  for (std::size_t k = 0; k < WINDOW; ++k) {
    std::size_t r = 0;
    for (unsigned b = 0; b < BITS; ++b) r |= ((k >> b) & 1u) << (BITS - 1 - b);
    if (r > k) std::swap(re[k], re[r]);
  }
  for (std::size_t len = 2; len <= WINDOW; len *= 2) {
    const std::size_t half = len / 2, stride = WINDOW / len;
    for (std::size_t s = 0; s < WINDOW; s += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const float wr = kCos[k * stride], wi = -turn_sin(k * stride);
        const float xr = re[s + k + half] * wr - im[s + k + half] * wi;
        const float xi = re[s + k + half] * wi + im[s + k + half] * wr;
        re[s + k + half] = re[s + k] - xr;
        im[s + k + half] = im[s + k] - xi;
        re[s + k] += xr;
        im[s + k] += xi;
      }
    }
  }
  // The quantisation noise of the precision, per bin, keeps the logarithm
  // of an exact zero finite; a tone's spectrum falls to that floor.
  double hann_power = 0;
  for (std::size_t k = 0; k < WINDOW; ++k) hann_power += double{hann(k)} * hann(k);
  const double step = step_;
  const double floor = step * step / 12 * hann_power;
  double logs = 0, sum = 0;
  constexpr std::size_t BINS = WINDOW / 2 - 1;
  for (std::size_t k = 1; k <= BINS; ++k) {
    const double p = double{re[k]} * re[k] + double{im[k]} * im[k] + floor;
    logs += std::log(p);
    sum += p;
  }
  const double flatness = std::exp(logs / BINS) / (sum / BINS);
  ++flatness_[static_cast<std::size_t>(std::lround(std::clamp(flatness, 0.0, 1.0) * FLATNESS_STEPS))];
  ++windows_;
}

void Meter::add_s16(const std::int16_t* v, std::size_t frames) {
  if (frames == 0) return;
  const std::size_t samples = frames * channels_;
  if (bits_ == 8) text(v, samples);
  if (envelope_and_levels(v, frames)) {
    runs(v, samples);
  } else {
    std::fill(runs_, runs_ + channels_, Run{});
  }
  windows(v, frames);
  frames_ += frames;
}

void Meter::add_pcm(const std::uint8_t* pcm, std::size_t bytes) {
  std::int16_t chunk[CHUNK];
  const std::size_t size = wide_bytes_ != 0 ? wide_bytes_ : bits_ == 8 ? 1 : 2;
  const std::size_t frame = size * channels_;
  // Whole frames a chunk; a pass holds whole frames.
  const std::size_t per_chunk = CHUNK / channels_ * frame;
  for (std::size_t at = 0; at + frame <= bytes;) {
    const std::size_t n = std::min(per_chunk, (bytes - at) / frame * frame);
    const std::uint8_t* p = pcm + at;
    const std::size_t values = n / size;
    if (size == 1) {
      for (std::size_t i = 0; i < values; ++i) chunk[i] = static_cast<std::int16_t>((p[i] - 128) * 256);
    } else if (size == 2 && std::endian::native == std::endian::little) {
      std::memcpy(chunk, p, n);
    } else {
      for (std::size_t i = 0; i < values; ++i) chunk[i] = wide_value(p + size * i, size);
    }
    add_s16(chunk, values / channels_);
    at += n;
  }
}

// A little-endian sample of 2 to 8 bytes at 16 bits, as a handle's
// read_s16 gives it: an integer's top two bytes, a float by the 16-bit rule.
std::int16_t Meter::wide_value(const std::uint8_t* q, std::size_t size) const {
  std::uint64_t v = 0;
  for (std::size_t b = size; b-- > 0;) v = (v << 8) | q[b];
  if (wide_float_) {
    return float_sample(size == 4 ? double{std::bit_cast<float>(static_cast<std::uint32_t>(v))} : std::bit_cast<double>(v));
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> (8 * (size - 2))));
}

void Meter::get(sonvix_measures& out) const {
  out = sonvix_measures{};
  out.frames = frames_;
  out.channels = static_cast<std::uint16_t>(std::min(channels_, 65535u));
  out.bits = static_cast<std::uint16_t>(bits_);
  out.envelope_channels = static_cast<std::uint16_t>(env_channels_);
  out.flatness = -1;
  const std::uint64_t samples = frames_ * channels_;

  // The spans: the bins themselves, or without an expected count the bins
  // used, two or one to a span.
  const std::size_t used = expected_ != 0 ? bins_ : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                        GROWING_BINS, (frames_ + bin_frames_ - 1) / bin_frames_));
  const std::size_t spans = expected_ != 0 ? bins_ : std::min(used, SPANS);
  out.spans = static_cast<std::uint16_t>(frames_ == 0 ? 0 : spans);
  for (std::size_t i = 0; frames_ != 0 && i < spans; ++i) {
    const std::size_t from = i * used / spans, to = std::max(from + 1, (i + 1) * used / spans);
    for (std::size_t c = 0; c < env_channels_; ++c) {
      Span s;
      for (std::size_t b = from; b < to; ++b) {
        s.min = std::min(s.min, bins_data_[b * env_channels_ + c].min);
        s.max = std::max(s.max, bins_data_[b * env_channels_ + c].max);
      }
      // A span no frame reached (the sound ended early) draws as 0.
      if (s.min > s.max) s = {0, 0};
      out.peaks[c][2 * i] = scaled(s.min);
      out.peaks[c][2 * i + 1] = scaled(s.max);
    }
  }

  const std::int32_t peak = samples == 0 ? 0 : std::max(-std::int32_t{lowest_}, std::int32_t{highest_});
  out.peak_dbfs = dbfs(peak / 32768.0);
  out.rms_dbfs = samples == 0 ? -INFINITY : dbfs(std::sqrt(static_cast<double>(squares_) / static_cast<double>(samples)) / 32768.0);
  out.dc_offset = samples == 0 ? 0 : static_cast<double>(sum_) / static_cast<double>(samples) / 32768.0;
  out.silence = samples == 0 ? 0 : static_cast<double>(silent_) / static_cast<double>(samples);
  out.clipped_samples = clipped_;
  out.windows = static_cast<std::uint32_t>(std::min<std::uint64_t>(windows_, UINT32_MAX));
  out.swapped = windows_ == 0 ? 0 : static_cast<double>(swapped_) / static_cast<double>(windows_);
  if (windows_ != 0) {
    // The middle one (the upper of two), as a sorted list would give it.
    std::uint64_t seen = 0;
    std::size_t step = 0;
    while ((seen += flatness_[step]) <= windows_ / 2) ++step;
    out.flatness = static_cast<double>(step) / FLATNESS_STEPS;
  }

  const bool silent = peak <= std::max<double>(SILENT_STEPS * step_, SILENT_LEVEL * 32768);
  const bool text = bits_ == 8 && samples != 0 &&
                    static_cast<double>(std::max(text_unsigned_, text_signed_)) >= TEXT_SHARE * static_cast<double>(samples);
  if (silent) out.flags |= SONVIX_FLAG_SILENT;
  if (clipped_ != 0 && static_cast<double>(clipped_) >= CLIPPED_SHARE * static_cast<double>(samples)) {
    out.flags |= SONVIX_FLAG_CLIPPED;
  }
  if (!silent && std::fabs(out.dc_offset) >= DC_OFFSET_LIMIT) out.flags |= SONVIX_FLAG_DC_OFFSET;
  const bool swapped = windows_ != 0 && out.swapped >= SWAPPED_SHARE;
  if (!silent && (text || swapped || out.flatness >= NOISE_FLATNESS)) out.flags |= SONVIX_FLAG_NOISE_LIKE;
}

void lane_sums_plain(const std::int16_t* v, std::size_t n, std::int16_t step, std::int16_t top, LaneSums& s) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t x = v[i];
    const std::size_t k = i % MEASURE_LANES;
    s.lo[k] = std::min(s.lo[k], x);
    s.hi[k] = std::max(s.hi[k], x);
    s.sum += x;
    s.squares += static_cast<std::uint64_t>(std::int32_t{x} * x);
    s.silent += x >= -step && x <= step;
    s.full += x == INT16_MIN || x >= top;
  }
}

}  // namespace sonvix
