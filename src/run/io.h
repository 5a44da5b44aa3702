// The run's descriptor I/O: opening the input, reading passes straight into
// the pass buffers, writing the output with as few system calls as the
// passes allow, and giving the output its name once it is complete.
#pragma once

#include <sys/uio.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/buffer.h"
#include "common/input.h"
#include "common/text_sink.h"

namespace sonvix {

// Exit statuses beyond the usage and input errors.
inline constexpr int STATUS_EXISTS = 5;       // the output file exists
inline constexpr int STATUS_INCOMPLETE = 6;   // stopped early; the output describes what was written
inline constexpr int STATUS_OUTPUT_FAILED = 255;  // the output could not be created or written

// The system's text for an error number, safe to call from many threads.
std::string error_text(int err);

// Opens the input for reading; the descriptor, or -1 with errno set.
int open_input(const char* name);

// Stream buffers for what goes through stdio (the readers, ADPCM blocks in
// and out): each block then costs a fraction of a system call. 64 KiB
// measured best.
inline constexpr std::size_t STREAM_BUF_SIZE = 64 * 1024;

// How an OutputFile comes by its name. The program always takes `usual`;
// tests take the others to run, on a system that has nameless files and
// links for them, what systems without them do.
enum class OutputRoute {
  usual,   // a nameless file where the folder's file system has them, else `hidden`
  hidden,  // a hidden name in the output's folder from the start
  copied,  // a nameless file that no link can name, copied to a hidden name at the end
};

// The output file of one run, given its name only once it is complete: it
// is written as a nameless file (O_TMPFILE) in the output's folder, then
// linked to the name by a call that fails if the name exists; never renamed,
// which would replace. A failed, refused or killed run leaves nothing at the
// name, and with a nameless file nothing at all. Where there are no nameless
// files, or no link can name one, the file is written under a hidden name in
// the same folder, linked to the name, and the hidden name removed; every
// failure removes it too, and only a kill can leave it behind.
class OutputFile {
 public:
  explicit OutputFile(OutputRoute route = OutputRoute::usual) : route_(route) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file that is to become `name` (which must outlive the
  // object), with a stream buffer of its own. Returns 0, or
  // STATUS_OUTPUT_FAILED after reporting to `err`.
  int create(const char* name, const TextSink& err, const char* shown = nullptr);
  // The stream to write the file through; its descriptor may be written too.
  std::FILE* stream() const { return stream_; }
  // Flushes and closes the stream, then gives the file its name. Returns 0,
  // STATUS_EXISTS when the name has appeared since the existence test (this
  // run's file is dropped, the other left alone), or STATUS_OUTPUT_FAILED,
  // after reporting to `err`.
  int publish(const TextSink& err);
  bool published() const { return published_; }
  // What made it fail, for callers that report it: the error number and
  // the operation with the system's text.
  int failure_errno() const { return failure_errno_; }
  const std::string& failure() const { return failure_; }
  // Drops the file unless it has been published; the destructor does it too.
  void discard();

 private:
  // Creates a hidden name in the folder; the descriptor, or -1 with errno.
  int open_hidden();
  // Links the nameless file to the name: 0, EEXIST, or the error of the
  // last way tried.
  int link_nameless(int fd);
  int link_hidden(const TextSink& err);
  // Drop the file and report: the name taken, or what failed and why.
  int exists(const TextSink& err);
  int report(const char* what, int err_no, const TextSink& err);

  OutputRoute route_;
  const char* name_ = nullptr;
  std::string shown_;   // the name as messages show it
  std::string base_;    // the name within its folder
  int dir_fd_ = -1;     // the folder
  std::string hidden_;  // the hidden name while one stands in the folder
  std::FILE* stream_ = nullptr;
  Buffer stream_buf_;
  bool nameless_ = false;
  bool published_ = false;
  int failure_errno_ = 0;
  std::string failure_;
};

// The output side of one run: counts what it writes and stops at the first
// failure or at the size limit, remembering why. PCM passes go straight to
// the descriptor; ADPCM output, a few small blocks per pass, gathers in the
// stream's buffer.
class OutputSink {
 public:
  OutputSink(std::FILE* f, bool direct, const char* name, std::uint64_t limit, const TextSink& err)
      : f_(f), fd_(direct ? fileno(f) : -1), name_(name), limit_(limit), err_(err) {}

  // The placeholder header: not counted as data.
  bool start(const std::uint8_t* p, std::size_t n) {
    if (emit(&p, &n, 1)) return true;
    failed("error writing");
    return false;
  }
  // Data bytes; false once the sink has stopped, after which nothing more
  // is written or reported.
  bool put(const std::uint8_t* p, std::size_t n) { return put_passes(&p, &n, 1); }
  // Several passes in order, written as that many calls of put would write
  // them, but with one system call.
  bool put_passes(const std::uint8_t* const* passes, const std::size_t* counts, std::size_t n) {
    if (stopped()) return false;
    std::size_t fit = 0;
    std::uint64_t bytes = 0;
    for (; fit < n && counts[fit] <= room() - bytes; ++fit) bytes += counts[fit];
    if (!emit(passes, counts, fit)) {
      failed("error writing");
      return false;
    }
    data_bytes_ += bytes;
    if (fit == n) return true;
    err_.print(
                 "sonvix: %s: a WAVE file cannot hold more data; stopped after %llu data bytes\n",
                 name_, static_cast<unsigned long long>(data_bytes_));
    failure_ = "a WAVE file cannot hold more data; stopped after " + std::to_string(data_bytes_) + " data bytes";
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
    // Blocks still in the stream's buffer are written first, so that their
    // failure is reported as the failed write it is, not as the seek's.
    if (std::fflush(f_) != 0) return failed("error writing");
    if (std::fseek(f_, 0, SEEK_SET) != 0) return failed("cannot seek in");
    if (std::fwrite(p, 1, n, f_) != n || std::fflush(f_) != 0) return failed("error writing");
    return status_;
  }
  // Reports a failed operation on the output with the system's reason.
  int failed(const char* what) {
    failure_errno_ = errno;
    failure_ = std::string(what) + ": " + error_text(failure_errno_);
    err_.print("sonvix: %s %s: %s\n", what, name_, error_text(failure_errno_).c_str());
    status_ = STATUS_OUTPUT_FAILED;
    return status_;
  }
  int failure_errno() const { return failure_errno_; }
  const std::string& failure() const { return failure_; }
  std::uint64_t data_bytes() const { return data_bytes_; }
  // The data bytes it takes before the size limit.
  std::uint64_t room() const { return limit_ - data_bytes_; }
  int status() const { return status_; }
  bool stopped() const { return status_ != 0; }

 private:
  static constexpr std::size_t PAGE = 4096;

  // Writes the pieces in order. On the descriptor, the bytes after the last
  // page boundary they reach wait in tail_ for the next call, so that every
  // write starts at a page boundary of the file: the header's 44 or 90
  // bytes would otherwise put every write across pages, which costs the
  // kernel about a quarter more.
  bool emit(const std::uint8_t* const* pieces, const std::size_t* sizes, std::size_t n);
  // Consumes the iovecs as it goes.
  bool write_all(iovec* iov, std::size_t parts);

  std::FILE* f_;
  int fd_;
  const char* name_;
  std::uint64_t limit_;
  const TextSink& err_;
  std::uint64_t data_bytes_ = 0;
  int status_ = 0;
  int failure_errno_ = 0;
  std::string failure_;
  std::uint64_t written_ = 0;  // bytes the descriptor has taken
  std::uint8_t tail_[PAGE];
  std::size_t tail_len_ = 0;
};


}  // namespace sonvix
