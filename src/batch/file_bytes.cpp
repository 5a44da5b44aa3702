/*
 * Reads small pieces of files at given offsets with pread, which leaves the descriptor's own file
 * position where it was.
 */
#include "batch/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

bool read_at(int fd, unsigned char* p, std::size_t n, std::uint64_t at) {
  while (n != 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

std::optional<std::string> first_line(int dir, const std::string& name, std::size_t most, FileId& id) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can turn
  // it away.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  id = FileId{st.st_dev, st.st_ino};
  std::string line(most, '\0');
  const ssize_t n = pread(fd, line.data(), most, 0);
  close(fd);
  if (n < 0) return std::nullopt;
  line.resize(static_cast<std::size_t>(n));
  // With no line feed, find gives npos and min keeps all that was read.
  line.resize(std::min(line.size(), line.find('\n')));
  return line;
}

}  // namespace batch
