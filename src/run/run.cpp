/*
 * Converts one input into one output file, and keeps the outcome in records the caller owns.
 * run_conversion first has open_and_probe open the input, identify it and leave its description
 * and sample stream in ProbedInput. A plan made from that description and the switches then fixes
 * the header length, the sample form and the data limit. write_output follows the plan: it
 * reserves room for the header, moves the samples pass by pass through the conversion into the
 * sink, and writes the real header once the data size is known. RunTotals collects counts and
 * failures on the way, and the output is published only after that.
 */
#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "adpcm/adpcm.h"
#include "common/crew.h"
#include "run/adpcm_passes.h"
#include "run/convert.h"
#include "run/wave_text.h"

namespace sonvix {

namespace {

// What the report says of the stored samples: their width beyond 8 bits,
// or a coding other than linear; mu-law says nothing, as it always has.
const char* sample_text(const SampleFormat& f) {
  // The coding is settled before the width, so float samples of 4 bytes read " Float." and not "
  // 32-bit.", and companded ones get no width text.
  if (f.companding == Companding::ulaw) return "";
  if (f.companding == Companding::alaw) return " A-law.";
  if (f.is_float) return " Float.";
  if (f.bytes == 3) return " 24-bit.";
  if (f.bytes == 4) return " 32-bit.";
  return f.bytes == 2 ? " 16-bit." : "";
}

// The codec of coded samples, after their width.
const char* codec_text(Codec c) {
  switch (c) {
    case Codec::ms_adpcm: return " ADPCM.";
    case Codec::ima_wav: return " IMA ADPCM.";
    case Codec::ima4: return " IMA4 ADPCM.";
    case Codec::gsm: return " GSM 6.10.";
    case Codec::creative4: return " Creative 4-bit ADPCM.";
    case Codec::creative26: return " Creative 2.6-bit ADPCM.";
    case Codec::creative2: return " Creative 2-bit ADPCM.";
    case Codec::creative16: return " Creative 16-bit ADPCM.";
    case Codec::none: break;
  }
  return "";
}

void print_report(const Description& d, const OutputPlan& plan, const TextSink& out) {
  out.print("File type %s, speed %u.%s%s%s\n", d.format ? d.format : "(null)",
            static_cast<unsigned>(plan.rate), d.channels == 2 ? " Stereo detected." : "",
            sample_text(stored_form(d)), codec_text(d.sample.codec));
}

// Leaves the reason in `p` and hands back the matching exit status, so a caller can refuse in one
// return statement. With `shown` empty the record carries only the detail.
int refused(ProbedInput& p, Refusal why, std::string detail, std::string shown = {}) {
  p.refusal = {why, std::move(detail), std::move(shown)};
  return p.refusal.status();
}

}  // namespace

// The stream goes first, while the descriptor it may read from is still open. Memory input leaves
// fd at -1, and then there is nothing to close.
ProbedInput::~ProbedInput() {
  opened.stream.reset();
  if (fd >= 0) close(fd);
}

int write_output(const OutputPlan& plan, SampleStream& stream, RunBuffers& bufs, std::FILE* output,
                 const RunNames& names, const Sinks& sinks, RunTotals& totals, std::uint64_t data_limit,
                 unsigned threads, std::uint64_t input_bytes) {
  // ADPCM output, a few small blocks a pass, goes through the stream's
  // buffer; PCM passes straight to the descriptor.
  OutputSink sink(output, !plan.adpcm_out, names.output, std::min(data_limit, plan.data_limit), sinks.err);
  // Zero bytes hold the header's place, so the data land at their final offset. The header built
  // below must therefore be plan.header_len bytes long.
  const std::vector<std::uint8_t> placeholder(plan.header_len);
  if (!sink.start(placeholder.data(), plan.header_len)) return sink.status();

  bool read_failed = false;
  if (plan.blocks_in || plan.adpcm_out) {
    read_failed = adpcm_passes({plan, bufs, stream, sink, threads, input_bytes, &totals.clipped, totals.meter});
  } else {
    // Four passes, so that one system call moves them all.
    const auto passes = bufs.passes();
    // Each count has two meanings in turn: the bytes read into a pass, then the bytes its
    // converted samples take up.
    std::size_t counts[PASSES_PER_READ];
    while (!stream.at_end() && !sink.stopped()) {
      const std::size_t n = stream.read_passes(passes.data(), PASSES_PER_READ, plan.pass_size, counts);
      // The failure is only noted here. Passes that arrived before it are still converted,
      // measured and written, and the loop is left after that.
      read_failed = stream.failed();
      for (std::size_t i = 0; i < n; ++i) {
        counts[i] = convert_samples({passes[i], SAMPLE_BUF_SIZE}, counts[i], plan, &totals.clipped);
        if (totals.meter) totals.meter->add_pcm(passes[i], counts[i]);
      }
      sink.put_passes(passes.data(), counts, n);
      if (read_failed) break;
    }
  }
  totals.data_bytes = sink.data_bytes();
  totals.output_bytes = plan.header_len + sink.data_bytes();
  totals.rf64 = plan.keep && keep_is_rf64(plan.keep_form, sink.data_bytes());
  // Copies the sink's error into the totals, because the sink is gone once this function returns.
  const auto failed = [&] {
    totals.failure_errno = sink.failure_errno();
    totals.failure = sink.failure();
    return sink.status();
  };
  // A failed output outranks a failed read: with the data not written, no header is attempted and
  // the read error goes unreported.
  if (sink.status() == STATUS_OUTPUT_FAILED) return failed();

  // Both header forms carry the data size, which is known only now that the sink has taken the
  // last pass.
  const std::vector<std::uint8_t> header =
      plan.keep ? keep_header(plan.keep_form, sink.data_bytes(), plan.chunks)
                : wave_header(static_cast<std::uint32_t>(sink.data_bytes()), plan);
  if (sink.finish(header) == STATUS_OUTPUT_FAILED) return failed();

  // This comes after the header is finished, so the output is a complete file of the samples
  // converted before the error. EIO is a general number, which run_conversion replaces when the
  // input has kept a more exact one.
  if (read_failed) {
    totals.failure_errno = EIO;
    totals.failure = "error reading the input; the output holds the " + std::to_string(sink.data_bytes()) +
                     " data bytes converted before it";
    sinks.err.print("sonvix: error reading %s; %s holds the %llu data bytes converted before it\n",
                    names.input, names.output, static_cast<unsigned long long>(sink.data_bytes()));
    totals.stopped_early = true;
    return STATUS_INCOMPLETE;
  }
  if (sink.status() == STATUS_INCOMPLETE) {
    totals.stopped_early = true;
    totals.failure = sink.failure();
  }
  return sink.status();
}

// Works in a fixed order: open, allocate, check that the input can be rewound, read the first
// bytes, offer them to the formats, then check what they found. Each refusal returns at once with
// its reason in `p`. What was opened stays in `p`, whose destructor closes it.
int open_and_probe(const RunRequest& req, const Sinks& sinks, ProbedInput& p, RunBuffers* buffers,
                   const std::span<const std::uint8_t>* memory) {
  Description seed;
  seed.sample = req.sw.raw;
  if (memory) {
    p.input = Input::memory(*memory);
    seed.file_bytes = memory->size();
  } else {
    p.fd = open_input(req.names.input);
    if (p.fd < 0) {
      // errno is saved before printing, since output calls may change it.
      const int err = errno;
      sinks.out.print("Input file not found, aborting...\n");
      return refused(p, Refusal::cannot_open, "cannot be opened: " + error_text(err));
    }
    p.input = Input::descriptor(p.fd);
    struct stat st;
    // Anything but a regular file keeps a size of 0 and no modification time.
    if (fstat(p.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      seed.file_bytes = static_cast<std::uint64_t>(st.st_size);
      p.mtime = static_cast<std::int64_t>(st.st_mtime);
    }
  }
  p.file_bytes = seed.file_bytes;
  if (buffers && !buffers->allocate()) {
    sinks.out.print("Can't allocate buffer\n");
    return refused(p, Refusal::no_memory, "Can't allocate buffer");
  }

  // Every reader reads by position: an input that cannot be read so from its
  // start (a pipe) is not read at all.
  if (!memory && lseek(p.fd, 0, SEEK_SET) != 0) {
    return refused(p, Refusal::cannot_rewind, "cannot be read from the start again (not a regular file)");
  }
  // `got` may be less than PROBE_SIZE for a small file. Only that many bytes of p.first are
  // filled, so the context below is given a span of just those.
  const std::size_t got = p.input.read_at(0, p.first);
  if (got < HEADER_SIZE) {
    const std::uint64_t n = seed.file_bytes;
    return refused(p, Refusal::not_sound,
                   "too short to be sound (" + std::to_string(n) + (n == 1 ? " byte)" : " bytes)"));
  }

  const OpenContext cx{p.input, {p.first, got}, req.sw.verbose, sinks.out, req.describe, req.sw.keep};
  p.opened = open_input(cx, std::move(seed));
  if (p.opened.kind == Opened::refused) {
    p.refusal = p.opened.refusal;
    // Text meant for standard output is printed as it stands. Only a refusal without such text
    // gets the general line on standard error, so the user sees one message and not two.
    sinks.out.put(p.refusal.shown);
    if (p.refusal.shown.empty()) {
      sinks.err.print("sonvix: %s: %s\n", req.shown().input, p.refusal.detail.c_str());
    }
    return p.refusal.status();
  }
  // Declined is not refused: no format claimed the file, and the run goes on with the description
  // at hand.
  p.raw = p.opened.kind == Opened::declined;
  const Description& d = p.opened.d;
  if (req.sw.keep && std::size_t{d.sample.bytes} * d.channels > KEEP_MAX_FRAME) {
    // Each pass holds whole frames; one this large does not fit.
    const std::string why = "frames of " + std::to_string(d.channels) + " channels of " +
                            std::to_string(d.sample.bytes) + " bytes, larger than the " +
                            std::to_string(KEEP_MAX_FRAME) + " bytes -k takes";
    sinks.err.print("sonvix: %s: %s\n", req.shown().input, why.c_str());
    return refused(p, Refusal::unsupported, why);
  }

  // This plan serves the report alone, which takes just the rate from it. The plan that drives the
  // conversion is made later, with the parsed ADPCM record.
  if (req.sw.verbose) print_report(d, plan_output(d, req.sw), sinks.out);
  if (d.sample.codec == Codec::ms_adpcm) {
    // ADPCM input the loop and the decoder cannot use is refused here,
    // before the output exists.
    AdpcmParsed parsed = adpcm_parse_input(d.codec_record.span(), SAMPLE_BUF_SIZE);
    p.adpcm = parsed.input;
    if (!parsed.ok) {
      sinks.err.print("sonvix: %s: %s\n", req.shown().input, parsed.refusal.c_str());
      return refused(p, parsed.malformed ? Refusal::malformed : Refusal::unsupported, parsed.refusal);
    }
  }
  return 0;
}

// Nothing is created until the input has been accepted, the plan made and the buffers allocated,
// so refusals up to there leave no output behind. From then on the status decides: 0 and
// STATUS_INCOMPLETE publish the file, other values do not.
int run_conversion(const RunRequest& req, const Sinks& sinks, ProbedInput& p, RunTotals& totals) {
  RunBuffers bufs;
  if (int status = open_and_probe(req, sinks, p, &bufs)) return status;
  const Description& d = p.description();
  OutputPlan plan = plan_output(d, req.sw, p.adpcm);
  if (req.sw.preserve) {
    const std::string_view name(req.names.input);
    // Only the last part of the path goes into the preserved chunks: "/a/b.voc" gives "b.voc", and
    // a name without a slash is kept whole.
    const std::size_t slash = name.rfind('/');
    add_chunks(plan, preserved_chunks(d, plan, req.sw,
                                      {std::string(slash == name.npos ? name : name.substr(slash + 1)), p.mtime}));
  }
  if (req.sw.verbose && plan_narrows(plan)) {
    sinks.out.print("Precision reduced from %u to %u bits.\n", 8u * plan.stored.bytes, narrowed_bits(plan));
  }

  // The test keeps the unsigned subtraction from wrapping. An unknown file size of 0 gives 0 here,
  // not a huge count.
  std::uint64_t input_bytes = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  if (plan.blocks_in) {
    // Coded input counts no further than its coded data, so bytes that follow them in the file are
    // left out.
    input_bytes = std::min<std::uint64_t>(input_bytes, d.codec_data);
    if (!bufs.block_buf.allocate(plan.blocks.unit_bytes) || !bufs.block_state.start(plan.blocks)) {
      sinks.out.print("Can't allocate buffer\n");
      return refused(p, Refusal::no_memory, "Can't allocate buffer");
    }
  }

  // On this call's stack: a meter of the output's channels allocates
  // nothing. Its spans are of the frames sonvix_info gives, as a meter over
  // a handle's frames has them.
  std::optional<Meter> meter;
  if (req.measure) {
    try {
      meter.emplace(plan.channels, plan.bits, expected_data(d, plan, p.adpcm).frames);
      // Samples wider than 16 bits, and float ones, are announced to the meter with their width in
      // bytes: 24 bits gives 3.
      if (plan.keep && (plan.bits > 16 || plan.keep_form.is_float)) meter->wide_pcm(plan.bits / 8u, plan.keep_form.is_float);
      totals.meter = &*meter;
    } catch (const std::bad_alloc&) {
      // The run goes on unmeasured, as it goes on without the larger
      // buffers; the record says no frames.
    }
  }

  const char* output_name = req.names.output;
  // The test uses the real name, while the message shows the printable one. An existing file ends
  // the run before OutputFile is set up.
  if (access(output_name, F_OK) == 0) {
    sinks.err.print("File %s exists, will not overwrite\n", req.shown().output);
    return STATUS_EXISTS;
  }
  // The file gets its name only once complete (a read error and the size
  // limit make a complete file too); any other end leaves nothing there.
  OutputFile output(req.output_route);
  const auto failed = [&](int status) {
    if (status == STATUS_OUTPUT_FAILED) {
      totals.failure_errno = output.failure_errno();
      totals.failure = output.failure();
    }
    return status;
  };
  if (int status = output.create(output_name, sinks.err, req.shown().output)) return failed(status);
  // UINT64_MAX adds no limit of its own: write_output takes the smaller of the two, so the plan's
  // limit applies.
  int status = write_output(plan, *p.opened.stream, bufs, output.stream(), req.shown(), sinks, totals, UINT64_MAX,
                            coding_threads(req.sw.threads), input_bytes);
  // An incomplete run is published too, because its header matches the data written. If publishing
  // fails, that status replaces the earlier one.
  if (status == 0 || status == STATUS_INCOMPLETE) {
    if (int published = output.publish(sinks.err)) status = failed(published);
  }
  if (status == STATUS_INCOMPLETE && p.input.error_number() != 0) totals.failure_errno = p.input.error_number();
  totals.output_created = output.published();
  // Measures are handed over only for a file that exists under its name, so `measured` is not set
  // for an output that was dropped.
  if (totals.meter && totals.output_created) {
    totals.meter->get(totals.measures);
    totals.measured = true;
  }
  totals.meter = nullptr;
  if (req.sw.verbose && totals.clipped != 0 && totals.output_created) {
    sinks.out.print("Clipped %llu sample%s beyond full scale.\n", static_cast<unsigned long long>(totals.clipped),
                    totals.clipped == 1 ? "" : "s");
  }
  return status;
}

}  // namespace sonvix
