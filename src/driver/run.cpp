#include "driver/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "adpcm/adpcm.h"
#include "driver/convert.h"
#include "driver/wave_header.h"
#include "formats/byte_reader.h"

namespace sonvix {

namespace {

constexpr std::size_t ULAW_READ_SIZE = SAMPLE_BUF_SIZE / 2;  // doubles when expanded
constexpr std::size_t STREAM_BUF_SIZE = 64 * 1024;

void report_errno(const char* what, const char* name, int err) {
  std::fprintf(stderr, "sonvix: %s %s: %s\n", what, name, std::strerror(err));
}

void print_report(const SoundInfo& info) {
  std::printf("File type %s, speed %u.%s%s%s\n", info.type_name ? info.type_name : "(null)",
              static_cast<unsigned>(info.rate), info.stereo ? " Stereo detected." : "",
              info.width != WIDTH_8 ? " 16-bit." : "",
              info.encoding == ENC_ADPCM ? " ADPCM." : "");
}

// ADPCM input the loop and the decoder cannot use is refused here, before the
// output exists; otherwise block_buf gets one block. Returns the exit status
// of a refusal, or 0.
int prepare_adpcm_input(SoundInfo& info, const char* input_name) {
  const std::span<const std::uint8_t> fmt = info.adpcm_fmt.span();
  const WaveFormat wfx = WaveFormat::from_bytes(fmt);
  ByteReader r(fmt);
  r.seek(ADPCM_SAMPLES_PER_BLOCK_AT);
  const std::uint16_t samples_per_block = r.u16le();
  const std::uint16_t num_coef = r.u16le();
  if (!r.ok()) {
    std::fprintf(stderr, "sonvix: %s: ADPCM fmt chunk of %zu bytes; expected at least %zu\n",
                 input_name, fmt.size(), ADPCM_COEF_AT);
    return 1;
  }
  if (wfx.nChannels < 1 || wfx.nChannels > ADPCM_MAX_CHANNELS) {
    std::fprintf(stderr, "sonvix: %s: ADPCM input with %u channels; expected 1 or 2\n", input_name,
                 static_cast<unsigned>(wfx.nChannels));
    return 1;
  }
  // A block align of 0 would make every read return nothing without
  // reaching the end of the file.
  if (wfx.nBlockAlign == 0) {
    std::fprintf(stderr, "sonvix: %s: block align 0 in ADPCM fmt chunk; expected at least 1\n",
                 input_name);
    return 1;
  }
  const std::size_t coef_bytes = ADPCM_COEF_AT + 4 * std::size_t{num_coef};
  if (fmt.size() < coef_bytes) {
    std::fprintf(stderr,
                 "sonvix: %s: ADPCM fmt chunk of %zu bytes cannot hold its %u coefficient pairs; "
                 "expected %zu bytes\n",
                 input_name, fmt.size(), static_cast<unsigned>(num_coef), coef_bytes);
    return 1;
  }
  const std::uint64_t decoded = adpcm_decoded_size(wfx.nChannels, samples_per_block,
                                                   info.pcm_fmt.wBitsPerSample, wfx.nBlockAlign);
  if (decoded > SAMPLE_BUF_SIZE) {
    std::fprintf(stderr,
                 "sonvix: %s: ADPCM blocks of %u bytes decode to %llu bytes; expected at most %zu\n",
                 input_name, static_cast<unsigned>(wfx.nBlockAlign),
                 static_cast<unsigned long long>(decoded), SAMPLE_BUF_SIZE);
    return 1;
  }
  if (!info.block_buf.allocate(wfx.nBlockAlign)) {
    std::printf("Can't allocate buffer\n");
    return 1;
  }
  return 0;
}

// Opens the input for reading without waiting: a FIFO that no one writes to
// would block the open forever, and it cannot be rewound anyway, so the
// rewind that follows refuses it. Reads block as usual afterwards.
std::FILE* open_input(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

// The output side of one run: counts what it writes and stops at the first
// failure or at the size limit, remembering why.
class OutputSink {
 public:
  OutputSink(std::FILE* f, const char* name, std::uint32_t limit) : f_(f), name_(name), limit_(limit) {}

  bool put(const std::uint8_t* p, std::size_t n) {
    if (n > limit_ - data_bytes_) {
      std::fprintf(stderr,
                   "sonvix: %s: a WAVE file cannot hold more data; stopped after %u data bytes\n",
                   name_, static_cast<unsigned>(data_bytes_));
      status_ = STATUS_INCOMPLETE;
      return false;
    }
    if (n != 0 && std::fwrite(p, 1, n, f_) != n) {
      failed("error writing");
      return false;
    }
    data_bytes_ += static_cast<std::uint32_t>(n);
    return true;
  }
  // Reports a failed operation on the output with the system's reason.
  int failed(const char* what) {
    report_errno(what, name_, errno);
    status_ = STATUS_OUTPUT_FAILED;
    return status_;
  }
  std::uint32_t data_bytes() const { return data_bytes_; }
  int status() const { return status_; }
  bool stopped() const { return status_ != 0; }

 private:
  std::FILE* f_;
  const char* name_;
  std::uint32_t limit_;
  std::uint32_t data_bytes_ = 0;
  int status_ = 0;
};

}  // namespace

std::uint32_t max_data_bytes(std::size_t header_len) {
  return static_cast<std::uint32_t>(UINT32_MAX - (header_len - 8));
}

int write_output(SoundInfo& info, const Options& opts, std::FILE* output, const char* input_name,
                 const char* output_name, std::uint32_t data_limit) {
  const bool adpcm_out = opts.adpcm_out != 0;
  const std::size_t header_len = adpcm_out ? ADPCM_HEADER_LEN : PCM_HEADER_LEN;

  WaveFormat out_pcm_fmt;
  AdpcmFormat out_adpcm_fmt;
  AdpcmEncoderState encoder;
  std::uint8_t encoded_buf[SAMPLE_BUF_SIZE];
  if (adpcm_out) {
    out_pcm_fmt = WaveFormat::pcm(output_channels(info, opts), info.rate,
                                  info.width != WIDTH_8 ? 16 : 8);
    adpcm_build_format(out_pcm_fmt, out_adpcm_fmt);
  }

  OutputSink sink(output, output_name, std::min(data_limit, max_data_bytes(header_len)));
  const std::uint8_t placeholder[ADPCM_HEADER_LEN] = {};
  if (std::fwrite(placeholder, 1, header_len, output) != header_len) {
    return sink.failed("error writing");
  }

  std::FILE* in = info.input;
  std::span<std::uint8_t> samples(info.sample_buf, SAMPLE_BUF_SIZE);
  bool read_failed = false;
  while (!std::feof(in) && !sink.stopped()) {
    std::size_t count;
    if (info.encoding == ENC_ADPCM) {
      std::uint32_t r = static_cast<std::uint32_t>(
          std::fread(info.block_buf.data(), 1, info.block_buf.size(), in));
      r = std::min(r, info.data_left);
      count = adpcm_decode_block(info.adpcm_fmt.span(), {info.block_buf.data(), r}, info.pcm_fmt,
                                 samples);
      info.data_left -= r;
    } else {
      count = std::fread(info.sample_buf, 1,
                         info.encoding == ENC_ULAW ? ULAW_READ_SIZE : SAMPLE_BUF_SIZE, in);
    }
    read_failed = std::ferror(in) != 0;
    count = convert_samples(samples, count, info, opts);
    if (adpcm_out) {
      // A count of 0 would end the encoder's stream mid-file; only the flush
      // after the loop may do that.
      if (count != 0) {
        std::uint32_t n = adpcm_encode(encoder, out_pcm_fmt, info.sample_buf, out_adpcm_fmt,
                                       encoded_buf, static_cast<std::uint32_t>(count));
        sink.put(encoded_buf, n);
      }
    } else {
      sink.put(info.sample_buf, count);
    }
    if (read_failed) break;
  }
  if (adpcm_out && !sink.stopped()) {
    std::uint32_t n =
        adpcm_encode(encoder, out_pcm_fmt, info.sample_buf, out_adpcm_fmt, encoded_buf, 0);
    sink.put(encoded_buf, n);
  }
  if (sink.status() == STATUS_OUTPUT_FAILED) return sink.status();

  const auto fmt_bytes = out_adpcm_fmt.to_bytes();
  const auto header =
      wave_header(sink.data_bytes(), info, opts,
                  adpcm_out ? std::span<const std::uint8_t>(fmt_bytes) : std::span<const std::uint8_t>());
  if (std::fseek(output, 0, SEEK_SET) != 0) return sink.failed("cannot seek in");
  if (std::fwrite(header.data(), 1, header.size(), output) != header.size()) {
    return sink.failed("error writing");
  }
  if (std::fflush(output) != 0) return sink.failed("error writing");

  if (read_failed) {
    std::fprintf(stderr, "sonvix: error reading %s; %s holds the %u data bytes converted before it\n",
                 input_name, output_name, static_cast<unsigned>(sink.data_bytes()));
    return STATUS_INCOMPLETE;
  }
  return sink.status();
}

int run_sonvix(int argc, char** argv) {
  SoundInfo info;
  Options opts;
  scan_options(argc, argv, info, opts);

  if (opts.usage_error || argc < 2) {
    std::fputs(usage_text, stderr);
    return 1;
  }
  if (optind >= argc) {
    std::fputs("Input file required\n", stderr);
    return 1;
  }
  const char* input_name = argv[optind];
  if (optind + 1 >= argc) {
    std::fputs("Output file required\n", stderr);
    return 2;
  }
  const char* output_name = argv[optind + 1];

  info.input = open_input(input_name);
  if (!info.input) {
    std::printf("Input file not found, aborting...\n");
    return 1;
  }
  // Larger stream buffers than the C library's default: each 16384-byte pass
  // then costs a fraction of a system call. 64 KiB measured best.
  static char input_stream_buf[STREAM_BUF_SIZE];
  std::setvbuf(info.input, input_stream_buf, _IOFBF, sizeof input_stream_buf);
  // Closes the input on every path from here on.
  struct InputCloser {
    std::FILE* f;
    ~InputCloser() { std::fclose(f); }
  } input_closer{info.input};

  Buffer sample_buf;
  if (!sample_buf.allocate(SAMPLE_BUF_SIZE)) {
    std::printf("Can't allocate buffer\n");
    return 1;
  }
  info.sample_buf = sample_buf.data();

  if (std::fseek(info.input, 0, SEEK_SET) != 0) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  if (std::fread(info.header.data(), 1, HEADER_SIZE, info.input) < HEADER_SIZE) {
    std::fputs(usage_text, stderr);
    return 3;
  }

  info.type_name = nullptr;
  probe_chain(info);
  if (info.exit_status != 0) return info.exit_status;

  if (info.rate == 0) info.rate = 11000;
  if (info.verbose) print_report(info);
  if (opts.adpcm_out) opts.force_8bit = 0;
  if (info.encoding == ENC_ULAW) info.width = WIDTH_16_LE;
  if (info.encoding == ENC_ADPCM) {
    if (int status = prepare_adpcm_input(info, input_name)) return status;
  }

  if (access(output_name, F_OK) == 0) {
    std::fprintf(stderr, "File %s exists, will not overwrite\n", output_name);
    return STATUS_EXISTS;
  }
  // Created exclusively: a file or link that appears after the test above is
  // neither overwritten nor followed.
  int fd = open(output_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      std::fprintf(stderr, "File %s exists, will not overwrite\n", output_name);
      return STATUS_EXISTS;
    }
    report_errno("cannot create", output_name, errno);
    return STATUS_OUTPUT_FAILED;
  }
  std::FILE* output = fdopen(fd, "wb");
  if (!output) {
    report_errno("cannot create", output_name, errno);
    close(fd);
    unlink(output_name);  // empty, and made by this run
    return STATUS_OUTPUT_FAILED;
  }
  static char output_stream_buf[STREAM_BUF_SIZE];
  std::setvbuf(output, output_stream_buf, _IOFBF, sizeof output_stream_buf);

  int status = write_output(info, opts, output, input_name, output_name);
  if (std::fclose(output) != 0) {
    if (status == 0) report_errno("error closing", output_name, errno);
    status = STATUS_OUTPUT_FAILED;
  }
  return status;
}

}  // namespace sonvix
