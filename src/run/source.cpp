/*
 * Delivers stored samples in passes of a requested size, whatever the layout they have in the
 * file. Data that run to the end of the file are left wholly to the PassReader. Voice blocks are
 * walked segment by segment through that same reader, and an IFF body is read by position, one
 * part per channel, then decoded or interleaved. The constructor sets up the state of the layout
 * at hand, read_passes picks the matching fill method, and both fill methods record the end in
 * end_ and read errors in error_. The SoundInfo and the PassReader are held by reference and must
 * outlive the source.
 */
#include "run/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run/convert.h"

namespace sonvix {

namespace {

// The walk's header bytes come through the pass reader, so the descriptor's
// position stays the one the passes use.
class PassInput final : public BlockInput {
 public:
  explicit PassInput(PassReader& in) : in_(in) {}
  std::size_t read(std::uint8_t* p, std::size_t n) override { return in_.read(p, n); }
  // Skips by reading and discarding, in steps of at most 4096 bytes: 10000 bytes take 4096, 4096
  // and 1808. A short read means the input ended or failed, and gives false.
  bool skip(std::uint64_t n) override {
    std::uint8_t scratch[4096];
    while (n != 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
      if (in_.read(scratch, step) != step) return false;
      n -= step;
    }
    return true;
  }

 private:
  PassReader& in_;
};

// The byte of a silent sample in the form the conversion takes.
std::uint8_t silence_byte(const SampleFormat& f) {
  if (f.companding == Companding::ulaw) return 0xFF;
  // A-law has no code for zero; 0xD5 is its idle code, 8 at 16 bits.
  if (f.companding == Companding::alaw) return 0xD5;
  // Signed samples rest at zero, unsigned 8-bit ones at the middle of their range, 0x80.
  return f.is_signed ? 0x00 : 0x80;
}

}  // namespace

// Must run while info.input still stands at the first sample byte, since an IFF body takes its
// start from that position. For voice blocks the first segment is already known from the probe and
// is copied with the walk.
SampleSource::SampleSource(const SoundInfo& info, PassReader& in) : info_(info), in_(in) {
  if (info.layout == Layout::voc_blocks) {
    walk_ = info.voc;
    segment_ = walk_.first;
    left_ = segment_.bytes;
    silence_byte_ = silence_byte(sample_format(info));
    end_ = segment_.kind == VocSegment::end;
  } else if (info.layout == Layout::iff_body) {
    const std::int64_t at = ftello(info.input);
    start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    channels_ = info.iff_body.planar ? 2 : 1;
    // With two channels an odd size is rounded down: 101 bytes give parts of 50, and the last byte
    // is not read.
    half_ = info.iff_body.size / static_cast<unsigned>(channels_);
    sample_bytes_ = info.iff_body.fibonacci || info.width == WIDTH_8 ? 1 : 2;
    if (info.iff_body.fibonacci) {
      // Each part starts with a pad byte and the first value.
      for (int c = 0; c < channels_ && !end_; ++c) {
        std::uint8_t lead[2];
        // taken_ is still 0 here, so this reads the very start of each part. Setting it to 2
        // afterwards makes the passes begin at the first code byte.
        if (read_half(c, lead, 2) != 2) end_ = true;
        last_[c] = lead[1];
      }
      taken_ = 2;
    }
    if (taken_ >= half_) end_ = true;
  }
}

bool SampleSource::at_end() const {
  return info_.layout == Layout::to_end ? in_.at_end() : end_;
}

bool SampleSource::failed() const {
  return info_.layout == Layout::to_end ? in_.failed() : error_ || in_.failed();
}

// Stops at the first pass that is not full and counts it, even when it is empty. If two passes
// fill and the third gets 1000 bytes, 3 is returned; a call after the end returns 1 with a count
// of 0.
std::size_t SampleSource::read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                                      std::size_t* counts) {
  if (info_.layout == Layout::to_end) return in_.read_passes(passes, n, size, counts);
  for (std::size_t i = 0; i < n; ++i) counts[i] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    counts[i] = end_ ? 0
                : info_.layout == Layout::voc_blocks ? fill_voc(passes[i], size)
                                                     : fill_body(passes[i], size);
    if (counts[i] < size) {
      end_ = true;
      return i + 1;
    }
  }
  return n;
}

// Each turn of the loop takes from one place: held header bytes first, then the segment's body,
// then the next segment. A pass can thus span several blocks, and a block several passes, with
// segment_ and left_ keeping the place between calls.
std::size_t SampleSource::fill_voc(std::uint8_t* p, std::size_t size) {
  PassInput input(in_);
  std::size_t got = 0;
  while (got < size) {
    if (segment_.held_count != 0) {
      // Bytes the walk read as a header: they come first.
      const std::size_t step = std::min<std::size_t>(segment_.held_count, size - got);
      std::memcpy(p + got, segment_.held, step);
      // What is left of the held bytes moves to the front, so a pass that fills up midway resumes
      // with the right byte.
      std::memmove(segment_.held, segment_.held + step, sizeof segment_.held - step);
      segment_.held_count = static_cast<std::uint8_t>(segment_.held_count - step);
      got += step;
      continue;
    }
    if (left_ != 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - got));
      // Silence is made up here and takes no bytes from the input.
      if (segment_.kind == VocSegment::silence) {
        std::memset(p + got, silence_byte_, step);
        got += step;
        left_ -= step;
        continue;
      }
      const std::size_t r = in_.read(p + got, step);
      got += r;
      left_ -= r;
      // A body that runs past the end of the file gives what is there.
      if (r < step) {
        end_ = true;
        // A file that merely ends early is not an error; only a failure of the reader is.
        error_ = in_.failed();
        return got;
      }
      continue;
    }
    if (segment_.kind == VocSegment::data && segment_.skip != 0 && !input.skip(segment_.skip)) {
      end_ = true;
      return got;
    }
    segment_ = walk_.next(input);
    left_ = segment_.bytes;
    if (segment_.kind == VocSegment::end) {
      end_ = true;
      error_ = in_.failed();
      return got;
    }
  }
  return got;
}

// The position is worked out afresh on each call: with start_ 100, half_ 50 and taken_ 10, channel
// 1 reads from 160. The request is cut at the end of the part, so channel 0 cannot run into
// channel 1's bytes. taken_ is left for the caller to advance.
std::size_t SampleSource::read_half(int c, std::uint8_t* p, std::size_t n) {
  const std::uint64_t want = std::min<std::uint64_t>(n, half_ > taken_ ? half_ - taken_ : 0);
  std::uint64_t at = start_ + static_cast<unsigned>(c) * half_ + taken_;
  std::size_t got = 0;
  const int fd = fileno(info_.input);
  while (got < want) {
    ssize_t r;
    // A stream without a descriptor has to be moved and read through stdio instead.
    if (fd >= 0) {
      r = pread(fd, p + got, static_cast<std::size_t>(want) - got, static_cast<off_t>(at));
    } else {
      r = fseeko(info_.input, static_cast<off_t>(at), SEEK_SET) == 0
              ? static_cast<ssize_t>(std::fread(p + got, 1, static_cast<std::size_t>(want) - got, info_.input))
              : -1;
    }
    if (r < 0 && errno == EINTR && fd >= 0) continue;
    if (r < 0) error_ = true;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return got;
}

// A Fibonacci byte holds two codes and so becomes two samples, which is why its share is halved.
// For 4096 bytes of two channels, 1024 code bytes are read from each part, if HALF_PASS allows,
// and 2 * 1024 * 2 = 4096 bytes come out.
std::size_t SampleSource::fill_body(std::uint8_t* p, std::size_t size) {
  const bool fibonacci = info_.iff_body.fibonacci;
  // Bytes of each channel's part that make one pass.
  std::size_t per_channel = size / static_cast<unsigned>(channels_);
  if (fibonacci) per_channel /= 2;
  per_channel = std::min(per_channel, HALF_PASS);
  per_channel -= per_channel % sample_bytes_;
  std::size_t n = per_channel;
  // The shorter of the two reads counts for both channels. That keeps them in step, as taken_ is
  // shared.
  for (int c = 0; c < channels_; ++c) n = std::min(n, read_half(c, scratch_[c], per_channel));
  n -= n % sample_bytes_;
  taken_ += n;
  if (n < per_channel || taken_ >= half_) end_ = true;

  if (fibonacci) {
    std::uint8_t decoded[2][HALF_PASS];
    for (int c = 0; c < channels_; ++c) {
      fibonacci_decode({scratch_[c], n}, last_[c], channels_ == 1 ? std::span(p, 2 * n) : std::span(decoded[c]));
    }
    if (channels_ == 2) interleave({decoded[0], 2 * n}, {decoded[1], 2 * n}, 1, {p, 4 * n});
    return 2 * n * static_cast<unsigned>(channels_);
  }
  if (channels_ == 1) {
    std::memcpy(p, scratch_[0], n);
    return n;
  }
  interleave({scratch_[0], n}, {scratch_[1], n}, sample_bytes_, {p, 2 * n});
  return 2 * n;
}

}  // namespace sonvix
