// The ADPCM pass loop. Blocks are coded independently: a block's first
// delta, its pairs and its codes depend on its own samples only. So passes
// are read and written one after another as the PCM loop does, and only the
// coding between them is spread over threads, whole blocks to a thread,
// which gives the same bytes in the same order. Coded input comes through
// the plan's block codec, a unit a pass: Microsoft and IMA ADPCM blocks are
// decoded on the threads too; `ima4` and GSM units go on from the state
// the one before left, so they are decoded in order in one thread and only
// the steps after them are spread.
//
// A run starts as the PCM loop does, four passes to a group in the run's
// pass buffers, coded in the calling thread. When the run may use more than
// one thread and the input holds more than SPREAD_AFTER samples (by its
// size when it is a file, else by what it has shown so far), the groups
// grow to about 1 MiB of PCM in two sets of buffers allocated then. While
// the coding threads decode, convert and encode one group, a thread of its
// own writes the group before it and reads the group after it. A small
// file therefore starts no thread and needs no more memory than before, and
// the memory of a large one does not grow with it.
#include "run/adpcm_passes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "common/buffer.h"
#include "common/crew.h"
#include "run/convert.h"

namespace sonvix {

namespace {

// Past this many samples (frames times channels) the threads save more than
// starting them costs: measured, about 150 blocks of 2036 frames when
// encoding and 250 when decoding.
constexpr std::uint64_t SPREAD_AFTER = std::uint64_t{1} << 19;
// The PCM bytes of one large group: one call of the encoder's, whose size
// is set by what a round of the crew costs.
constexpr std::size_t GROUP_PCM = ADPCM_MAX_PASSES * SAMPLE_BUF_SIZE;
// A large group of ADPCM input holds at most this many blocks, and a group
// of PCM its passes.
constexpr std::size_t GROUP_BLOCKS = 256;
static_assert(ADPCM_MAX_PASSES <= GROUP_BLOCKS, "a group of PCM is one encoder call");
// Passes a thread takes at a time to decode or convert.
constexpr std::size_t PASSES_PER_PART = 8;

// The passes of a small group: where each is and the bytes it holds.
struct SmallGroup {
  std::uint8_t* pass[PASSES_PER_READ];
  std::size_t count[PASSES_PER_READ];
  std::size_t n = 0;
};

// A large group, with its own buffers; with -a, where each pass's blocks
// are and their size.
struct Group {
  std::uint8_t* pass[GROUP_BLOCKS];
  std::size_t count[GROUP_BLOCKS];
  AdpcmPass coded[GROUP_BLOCKS];
  std::size_t n = 0;
  std::uint32_t sizes[GROUP_BLOCKS];  // coded input: each unit's bytes
  Buffer in;   // coded input: the units
  Buffer pcm;  // the passes of PCM, a slot apart
  Buffer out;  // -a: the blocks coded
};

class Loop {
 public:
  explicit Loop(const AdpcmLoop& l)
      : l_(l),
        adpcm_in_(l.plan.blocks_in),
        adpcm_out_(l.plan.adpcm_out),
        crew_(l.threads, true),
        io_(2),
        data_left_(l.plan.blocks_data) {}

  bool run();

 private:
  std::size_t pass_size() const { return l_.plan.pass_size; }
  const BlockCodec& codec() const { return l_.plan.blocks; }
  BlockState* state() const { return &l_.bufs.block_state; }
  // The samples a unit of coded input holds, as the loop counts them.
  std::uint64_t unit_samples() const {
    const BlockCodec& c = codec();
    return std::uint64_t{c.codec == Codec::ms_adpcm ? c.ms.samples_per_block : c.unit_frames} * c.channels;
  }
  // The input as the loop reads it: ADPCM blocks, or stored samples.
  bool at_end() const { return l_.stream.at_end(); }
  bool failed() const { return l_.stream.failed(); }
  void small_round();
  std::uint64_t samples_ahead() const;
  bool go_large();
  void run_large();
  void read_large(Group& g);
  void code_large(Group& g);
  void write_large(const Group& g);
  // Calls job(from, to) for the group's passes in parts, on the coding threads.
  template <typename Job>
  void spread(const Group& g, Job&& job);

  const AdpcmLoop& l_;
  const bool adpcm_in_;  // coded input
  const bool adpcm_out_;
  Crew crew_;  // the coding threads, as many as other work leaves processors idle
  Crew io_;    // the calling thread and the one that reads and writes beside it
  AdpcmEncoderState encoder_;
  std::uint64_t data_left_;  // coded input bytes not read yet
  bool read_failed_ = false;
  std::uint64_t samples_ = 0;  // the samples coded so far
  SmallGroup small_;
  std::unique_ptr<Group[]> large_;  // two, from go_large on
  bool tried_large_ = false;        // go_large has run: it is not tried again
  std::size_t slot_ = 0;    // a large group's room for each pass
  std::size_t passes_ = 0;  // and its passes
  // The passes the next group reads: a quarter of passes_ for the first
  // eight groups, half for the next eight, then all. A file of a few
  // megabytes touches no more fresh pages than it needs (each costs a
  // fault) and starts coding soon; a long one gets rounds of the crew that
  // cost little beside their work.
  std::size_t ramp_ = 0;
  unsigned ramp_groups_ = 0;  // groups read at this ramp_
};

// Four passes into the run's pass buffers and out, exactly as the PCM loop
// moves them; coded input one unit to a pass, decoded as it is read, and
// with -a one pass to an encoder call, as the run's encoded_buf holds what
// one pass completes.
void Loop::small_round() {
  RunBuffers& b = l_.bufs;
  OutputSink& sink = l_.sink;
  SmallGroup& g = small_;
  const auto passes = b.passes();
  std::copy(passes.begin(), passes.end(), g.pass);
  if (adpcm_in_) {
    g.n = 0;
    do {
      const auto r = static_cast<std::size_t>(
          std::min<std::uint64_t>(l_.stream.read(b.block_buf.data(), b.block_buf.size()), data_left_));
      g.count[g.n] = decode_unit(codec(), state(), {b.block_buf.data(), r}, {g.pass[g.n], SAMPLE_BUF_SIZE});
      data_left_ -= r;
      ++g.n;
    } while (g.n < PASSES_PER_READ && !at_end() && !failed());
  } else {
    g.n = l_.stream.read_passes(g.pass, PASSES_PER_READ, pass_size(), g.count);
  }
  read_failed_ = failed();
  for (std::size_t i = 0; i < g.n; ++i) {
    g.count[i] = convert_samples({g.pass[i], SAMPLE_BUF_SIZE}, g.count[i], l_.plan, l_.clipped);
    if (l_.meter) l_.meter->add_pcm(g.pass[i], g.count[i]);
  }
  if (!adpcm_out_) {
    sink.put_passes(g.pass, g.count, g.n);
    return;
  }
  for (std::size_t i = 0; i < g.n && !sink.stopped(); ++i) {
    AdpcmPass pass{g.pass[i], static_cast<std::uint32_t>(g.count[i])};
    adpcm_encode_passes(encoder_, l_.plan.out_pcm, l_.plan.out_fmt, {&pass, 1}, b.encoded_buf.data());
    sink.put(pass.out, pass.coded);
  }
}

// Allocates both large groups' buffers; false keeps the groups small for
// the rest of the run, as memory that could not be had once is not asked
// for again every round.
bool Loop::go_large() {
  if (tried_large_) return false;
  tried_large_ = true;
  std::size_t in_bytes = 0;
  if (adpcm_in_) {
    // Every pass one unit, with room for what a unit decodes to.
    slot_ = std::max<std::size_t>(1, codec().unit_pcm());
    passes_ = std::clamp<std::size_t>(GROUP_PCM / slot_, PASSES_PER_READ, GROUP_BLOCKS);
    in_bytes = passes_ * codec().unit_bytes;
  } else {
    slot_ = SAMPLE_BUF_SIZE;
    passes_ = ADPCM_MAX_PASSES;
  }
  // The blocks that the group's PCM and an incomplete block complete.
  const std::uint64_t block_pcm =
      std::uint64_t{l_.plan.out_fmt.wSamplesPerBlock} * l_.plan.out_pcm.nChannels * (l_.plan.out_pcm.wBitsPerSample / 8u);
  const std::size_t out_bytes =
      adpcm_out_ ? (block_pcm + passes_ * slot_) / block_pcm * l_.plan.out_fmt.wfx.nBlockAlign : 0;
  large_.reset(new (std::nothrow) Group[2]);
  if (!large_) return false;
  for (std::size_t k = 0; k < 2; ++k) {
    Group& g = large_[k];
    if ((in_bytes != 0 && !g.in.allocate_unset(in_bytes)) || !g.pcm.allocate_unset(passes_ * slot_) ||
        (out_bytes != 0 && !g.out.allocate_unset(out_bytes))) {
      large_.reset();
      return false;
    }
  }
  encoder_.crew = &crew_;
  ramp_ = std::max(PASSES_PER_READ, passes_ / 4);
  return true;
}

// A large group: PCM passes read four to a call until the group is full or
// a pass comes up short; coded units read with one call and split as reads
// of one unit each would have split them.
void Loop::read_large(Group& g) {
  g.n = 0;
  const std::size_t passes = ramp_;
  if (++ramp_groups_ == 8 && ramp_ < passes_) {
    ramp_ = std::min(passes_, 2 * ramp_);
    ramp_groups_ = 0;
  }
  if (!adpcm_in_) {
    while (g.n < passes) {
      const std::size_t want = std::min(PASSES_PER_READ, passes - g.n);
      for (std::size_t i = 0; i < want; ++i) g.pass[g.n + i] = g.pcm.data() + (g.n + i) * slot_;
      const std::size_t got = l_.stream.read_passes(g.pass + g.n, want, pass_size(), g.count + g.n);
      g.n += got;
      if (got < want || g.count[g.n - 1] < pass_size() || at_end() || failed()) break;
    }
    return;
  }
  const std::size_t align = codec().unit_bytes;
  const std::size_t got = l_.stream.read(g.in.data(), passes * align);
  // The full blocks, then one short one where the input ended or failed.
  g.n = got == passes * align ? passes : got / align + 1;
  for (std::size_t i = 0; i < g.n; ++i) {
    const auto r = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(align, got - i * align), data_left_));
    g.sizes[i] = static_cast<std::uint32_t>(r);  // at most one unit
    data_left_ -= r;
    g.pass[i] = g.pcm.data() + i * slot_;
  }
}

template <typename Job>
void Loop::spread(const Group& g, Job&& job) {
  const auto parts = static_cast<unsigned>((g.n + PASSES_PER_PART - 1) / PASSES_PER_PART);
  crew_.run(parts, [&](unsigned part) {
    const std::size_t from = part * PASSES_PER_PART;
    job(from, std::min(g.n, from + PASSES_PER_PART));
  });
}

void Loop::code_large(Group& g) {
  if (adpcm_in_) {
    const std::size_t align = codec().unit_bytes;
    const auto decode = [&](std::size_t i, BlockState* s) {
      return decode_unit(codec(), s, {g.in.data() + i * align, g.sizes[i]}, {g.pass[i], slot_});
    };
    if (codec().independent()) {
      spread(g, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) g.count[i] = convert_samples({g.pass[i], slot_}, decode(i, nullptr), l_.plan);
      });
    } else {
      for (std::size_t i = 0; i < g.n; ++i) g.count[i] = decode(i, state());
      spread(g, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) g.count[i] = convert_samples({g.pass[i], slot_}, g.count[i], l_.plan);
      });
    }
  } else {
    std::atomic<std::uint64_t> clipped{0};
    spread(g, [&](std::size_t from, std::size_t to) {
      std::uint64_t part = 0;
      for (std::size_t i = from; i < to; ++i) {
        g.count[i] = convert_samples({g.pass[i], slot_}, g.count[i], l_.plan, &part);
      }
      clipped += part;
    });
    *l_.clipped += clipped.load();
  }
  // In order, after the passes are converted side by side.
  if (l_.meter) {
    for (std::size_t i = 0; i < g.n; ++i) l_.meter->add_pcm(g.pass[i], g.count[i]);
  }
  if (!adpcm_out_) return;
  std::uint8_t* out = g.out.data();
  for (std::size_t i = 0; i < g.n; i += ADPCM_MAX_PASSES) {
    const std::size_t n = std::min(ADPCM_MAX_PASSES, g.n - i);
    for (std::size_t k = i; k < i + n; ++k) g.coded[k] = {g.pass[k], static_cast<std::uint32_t>(g.count[k])};
    out += adpcm_encode_passes(encoder_, l_.plan.out_pcm, l_.plan.out_fmt, {g.coded + i, n}, out);
  }
}

// Each pass, or with -a each pass's blocks, in turn until the sink stops.
// Passes that lie one after another in memory go out as one piece while
// all of them fit under the sink's limit, for writes of many pages; from
// the first that may not, pass by pass, so the sink stops where it would.
void Loop::write_large(const Group& g) {
  OutputSink& sink = l_.sink;
  if (adpcm_out_) {
    for (std::size_t i = 0; i < g.n; ++i) sink.put(g.coded[i].out, g.coded[i].coded);
    return;
  }
  std::uint64_t room = sink.room();
  const std::uint8_t* piece[PASSES_PER_READ];
  std::size_t size[PASSES_PER_READ];
  std::size_t pieces = 0;
  std::size_t i = 0;
  for (; i < g.n && g.count[i] <= room; ++i) {
    room -= g.count[i];
    if (pieces != 0 && piece[pieces - 1] + size[pieces - 1] == g.pass[i]) {
      size[pieces - 1] += g.count[i];
      continue;
    }
    if (pieces == PASSES_PER_READ) {
      if (!sink.put_passes(piece, size, pieces)) return;
      pieces = 0;
    }
    piece[pieces] = g.pass[i];
    size[pieces++] = g.count[i];
  }
  if (pieces != 0 && !sink.put_passes(piece, size, pieces)) return;
  for (; i < g.n; i += PASSES_PER_READ) {
    sink.put_passes(g.pass + i, g.count + i, std::min(PASSES_PER_READ, g.n - i));
  }
}

// Group after group: while one is coded, the one before it is written and
// the one after it read, so the input is read ahead by at most one group.
void Loop::run_large() {
  OutputSink& sink = l_.sink;
  std::size_t cur = 0;
  read_large(large_[cur]);
  read_failed_ = failed();
  bool written_before = true;  // no group waits to be written
  for (;;) {
    Group& now = large_[cur];
    Group& other = large_[cur ^ 1];
    const bool may_read = !read_failed_ && !at_end();
    bool read_next = false;
    io_.run(2, [&](unsigned part) {
      if (part == 0) {
        code_large(now);
        return;
      }
      if (!written_before) write_large(other);
      if (may_read && !sink.stopped()) {
        read_large(other);
        read_next = true;
      }
    });
    if (!read_next) {
      write_large(now);
      return;
    }
    read_failed_ = failed();
    written_before = false;
    cur ^= 1;
  }
}

// The samples the input's data holds, when its size is known: units to
// decode, or PCM samples to encode (after mixing).
std::uint64_t Loop::samples_ahead() const {
  const std::uint64_t bytes = l_.input_bytes;
  if (adpcm_in_) return codec().unit_bytes == 0 ? 0 : bytes / codec().unit_bytes * unit_samples();
  const std::uint64_t per_sample = l_.plan.stored.bytes;
  const bool mixed = l_.plan.mix_16 || l_.plan.mix_8;
  return bytes / per_sample / (mixed ? 2 : 1);
}

bool Loop::run() {
  OutputSink& sink = l_.sink;
  const bool spread = crew_.size() > 1;
  bool large = spread && samples_ahead() > SPREAD_AFTER && go_large();
  while (!large && !at_end() && !sink.stopped()) {
    small_round();
    if (read_failed_) break;
    if (adpcm_in_) {
      samples_ += std::uint64_t{small_.n} * unit_samples();
    } else {
      for (std::size_t i = 0; i < small_.n; ++i) samples_ += small_.count[i] / (l_.plan.out_pcm.wBitsPerSample / 8u);
    }
    large = spread && samples_ > SPREAD_AFTER && !at_end() && !sink.stopped() && go_large();
  }
  if (large) run_large();
  if (adpcm_out_ && !sink.stopped()) {
    std::uint8_t* const out = l_.bufs.encoded_buf.data();
    sink.put(out, adpcm_encode(encoder_, l_.plan.out_pcm, nullptr, l_.plan.out_fmt, out, 0));
  }
  return read_failed_;
}

}  // namespace

unsigned coding_threads(unsigned requested) {
  if (requested == 0) return Crew::cores(MAX_CODING_THREADS);
  return std::min(requested, MAX_CODING_THREADS);
}

bool adpcm_passes(const AdpcmLoop& loop) {
  Loop l(loop);
  return l.run();
}

}  // namespace sonvix
