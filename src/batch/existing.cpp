/*
 * Decides whether a file already standing at an output name is the one this run would write there.
 * read_wave_facts walks the chunks of the open file by offset and fills a WaveFacts, stopping at
 * the data chunk without reading its sound. compare_output then sets those facts beside the
 * expected output and gives the first difference as text, testing completeness, then format and
 * switches, then length. A match therefore rests on header fields and counts, not on the samples.
 * For ADPCM the length is the fact chunk's frame count, which adpcm_fact_frames predicts from the
 * input's frames.
 */
#include "batch/existing.h"

#include <unistd.h>

#include <cstring>

#include "batch/file_bytes.h"

namespace batch {

namespace {

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Bytes of the data chunk of a WAVE file can say: the 32-bit RIFF size
// counts the header too.
constexpr std::uint64_t kMostDataBytes = UINT32_MAX - 36;

}  // namespace

WaveFacts read_wave_facts(int fd, std::uint64_t size) {
  WaveFacts w;
  unsigned char head[44];
  if (size < 12 || !read_at(fd, head, 12, 0) ||
      (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) {
    w.problem = "not a WAVE file (" + plural(size, "byte", "bytes") + ")";
    return w;
  }
  // The size field leaves out the 8 bytes of the id and the field itself, so a complete file of
  // 1,044 bytes carries 1,036.
  std::uint64_t riff_end = std::uint64_t{u32le(head + 4)} + 8;
  // RF64 (what -k writes past 4 GiB): the sizes are in the ds64 chunk that
  // comes first, and the 32-bit ones say 0xFFFFFFFF.
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  std::uint64_t rf64_data = 0;
  if (rf64) {
    // One read of 32 bytes at offset 12 takes in the chunk's id and length and the 64-bit sizes:
    // the RIFF size lands at head + 20, the data size at head + 28.
    if (size < 44 || !read_at(fd, head + 12, 32, 12) || std::memcmp(head + 12, "ds64", 4) != 0) {
      w.problem = "an RF64 file without a ds64 chunk";
      return w;
    }
    riff_end = u64le(head + 20) + 8;
    rf64_data = u64le(head + 28);
  }
  // Equality turns away a file cut short as well as one with bytes appended.
  if (riff_end != size) {
    w.problem = "its RIFF header gives " + plural(riff_end, "byte", "bytes") + ", the file holds " +
                std::to_string(size);
    return w;
  }
  bool have_fmt = false;
  std::uint64_t at = 12;
  // A chunk needs 8 bytes for its id and length, so fewer left end the walk. Each break below
  // leads to the problem text at the end, and compare_output then ignores whatever fields were
  // filled.
  while (at + 8 <= size) {
    unsigned char ch[8];
    if (!read_at(fd, ch, 8, at)) break;
    const std::uint64_t len = u32le(ch + 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) {
        w.problem = "its data chunk comes before any fmt record";
        return w;
      }
      const std::uint64_t data = rf64 && len == 0xFFFFFFFFu ? rf64_data : len;
      if (body + data > size) {
        w.problem = "its data chunk of " + plural(data, "byte", "bytes") + " does not fit in the file";
        return w;
      }
      w.data_bytes = data;
      return w;
    }
    if (body + len > size) break;
    if (std::memcmp(ch, "fmt ", 4) == 0 && len >= 16) {
      unsigned char f[20] = {};
      // A 16-byte record has no samples-per-block field; samples_per_block then stays 0.
      if (!read_at(fd, f, len >= 20 ? 20 : 16, body)) break;
      w.format_tag = u16le(f);
      w.channels = u16le(f + 2);
      w.rate = u32le(f + 4);
      w.block_align = u16le(f + 12);
      w.bits = u16le(f + 14);
      if (len >= 20) w.samples_per_block = u16le(f + 18);
      have_fmt = true;
    } else if (std::memcmp(ch, "bext", 4) == 0) {
      w.have_bext = true;
    } else if (std::memcmp(ch, "fact", 4) == 0 && len >= 4) {
      unsigned char f[4];
      if (!read_at(fd, f, 4, body)) break;
      w.have_fact = true;
      w.fact_frames = u32le(f);
    }
    // Chunks start at even offsets: a 5-byte body at 20 ends at 25, and the next chunk is looked
    // for at 26.
    at = body + len + (len & 1);
  }
  w.problem = have_fmt ? "it has no data chunk" : "it has no fmt record";
  return w;
}

std::uint64_t adpcm_fact_frames(std::uint64_t frames, std::uint16_t channels,
                                std::uint16_t samples_per_block) {
  // Guards the division and the remainder below against a zero divisor.
  if (samples_per_block == 0) return 0;
  const std::uint64_t whole = frames / samples_per_block * samples_per_block;
  const std::uint64_t rest = frames % samples_per_block;
  // A short block starts with two frames in its header; mono packs two
  // frames a byte after them, so an odd frame more is not stored.
  if (rest == 0) return whole;
  // With 500 frames a block, 1,001 input frames leave 1 over and count as 1,002.
  if (rest == 1) return whole + 2;
  // Clearing the low bit drops the odd frame: at 500 a block, 1,003 input frames count as 1,002 in
  // mono and 1,003 in stereo.
  return whole + (channels == 1 ? rest & ~std::uint64_t{1} : rest);
}

std::string compare_output(const WaveFacts& found, const sonvix_info& info, bool preserve) {
  if (!found.problem.empty()) return "an output that is not a complete WAVE file stands at the name: " + found.problem;
  const sonvix_output& want = info.output;
  const bool found_adpcm = found.format_tag == 2;
  const bool want_adpcm = want.format_tag == 2;
  std::string differs;
  // The chain stops at the first difference, so the format is named before fields that would
  // differ as a consequence of it.
  if (found.format_tag != want.format_tag) {
    differs = std::string(found_adpcm ? "ADPCM" : found.format_tag == 1 ? "PCM" : "format tag " + std::to_string(found.format_tag)) +
              ", this run writes " + (want_adpcm ? "ADPCM" : "PCM");
  } else if (found.channels != want.channels) {
    differs = plural(found.channels, "channel", "channels") + ", this run writes " + std::to_string(want.channels);
  } else if (found.bits != want.bits) {
    differs = std::to_string(found.bits) + " bits, this run writes " + std::to_string(want.bits);
  } else if (found.rate != want.rate) {
    differs = "rate " + std::to_string(found.rate) + ", this run writes " + std::to_string(want.rate);
  } else if (found.block_align != want.block_align ||
             (want_adpcm && found.samples_per_block != want.samples_per_block)) {
    differs = "blocks of " + plural(found.block_align, "byte", "bytes") + ", this run writes " +
              std::to_string(want.block_align);
  }
  // -p gives a PCM output a bext chunk, and only -p does.
  if (differs.empty() && !want_adpcm && found.have_bext != preserve) {
    differs = found.have_bext ? "a bext chunk, this run writes none (no -p)" : "no bext chunk, this run writes one (-p)";
  }
  if (!differs.empty()) return "an output with other switches stands at the name: " + differs;

  // ADPCM is judged by the fact chunk alone: this branch returns before data_bytes is compared.
  if (want_adpcm) {
    if (!found.have_fact) return "an output that is not a complete WAVE file stands at the name: it has no fact chunk";
    const std::uint64_t frames = adpcm_fact_frames(info.frames, want.channels, want.samples_per_block);
    // The fact chunk counts in 32 bits, so no found value could equal a larger number; this is
    // told apart before the comparison below.
    if (frames > UINT32_MAX) {
      return "an output stopped early stands at the name: it holds " + plural(found.fact_frames, "frame", "frames") +
             "; the input makes " + std::to_string(frames) + ", more than a WAVE file can count";
    }
    if (found.fact_frames != frames) {
      return std::string(found.fact_frames < frames ? "an incomplete output" : "an output of other sound") +
             " stands at the name: " + plural(found.fact_frames, "frame", "frames") + ", this run writes " +
             std::to_string(frames);
    }
    return {};
  }
  // -k goes on past it, as RF64.
  if (want.data_bytes > kMostDataBytes && !info.lossless) {
    return "an output stopped early stands at the name: it holds " + plural(found.data_bytes, "data byte", "data bytes") +
           "; the input makes " + std::to_string(want.data_bytes) + ", more than a WAVE file can hold";
  }
  // The settings agree by now, so fewer bytes are taken as a run that stopped and more bytes as
  // the output of another input.
  if (found.data_bytes != want.data_bytes) {
    return std::string(found.data_bytes < want.data_bytes ? "an incomplete output" : "an output of other sound") +
           " stands at the name: " + plural(found.data_bytes, "data byte", "data bytes") + ", this run writes " +
           std::to_string(want.data_bytes);
  }
  return {};
}

}  // namespace batch
