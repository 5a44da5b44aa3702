#include "run/run.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "adpcm/adpcm.h"
#include "run/convert.h"
#include "run/wave_header.h"
#include "common/byte_reader.h"

namespace sonvix {

namespace {

constexpr std::size_t ULAW_READ_SIZE = SAMPLE_BUF_SIZE / 2;  // doubles when expanded
constexpr std::size_t STREAM_BUF_SIZE = 64 * 1024;
// Passes moved by one system call: a system call costs about as much as
// converting a pass, so four to a call.
constexpr std::size_t PASSES_PER_READ = 4;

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

// Reads the passes of one run. A stream with a descriptor (every file the
// program opens) is read straight into the passes from the stream's logical
// position on, which saves the copy through the stream's own buffer; the
// stream is not read again. Other streams are read through stdio.
class PassReader {
 public:
  PassReader(std::FILE* f, bool direct)
      : f_(f), end_(std::feof(f) != 0), error_(std::ferror(f) != 0) {
    const int fd = direct ? fileno(f) : -1;
    if (fd < 0) return;
    const off_t pos = ftello(f);
    if (pos >= 0 && lseek(fd, pos, SEEK_SET) == pos) {
      fd_ = fd;
      file_pos_ = static_cast<std::uint64_t>(pos);
    }
  }

  // Fills p with n bytes unless the input ends or fails first.
  std::size_t read(std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    read_passes(&p, 1, n, &got);
    return got;
  }

  // Fills the passes one after another, `size` bytes each, as that many
  // reads of one pass would, but with as few system calls as the input
  // allows. Returns how many passes took part: the full ones and the first
  // short one (which may hold nothing), whose counts are in `counts`.
  std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                          std::size_t* counts) {
    if (fd_ < 0) {
      for (std::size_t i = 0; i < n; ++i) {
        counts[i] = std::fread(passes[i], 1, size, f_);
        end_ = std::feof(f_) != 0;
        error_ = std::ferror(f_) != 0;
        if (counts[i] < size) return i + 1;
      }
      return n;
    }
    const std::size_t want = n * size;
    std::size_t total = 0;
    // Bytes read ahead last time come first.
    while (total < want && ahead_len_ != 0) {
      const std::size_t i = total / size, at = total % size;
      const std::size_t step = std::min(size - at, ahead_len_);
      std::memcpy(passes[i] + at, ahead_ + ahead_at_, step);
      ahead_at_ += step;
      ahead_len_ -= step;
      total += step;
    }
    if (ahead_len_ == 0) ahead_at_ = 0;
    while (total < want && !end_ && !error_) {
      iovec iov[PASSES_PER_READ + 1];
      int parts = 0;
      for (std::size_t i = total / size; i < n; ++i, ++parts) {
        const std::size_t skip = i == total / size ? total % size : 0;
        iov[parts] = {passes[i] + skip, size - skip};
      }
      // Up to the next page boundary of the file goes into ahead_, so that
      // the next read starts on one: reads across pages cost the kernel
      // noticeably more, and data chunks seldom start on a boundary.
      const std::size_t reach = (file_pos_ + (want - total)) % PAGE;
      iov[parts++] = {ahead_, reach == 0 ? 0 : PAGE - reach};
      const ssize_t r = ::readv(fd_, iov, parts);
      if (r > 0) {
        const auto got = static_cast<std::size_t>(r);
        file_pos_ += got;
        const std::size_t into_passes = std::min(got, want - total);
        total += into_passes;
        ahead_len_ = got - into_passes;
      } else if (r == 0) {
        end_ = true;
      } else if (errno != EINTR) {
        error_ = true;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = total <= i * size ? 0 : std::min(size, total - i * size);
    }
    return total == want ? n : total / size + 1;
  }
  bool at_end() const { return end_; }
  bool failed() const { return error_; }

 private:
  static constexpr std::size_t PAGE = 4096;

  std::FILE* f_;
  int fd_ = -1;
  bool end_;
  bool error_;
  std::uint64_t file_pos_ = 0;  // the descriptor's offset
  std::uint8_t ahead_[PAGE];
  std::size_t ahead_at_ = 0;
  std::size_t ahead_len_ = 0;
};

// The output side of one run: counts what it writes and stops at the first
// failure or at the size limit, remembering why. PCM passes go straight to
// the descriptor; ADPCM output, a few small blocks per pass, gathers in the
// stream's buffer.
class OutputSink {
 public:
  OutputSink(std::FILE* f, bool direct, const char* name, std::uint32_t limit)
      : f_(f), fd_(direct ? fileno(f) : -1), name_(name), limit_(limit) {}

  // The placeholder header: not counted as data.
  bool start(const std::uint8_t* p, std::size_t n) {
    if (emit(&p, &n, 1)) return true;
    failed("error writing");
    return false;
  }
  bool put(const std::uint8_t* p, std::size_t n) { return put_passes(&p, &n, 1); }
  // Several passes in order, written as that many calls of put would write
  // them, but with one system call.
  bool put_passes(const std::uint8_t* const* passes, const std::size_t* counts, std::size_t n) {
    std::size_t fit = 0;
    std::uint32_t bytes = 0;
    for (; fit < n && counts[fit] <= limit_ - data_bytes_ - bytes; ++fit) {
      bytes += static_cast<std::uint32_t>(counts[fit]);
    }
    if (!emit(passes, counts, fit)) {
      failed("error writing");
      return false;
    }
    data_bytes_ += bytes;
    if (fit == n) return true;
    std::fprintf(stderr,
                 "sonvix: %s: a WAVE file cannot hold more data; stopped after %u data bytes\n",
                 name_, static_cast<unsigned>(data_bytes_));
    status_ = STATUS_INCOMPLETE;
    return false;
  }
  // Writes what waits, then the final header over the placeholder; the status.
  int finish(std::span<const std::uint8_t> header) {
    const std::uint8_t* p = header.data();
    const std::size_t n = header.size();
    if (fd_ >= 0) {
      iovec rest{tail_, tail_len_};
      if (!write_all(&rest, 1)) return failed("error writing");
      if (lseek(fd_, 0, SEEK_SET) != 0) return failed("cannot seek in");
      iovec head{const_cast<std::uint8_t*>(p), n};
      if (!write_all(&head, 1)) return failed("error writing");
      return status_;
    }
    if (std::fseek(f_, 0, SEEK_SET) != 0) return failed("cannot seek in");
    if (std::fwrite(p, 1, n, f_) != n || std::fflush(f_) != 0) return failed("error writing");
    return status_;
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
  static constexpr std::size_t PAGE = 4096;

  // Writes the pieces in order. On the descriptor, the bytes after the last
  // page boundary they reach wait in tail_ for the next call, so that every
  // write starts at a page boundary of the file: the header's 44 or 90
  // bytes would otherwise put every write across pages, which costs the
  // kernel about a quarter more.
  bool emit(const std::uint8_t* const* pieces, const std::size_t* sizes, std::size_t n) {
    if (fd_ < 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i] != 0 && std::fwrite(pieces[i], 1, sizes[i], f_) != sizes[i]) return false;
      }
      return true;
    }
    iovec iov[PASSES_PER_READ + 1];
    std::size_t parts = 0;
    std::size_t total = tail_len_;
    iov[parts++] = {tail_, tail_len_};
    for (std::size_t i = 0; i < n; ++i) {
      iov[parts++] = {const_cast<std::uint8_t*>(pieces[i]), sizes[i]};
      total += sizes[i];
    }
    const std::size_t keep = std::min(total, (written_ + total) % PAGE);
    // The kept bytes are the last ones of the pieces; take them off the end.
    std::uint8_t kept[PAGE];
    for (std::size_t left = keep; left != 0;) {
      iovec& last = iov[parts - 1];
      const std::size_t step = std::min(left, last.iov_len);
      last.iov_len -= step;
      left -= step;
      std::memcpy(kept + left, static_cast<std::uint8_t*>(last.iov_base) + last.iov_len, step);
      if (last.iov_len == 0) --parts;
    }
    if (!write_all(iov, parts)) return false;
    written_ += total - keep;
    std::memcpy(tail_, kept, keep);
    tail_len_ = keep;
    return true;
  }
  // Consumes the iovecs as it goes.
  bool write_all(iovec* iov, std::size_t parts) {
    while (parts != 0) {
      if (iov->iov_len == 0) {
        ++iov;
        --parts;
        continue;
      }
      const ssize_t w = ::writev(fd_, iov, static_cast<int>(parts));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      for (auto left = static_cast<std::size_t>(w); left != 0;) {
        const std::size_t step = std::min(left, iov->iov_len);
        iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + step;
        iov->iov_len -= step;
        left -= step;
        if (iov->iov_len == 0) {
          ++iov;
          --parts;
        }
      }
    }
    return true;
  }

  std::FILE* f_;
  int fd_;
  const char* name_;
  std::uint32_t limit_;
  std::uint32_t data_bytes_ = 0;
  int status_ = 0;
  std::uint64_t written_ = 0;  // bytes the descriptor has taken
  std::uint8_t tail_[PAGE];
  std::size_t tail_len_ = 0;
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

  // ADPCM blocks are small: they are read, and written with -a, through the
  // streams' buffers. PCM passes, decoded blocks among them, move straight
  // between the descriptors and the pass buffers.
  const bool adpcm_in = info.encoding == ENC_ADPCM;
  PassReader in(info.input, !adpcm_in);
  OutputSink sink(output, !adpcm_out, output_name,
                  std::min(data_limit, max_data_bytes(header_len)));
  const std::uint8_t placeholder[ADPCM_HEADER_LEN] = {};
  if (!sink.start(placeholder, header_len)) return sink.status();

  // sample_buf and three more, so that one system call moves four passes.
  static std::uint8_t more_passes[PASSES_PER_READ - 1][SAMPLE_BUF_SIZE];
  std::uint8_t* const passes[PASSES_PER_READ] = {info.sample_buf, more_passes[0], more_passes[1],
                                                 more_passes[2]};
  const std::size_t pass_size = info.encoding == ENC_ULAW ? ULAW_READ_SIZE : SAMPLE_BUF_SIZE;
  std::size_t counts[PASSES_PER_READ];
  bool read_failed = false;
  while (!in.at_end() && !sink.stopped()) {
    std::size_t n = 0;
    if (adpcm_in) {
      // One block to a pass, up to four passes, so the output still moves
      // four passes to a system call.
      do {
        std::uint32_t r =
            static_cast<std::uint32_t>(in.read(info.block_buf.data(), info.block_buf.size()));
        r = std::min(r, info.data_left);
        counts[n] = adpcm_decode_block(info.adpcm_fmt.span(), {info.block_buf.data(), r},
                                       info.pcm_fmt, {passes[n], SAMPLE_BUF_SIZE});
        info.data_left -= r;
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
        adpcm_encode(encoder, out_pcm_fmt, info.sample_buf, out_adpcm_fmt, encoded_buf, 0);
    sink.put(encoded_buf, n);
  }
  if (sink.status() == STATUS_OUTPUT_FAILED) return sink.status();

  const auto fmt_bytes = out_adpcm_fmt.to_bytes();
  const auto header =
      wave_header(sink.data_bytes(), info, opts,
                  adpcm_out ? std::span<const std::uint8_t>(fmt_bytes) : std::span<const std::uint8_t>());
  if (sink.finish(header) == STATUS_OUTPUT_FAILED) return STATUS_OUTPUT_FAILED;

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
  // Larger stream buffers than the C library's default, for what still goes
  // through stdio (the readers, ADPCM blocks in and out): each block then
  // costs a fraction of a system call. 64 KiB measured best.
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
