// Reading handles: an input's samples, pass by pass through the same plan and
// steps as a conversion, handed out as frames. A handle holds one pass of
// converted bytes at a time, so its memory does not grow with the input.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "adpcm/adpcm.h"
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
  bool failed = false;
  bool ended = false;
};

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

// Up to `count` frames as `put(value_index, int16)` calls; the frames given.
template <typename Put>
std::int64_t read_frames(Reader* r, std::size_t count, Put&& put) {
  if (!r) return -1;
  const std::size_t sample = r->plan.bits / 8;
  const std::size_t frame = sample * r->plan.channels;
  std::size_t done = 0;
  std::size_t value = 0;
  while (done < count) {
    if (r->at + frame > r->have && !next_pass(*r)) break;
    const std::uint8_t* p = r->pass.data() + r->at;
    for (std::size_t c = 0; c < r->plan.channels; ++c, ++value) {
      std::int16_t v;
      if (sample == 1) {
        v = static_cast<std::int16_t>((p[c] - 128) * 256);
      } else {
        v = static_cast<std::int16_t>(p[2 * c] | (p[2 * c + 1] << 8));
      }
      put(value, v);
    }
    r->at += frame;
    ++done;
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
  } else if (raw_encoding_usable(options, errs, r->probed)) {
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
  auto* r = reinterpret_cast<Reader*>(reader);
  if (!frames && count != 0) return -1;
  return sonvix::read_frames(r, count, [&](std::size_t i, std::int16_t v) { frames[i] = v; });
}

int64_t sonvix_read_float(sonvix_reader* reader, float* frames, size_t count) {
  auto* r = reinterpret_cast<Reader*>(reader);
  if (!frames && count != 0) return -1;
  return sonvix::read_frames(r, count, [&](std::size_t i, std::int16_t v) {
    frames[i] = static_cast<float>(v) / 32768.0f;
  });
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

void sonvix_close(sonvix_reader* reader) { delete reinterpret_cast<Reader*>(reader); }

}  // extern "C"
