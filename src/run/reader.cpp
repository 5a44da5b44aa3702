// Reading handles: an input's samples, pass by pass through the same plan and
// steps as a conversion, handed out as frames. A handle holds one pass of
// converted bytes at a time, so its memory does not grow with the input.
#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstring>
#include <new>

#include "adpcm/adpcm.h"
#include "run/convert.h"
#include "run/records.h"
#include "run/run.h"
#include "sonvix/sonvix.h"

namespace sonvix {

namespace {

struct Reader {
  ProbedInput probed;
  OutputPlan plan;
  std::span<const std::uint8_t> memory;
  Buffer pass;   // converted bytes of the current pass
  Buffer block;  // coded input: one unit
  BlockState state;  // coded input: what a sequential codec carries
  std::size_t have = 0;  // bytes in `pass`
  std::size_t at = 0;    // of them, handed out
  std::uint64_t data_left = 0;  // coded input: data chunk bytes not read yet
  std::uint64_t frame_bytes = 0;  // of the stored frames, for seeking; 0: no seeking
  bool direct = false;  // large 16-bit reads go straight to the caller (reads_direct)
  bool failed = false;
  bool ended = false;
};

// A float sample at 32 bits: times 2^31, rounded to nearest (halves away
// from zero), clipped; not-a-number is 0, as at 16 bits.
std::int32_t float_s32(double value) {
  const double scaled = value * 2147483648.0;
  if (scaled != scaled) return 0;
  if (scaled <= -2147483648.0) return INT32_MIN;
  if (scaled >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(std::round(scaled));
}

// Converts the next pass into r.pass; false at the end of the sound.
bool next_pass(Reader& r) {
  SampleStream& s = *r.probed.opened.stream;
  r.have = r.at = 0;
  while (r.have == 0) {
    if (s.at_end() || r.ended) return false;
    std::size_t n;
    if (r.plan.blocks_in) {
      // Blocks past the data chunk hold nothing to decode.
      if (r.data_left == 0) {
        r.ended = true;
        return false;
      }
      const std::size_t raw = s.read(r.block.data(), r.block.size());
      const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(raw, r.data_left));
      r.data_left -= got;
      if (raw == 0) r.ended = true;
      n = decode_unit(r.plan.blocks, &r.state, {r.block.data(), got}, r.pass.span());
    } else {
      n = s.read(r.pass.data(), r.plan.pass_size);
    }
    if (s.failed()) r.failed = true;
    r.have = convert_samples(r.pass.span(), n, r.plan);
    if (r.failed) return r.have != 0;
  }
  return true;
}

// The converted samples of a pass as a caller's values, a run of them at a
// time: each form has its own tight loop, and 16-bit samples to 16-bit
// values are a copy.
enum class Want { s16, s32, f32 };

template <Want W, typename T>
void put_run(const OutputPlan& plan, const std::uint8_t* p, std::size_t n, T* out) {
  const unsigned bytes = plan.bits / 8u;
  // Left-justified 32 bits from each form; s16 keeps the top 16 of them;
  // f32 under -k keeps what a float can, else the 16 bits as s16 does.
  if (plan.keep && plan.keep_form.is_float) {
    for (std::size_t i = 0; i < n; ++i) {
      // The pass is little-endian whatever the host's order.
      const std::uint8_t* q = p + bytes * i;
      std::uint64_t bits = 0;
      for (unsigned b = bytes; b-- > 0;) bits = (bits << 8) | q[b];
      const double v = bytes == 4 ? double{std::bit_cast<float>(static_cast<std::uint32_t>(bits))}
                                  : std::bit_cast<double>(bits);
      if constexpr (W == Want::s32) {
        out[i] = float_s32(v);
      } else if constexpr (W == Want::s16) {
        out[i] = float_sample(v);
      } else {
        // As the file holds it: floats whole, doubles to the nearest float.
        out[i] = static_cast<float>(v);
      }
    }
    return;
  }
  const auto each = [&](auto left) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t v = left(p + bytes * i);
      if constexpr (W == Want::s32) {
        out[i] = v;
      } else if constexpr (W == Want::s16) {
        out[i] = static_cast<std::int16_t>(v >> 16);
      } else if (plan.keep) {
        // Every bit the file holds: a float's 24 bits take a 24-bit sample
        // whole.
        out[i] = static_cast<float>(v) * 0x1p-31f;
      } else {
        out[i] = static_cast<float>(v >> 16) / 32768.0f;
      }
    }
  };
  switch (bytes) {
    case 1:
      each([](const std::uint8_t* q) { return static_cast<std::int32_t>((q[0] - 128u) << 24); });
      break;
    case 2:
      if constexpr (W == Want::s16) {
        if (std::endian::native == std::endian::little) {
          std::memcpy(out, p, 2 * n);
          return;
        }
      }
      each([](const std::uint8_t* q) { return static_cast<std::int32_t>((q[0] | (q[1] << 8)) << 16); });
      break;
    case 3:
      each([](const std::uint8_t* q) {
        return static_cast<std::int32_t>((std::uint32_t{q[0]} << 8) | (std::uint32_t{q[1]} << 16) | (std::uint32_t{q[2]} << 24));
      });
      break;
    default:
      each([](const std::uint8_t* q) {
        return static_cast<std::int32_t>(std::uint32_t{q[0]} | (std::uint32_t{q[1]} << 8) | (std::uint32_t{q[2]} << 16) |
                                         (std::uint32_t{q[3]} << 24));
      });
      break;
  }
}

// Whether 16-bit frames may be read straight into the caller's memory and
// converted there: stored samples of two bytes whose steps keep their size,
// from a stream that reads any number of bytes at once.
bool reads_direct(const Reader& r) {
  const OutputPlan& p = r.plan;
  return !p.blocks_in && p.stored.bytes == 2 && p.bits == 16 && p.channels == p.in_channels && !p.decode_first &&
         !p.ulaw && !p.narrow_be && !p.narrow_le && std::endian::native == std::endian::little &&
         r.probed.opened.stream->reads_any_size();
}

// Below this, frames go through the pass buffer.
constexpr std::size_t DIRECT_MIN = 64 * 1024;
// A direct read takes this much at a time, so that the steps find the
// bytes still in the cache that the read left them in.
constexpr std::size_t DIRECT_CHUNK = 1 << 20;

// Up to `count` frames into `out`; the frames given.
template <Want W, typename T>
std::int64_t read_frames(Reader* r, T* out, std::size_t count) {
  if (!r) return -1;
  if (!out && count != 0) return -1;
  const std::size_t channels = r->plan.channels;
  const std::size_t frame = std::size_t{r->plan.bits / 8u} * channels;
  std::size_t done = 0;
  while (done < count) {
    if constexpr (W == Want::s16) {
      // Large reads skip the pass buffer: one read into the caller's
      // frames, the steps run there.
      SampleStream& s = *r->probed.opened.stream;
      const std::size_t left = (count - done) * frame;
      const std::size_t bytes = std::min(left, DIRECT_CHUNK - DIRECT_CHUNK % frame);
      if (r->at == r->have && left >= DIRECT_MIN && r->direct && !s.at_end() && !r->ended) {
        auto* dst = reinterpret_cast<std::uint8_t*>(out + done * channels);
        const std::size_t got = s.read(dst, bytes);
        if (s.failed()) r->failed = true;
        const std::size_t n = convert_samples({dst, got}, got, r->plan) / frame;
        done += n;
        if (got < bytes || r->failed) break;
        continue;
      }
    }
    if (r->at + frame > r->have && !next_pass(*r)) break;
    const std::size_t n = std::min(count - done, (r->have - r->at) / frame);
    put_run<W>(r->plan, r->pass.data() + r->at, n * channels, out + done * channels);
    r->at += n * frame;
    done += n;
  }
  if (done == 0 && r->failed) return -1;
  return static_cast<std::int64_t>(done);
}

sonvix_reader* open_reader(const char* path, const void* data, std::size_t size, const sonvix_options* options,
                           sonvix_info* info, sonvix_sink err) {
  const TextSink errs{err.write, err.context};
  auto* r = new (std::nothrow) Reader;
  if (!r) return nullptr;
  RunRequest req = request_for(path ? path : "(memory)", nullptr, options, info != nullptr);
  req.sw.verbose = false;
  req.sw.adpcm_out = false;
  const Sinks sinks{TextSink{}, errs};
  int status = SONVIX_STATUS_INPUT;
  if (!path && !data && size != 0) {
    r->probed.refusal = {Refusal::usage, "no input", {}};
    errs.print("sonvix: no input\n");
  } else if (options_usable(options, errs, r->probed)) {
    r->memory = {static_cast<const std::uint8_t*>(data), data ? size : 0};
    status = open_and_probe(req, sinks, r->probed, nullptr, path ? nullptr : &r->memory);
  }
  if (status == 0) {
    const Description& d = r->probed.description();
    r->plan = plan_output(d, req.sw, r->probed.adpcm);
    r->data_left = d.codec_data;
    if (!r->pass.allocate_unset(SAMPLE_BUF_SIZE) ||
        (r->plan.blocks_in && (!r->block.allocate_unset(r->plan.blocks.unit_bytes) || !r->state.start(r->plan.blocks)))) {
      r->probed.refusal = {Refusal::no_memory, "Can't allocate buffer", {}};
      status = SONVIX_STATUS_INPUT;
    }
    // Layouts of frames of one size seek by arithmetic; a stream that cannot
    // seek says so.
    if (!r->plan.blocks_in) r->frame_bytes = std::uint64_t{d.sample.bytes} * d.channels;
    r->direct = reads_direct(*r);
  }
  if (info) {
    fill_info(r->probed, req.sw, status, *info);
    if (status == 0) info->channels = r->plan.channels;
  }
  if (status != 0) {
    // A refusal the readers printed is on `err` already; the others are said once here.
    const Refused& why = r->probed.refusal;
    if (why.why == Refusal::cannot_open || why.why == Refusal::cannot_rewind || why.why == Refusal::not_sound ||
        !why.shown.empty()) {
      errs.print("sonvix: %s: %s\n", req.shown().input, why.detail.c_str());
    }
    delete r;
    return nullptr;
  }
  return reinterpret_cast<sonvix_reader*>(r);
}

}  // namespace

}  // namespace sonvix

using sonvix::Reader;

extern "C" {

sonvix_reader* sonvix_open(const char* path, const sonvix_options* options, sonvix_info* info, sonvix_sink err) {
  if (!path) {
    sonvix::usage_refusal(SONVIX_STATUS_INPUT, "no input name", {err.write, err.context}, info);
    return nullptr;
  }
  return sonvix::open_reader(path, nullptr, 0, options, info, err);
}

sonvix_reader* sonvix_open_memory(const void* data, size_t size, const sonvix_options* options, sonvix_info* info,
                                  sonvix_sink err) {
  return sonvix::open_reader(nullptr, data, size, options, info, err);
}

int64_t sonvix_read_s16(sonvix_reader* reader, int16_t* frames, size_t count) {
  return sonvix::read_frames<sonvix::Want::s16>(reinterpret_cast<Reader*>(reader), frames, count);
}

int64_t sonvix_read_s32(sonvix_reader* reader, int32_t* frames, size_t count) {
  return sonvix::read_frames<sonvix::Want::s32>(reinterpret_cast<Reader*>(reader), frames, count);
}

int64_t sonvix_read_float(sonvix_reader* reader, float* frames, size_t count) {
  return sonvix::read_frames<sonvix::Want::f32>(reinterpret_cast<Reader*>(reader), frames, count);
}

int sonvix_seek_frame(sonvix_reader* reader, uint64_t frame) {
  auto* r = reinterpret_cast<Reader*>(reader);
  if (!r) return -1;
  const sonvix::Description& d = r->probed.description();
  sonvix::SampleStream& s = *r->probed.opened.stream;
  if (r->frame_bytes != 0) {
    const std::uint64_t frames = d.data_bytes / r->frame_bytes;
    if (frame > frames || !s.seek(frame * r->frame_bytes)) return -1;
    r->have = r->at = 0;
    r->ended = false;
    return 0;
  }
  if (!r->plan.blocks_in) return -1;
  // By block: decode the one that holds the frame and pass over its start.
  // The sequential codecs only go back to the start, where their state is
  // known.
  const sonvix::BlockCodec& c = r->plan.blocks;
  const std::uint64_t per_block = c.unit_frames;
  if (per_block == 0) return -1;
  const std::uint64_t total = sonvix::block_codec_frames(c, d.data_bytes);
  if (frame > total || (!c.independent() && frame != 0)) return -1;
  const std::uint64_t block = frame / per_block;
  const std::uint64_t byte = block * c.unit_bytes;
  if (!s.seek(byte) || !r->state.start(c)) return -1;
  r->data_left = d.codec_data > byte ? d.codec_data - byte : 0;
  r->have = r->at = 0;
  r->ended = false;
  const std::uint64_t skip = frame - block * per_block;
  if (skip != 0 && sonvix::next_pass(*r)) {
    r->at = std::min<std::size_t>(r->have, static_cast<std::size_t>(skip) * r->plan.channels * (r->plan.bits / 8));
  }
  return 0;
}

size_t sonvix_reader_texts(const sonvix_reader* reader, sonvix_text_sink texts) {
  return reader ? give_texts(reinterpret_cast<const Reader*>(reader)->probed, texts) : 0;
}

void sonvix_close(sonvix_reader* reader) { delete reinterpret_cast<Reader*>(reader); }

}  // extern "C"
