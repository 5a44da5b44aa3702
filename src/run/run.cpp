#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "adpcm/adpcm.h"
#include "run/convert.h"
#include "common/byte_reader.h"
#include "run/io.h"
#include "run/wave_header.h"

namespace sonvix {

const char usage_text[] =
    "Usage: sonvix input_file output_file [-r speed] [-s] [-u] [-v] [-8] [-m] [-a]\n"
    "  -r speed  sample rate for the output header (samples are not resampled)\n"
    "  -s        raw input is signed\n"
    "  -u        raw input is mu-law\n"
    "  -v        report what was recognised in the input\n"
    "  -8        write 8-bit samples\n"
    "  -m        mix two channels down to one\n"
    "  -a        write Microsoft ADPCM\n"
    "sonvix " SONVIX_VERSION "\n";

namespace {

constexpr std::size_t ULAW_READ_SIZE = SAMPLE_BUF_SIZE / 2;  // doubles when expanded
constexpr std::size_t STREAM_BUF_SIZE = 64 * 1024;

void print_report(const SoundInfo& info, const TextSink& out) {
  out.print("File type %s, speed %u.%s%s%s\n", info.type_name ? info.type_name : "(null)",
              static_cast<unsigned>(info.rate), info.stereo ? " Stereo detected." : "",
              info.width != WIDTH_8 ? " 16-bit." : "",
              info.encoding == ENC_ADPCM ? " ADPCM." : "");
}

// ADPCM input the loop and the decoder cannot use is refused here, before the
// output exists. Returns the exit status of a refusal, or 0.
int check_adpcm_input(const SoundInfo& info, const char* input_name, const TextSink& err) {
  const std::span<const std::uint8_t> fmt = info.adpcm_fmt.span();
  const WaveFormat wfx = WaveFormat::from_bytes(fmt);
  ByteReader r(fmt);
  r.seek(ADPCM_SAMPLES_PER_BLOCK_AT);
  const std::uint16_t samples_per_block = r.u16le();
  const std::uint16_t num_coef = r.u16le();
  if (!r.ok()) {
    err.print("sonvix: %s: ADPCM fmt chunk of %zu bytes; expected at least %zu\n",
                 input_name, fmt.size(), ADPCM_COEF_AT);
    return 1;
  }
  if (wfx.nChannels < 1 || wfx.nChannels > ADPCM_MAX_CHANNELS) {
    err.print("sonvix: %s: ADPCM input with %u channels; expected 1 or 2\n", input_name,
                 static_cast<unsigned>(wfx.nChannels));
    return 1;
  }
  // A block align of 0 would make every read return nothing without
  // reaching the end of the file.
  if (wfx.nBlockAlign == 0) {
    err.print("sonvix: %s: block align 0 in ADPCM fmt chunk; expected at least 1\n",
                 input_name);
    return 1;
  }
  const std::size_t coef_bytes = ADPCM_COEF_AT + 4 * std::size_t{num_coef};
  if (fmt.size() < coef_bytes) {
    err.print(
                 "sonvix: %s: ADPCM fmt chunk of %zu bytes cannot hold its %u coefficient pairs; "
                 "expected %zu bytes\n",
                 input_name, fmt.size(), static_cast<unsigned>(num_coef), coef_bytes);
    return 1;
  }
  const std::uint64_t decoded = adpcm_decoded_size(wfx.nChannels, samples_per_block,
                                                   info.pcm_fmt.wBitsPerSample, wfx.nBlockAlign);
  if (decoded > SAMPLE_BUF_SIZE) {
    err.print(
                 "sonvix: %s: ADPCM blocks of %u bytes decode to %llu bytes; expected at most %zu\n",
                 input_name, static_cast<unsigned>(wfx.nBlockAlign),
                 static_cast<unsigned long long>(decoded), SAMPLE_BUF_SIZE);
    return 1;
  }
  return 0;
}

}  // namespace

std::uint32_t max_data_bytes(std::size_t header_len) {
  return static_cast<std::uint32_t>(UINT32_MAX - (header_len - 8));
}

bool RunBuffers::allocate() {
  return sample_buf.allocate_unset(SAMPLE_BUF_SIZE) &&
         more_passes.allocate_unset((PASSES_PER_READ - 1) * SAMPLE_BUF_SIZE) &&
         encoded_buf.allocate_unset(SAMPLE_BUF_SIZE);
}

int write_output(const SoundInfo& info, const Options& opts, RunBuffers& bufs, std::FILE* output,
                 const RunNames& names, const Sinks& sinks, RunTotals& totals,
                 std::uint32_t data_limit) {
  const bool adpcm_out = opts.adpcm_out != 0;
  const std::size_t header_len = adpcm_out ? ADPCM_HEADER_LEN : PCM_HEADER_LEN;

  WaveFormat out_pcm_fmt;
  AdpcmFormat out_adpcm_fmt;
  AdpcmEncoderState encoder;
  std::uint8_t* const encoded_buf = bufs.encoded_buf.data();
  if (adpcm_out) {
    out_pcm_fmt = WaveFormat::pcm(output_channels(info, opts), info.rate,
                                  info.width != WIDTH_8 ? 16 : 8);
    adpcm_build_format(out_pcm_fmt, out_adpcm_fmt);
  }

  // ADPCM blocks are small: they are read, and written with -a, through the
  // streams' buffers. PCM passes, decoded blocks among them, move straight
  // between the descriptors and the pass buffers.
  const bool adpcm_in = info.encoding == ENC_ADPCM;
  PassReader in(info.input, !adpcm_in);
  OutputSink sink(output, !adpcm_out, names.output,
                  std::min(data_limit, max_data_bytes(header_len)), sinks.err);
  const std::uint8_t placeholder[ADPCM_HEADER_LEN] = {};
  if (!sink.start(placeholder, header_len)) return sink.status();

  // sample_buf and three more, so that one system call moves four passes.
  std::uint8_t* const passes[PASSES_PER_READ] = {
      bufs.sample_buf.data(), bufs.more_passes.data(), bufs.more_passes.data() + SAMPLE_BUF_SIZE,
      bufs.more_passes.data() + 2 * SAMPLE_BUF_SIZE};
  const std::size_t pass_size = info.encoding == ENC_ULAW ? ULAW_READ_SIZE : SAMPLE_BUF_SIZE;
  std::size_t counts[PASSES_PER_READ];
  std::uint32_t data_left = info.data_size;  // ADPCM input bytes not read yet
  bool read_failed = false;
  while (!in.at_end() && !sink.stopped()) {
    std::size_t n = 0;
    if (adpcm_in) {
      // One block to a pass, up to four passes, so the output still moves
      // four passes to a system call.
      do {
        std::uint32_t r =
            static_cast<std::uint32_t>(in.read(bufs.block_buf.data(), bufs.block_buf.size()));
        r = std::min(r, data_left);
        counts[n] = adpcm_decode_block(info.adpcm_fmt.span(), {bufs.block_buf.data(), r},
                                       info.pcm_fmt, {passes[n], SAMPLE_BUF_SIZE});
        data_left -= r;
        ++n;
      } while (n < PASSES_PER_READ && !in.at_end() && !in.failed());
    } else {
      n = in.read_passes(passes, PASSES_PER_READ, pass_size, counts);
    }
    read_failed = in.failed();
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = convert_samples({passes[i], SAMPLE_BUF_SIZE}, counts[i], info, opts);
    }
    if (adpcm_out) {
      // A count of 0 would end the encoder's stream mid-file; only the flush
      // after the loop may do that.
      for (std::size_t i = 0; i < n && !sink.stopped(); ++i) {
        if (counts[i] == 0) continue;
        std::uint32_t coded = adpcm_encode(encoder, out_pcm_fmt, passes[i], out_adpcm_fmt,
                                           encoded_buf, static_cast<std::uint32_t>(counts[i]));
        sink.put(encoded_buf, coded);
      }
    } else {
      sink.put_passes(passes, counts, n);
    }
    if (read_failed) break;
  }
  if (adpcm_out && !sink.stopped()) {
    std::uint32_t n =
        adpcm_encode(encoder, out_pcm_fmt, passes[0], out_adpcm_fmt, encoded_buf, 0);
    sink.put(encoded_buf, n);
  }
  totals.data_bytes = sink.data_bytes();
  totals.output_bytes = header_len + sink.data_bytes();
  if (sink.status() == STATUS_OUTPUT_FAILED) return sink.status();

  const auto fmt_bytes = out_adpcm_fmt.to_bytes();
  const auto header =
      wave_header(sink.data_bytes(), info, opts,
                  adpcm_out ? std::span<const std::uint8_t>(fmt_bytes) : std::span<const std::uint8_t>());
  if (sink.finish(header) == STATUS_OUTPUT_FAILED) return STATUS_OUTPUT_FAILED;

  if (read_failed) {
    sinks.err.print("sonvix: error reading %s; %s holds the %u data bytes converted before it\n",
                    names.input, names.output, static_cast<unsigned>(sink.data_bytes()));
    totals.stopped_early = true;
    return STATUS_INCOMPLETE;
  }
  if (sink.status() == STATUS_INCOMPLETE) totals.stopped_early = true;
  return sink.status();
}

InputFile::~InputFile() {
  if (file) std::fclose(file);
}

int open_and_probe(const RunRequest& req, const Sinks& sinks, InputFile& in, SoundInfo& info,
                   ProbeOutcome& outcome) {
  info.rate = req.rate;
  info.encoding = req.raw_encoding;
  info.verbose = req.verbose;
  info.out = sinks.out;

  in.file = open_input(req.names.input);
  if (!in.file) {
    sinks.out.print("Input file not found, aborting...\n");
    return 1;
  }
  info.input = in.file;
  // Larger stream buffers than the C library's default, for what still goes
  // through stdio (the readers, ADPCM blocks in and out): each block then
  // costs a fraction of a system call. 64 KiB measured best.
  if (in.stream_buf.allocate_unset(STREAM_BUF_SIZE)) {
    std::setvbuf(in.file, reinterpret_cast<char*>(in.stream_buf.data()), _IOFBF,
                 in.stream_buf.size());
  }
  struct stat st;
  if (fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode)) {
    outcome.file_bytes = static_cast<std::uint64_t>(st.st_size);
  }
  if (req.buffers && !req.buffers->allocate()) {
    sinks.out.print("Can't allocate buffer\n");
    return 1;
  }

  if (std::fseek(in.file, 0, SEEK_SET) != 0) {
    sinks.err.put(usage_text, sizeof usage_text - 1);
    return 2;
  }
  if (std::fread(info.header.data(), 1, HEADER_SIZE, in.file) < HEADER_SIZE) {
    sinks.err.put(usage_text, sizeof usage_text - 1);
    return 3;
  }

  info.type_name = nullptr;
  ReadResult r = probe_chain(info);
  outcome.kind = r.kind;
  if (r.kind == Read::fatal) {
    sinks.out.put(r.out_text);
    if (!r.refusal.empty()) sinks.err.print("sonvix: %s: %s\n", req.names.input, r.refusal.c_str());
    return r.status;
  }
  const std::int64_t at = ftello(in.file);
  outcome.data_offset = at > 0 ? static_cast<std::uint64_t>(at) : 0;

  if (info.rate == 0) info.rate = 11000;
  if (info.verbose) print_report(info, sinks.out);
  if (info.encoding == ENC_ULAW) info.width = WIDTH_16_LE;
  if (info.encoding == ENC_ADPCM) {
    if (int status = check_adpcm_input(info, req.names.input, sinks.err)) return status;
  }
  return 0;
}

int run_conversion(const RunRequest& req, const Sinks& sinks, SoundInfo& info,
                   ProbeOutcome& probed, RunTotals& totals) {
  RunBuffers bufs;
  RunRequest with_buffers = req;
  with_buffers.buffers = &bufs;
  InputFile in;
  if (int status = open_and_probe(with_buffers, sinks, in, info, probed)) return status;

  Options opts = req.opts;
  if (opts.adpcm_out) opts.force_8bit = 0;
  if (info.encoding == ENC_ADPCM) {
    const WaveFormat wfx = WaveFormat::from_bytes(info.adpcm_fmt.span());
    if (!bufs.block_buf.allocate(wfx.nBlockAlign)) {
      sinks.out.print("Can't allocate buffer\n");
      return 1;
    }
  }

  const char* output_name = req.names.output;
  if (access(output_name, F_OK) == 0) {
    sinks.err.print("File %s exists, will not overwrite\n", output_name);
    return STATUS_EXISTS;
  }
  std::FILE* output = nullptr;
  if (int status = create_output(output_name, sinks.err, &output)) return status;
  totals.output_created = true;
  Buffer output_stream_buf;
  if (output_stream_buf.allocate_unset(STREAM_BUF_SIZE)) {
    std::setvbuf(output, reinterpret_cast<char*>(output_stream_buf.data()), _IOFBF,
                 output_stream_buf.size());
  }

  int status = write_output(info, opts, bufs, output, req.names, sinks, totals);
  if (std::fclose(output) != 0) {
    if (status == 0) {
      sinks.err.print("sonvix: error closing %s: %s\n", output_name, error_text(errno).c_str());
    }
    status = STATUS_OUTPUT_FAILED;
  }
  return status;
}

}  // namespace sonvix
