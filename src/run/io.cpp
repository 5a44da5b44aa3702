#include "run/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sonvix {

std::string error_text(int err) {
  char buf[256];
  // The GNU form returns the text, in buf or in a static string of its own.
  return strerror_r(err, buf, sizeof buf);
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


std::size_t PassReader::read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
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

bool OutputSink::emit(const std::uint8_t* const* pieces, const std::size_t* sizes, std::size_t n) {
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

bool OutputSink::write_all(iovec* iov, std::size_t parts) {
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

int create_output(const char* name, const TextSink& err, std::FILE** out) {
  // Created exclusively: a file or link that appears after the existence
  // test is neither overwritten nor followed.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      err.print("File %s exists, will not overwrite\n", name);
      return STATUS_EXISTS;
    }
    err.print("sonvix: cannot create %s: %s\n", name, error_text(errno).c_str());
    return STATUS_OUTPUT_FAILED;
  }
  *out = fdopen(fd, "wb");
  if (!*out) {
    err.print("sonvix: cannot create %s: %s\n", name, error_text(errno).c_str());
    close(fd);
    unlink(name);  // empty, and made by this run
    return STATUS_OUTPUT_FAILED;
  }
  return 0;
}

}  // namespace sonvix
