/*
 * Computes the digests of files and keeps a manifest of path and digest pairs. Hasher reads a file
 * through one buffer, feeding each piece to SHA-256 and, for an output, the part that overlaps the
 * data chunk to MD5 as well. walk_to_data finds that chunk through a read callback, so one walk
 * serves both a descriptor and bytes already in the buffer. A Manifest is opened first, gathers
 * its pairs through add, and on close writes them to a hidden file that is renamed into place;
 * both open and close check that what stands at the name may be replaced.
 */
#include "batch/fixity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/file_bytes.h"

namespace batch {

namespace {

// Large enough that a read costs little beside hashing it; small enough to
// stay in the core's cache between the two digests of an output.
constexpr std::size_t kBufferBytes = 256 << 10;


std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  h.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    h.push_back(digits[p[i] >> 4]);
    h.push_back(digits[p[i] & 15]);
  }
  return h;
}

bool finish(EVP_MD_CTX* ctx, std::string& out) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, md, &n) != 1) return false;
  out = hex(md, n);
  return true;
}

// `read(p, n, at)` reads n bytes at `at`, false when it cannot.
template <typename Read>
std::optional<ByteRange> walk_to_data(Read read, std::uint64_t file_size) {
  unsigned char head[12];
  if (file_size < 12 || !read(head, 12, 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return std::nullopt;
  std::optional<std::uint64_t> ds64_data;
  std::uint64_t at = 12;
  // `at` stays at or below file_size throughout, so this subtraction cannot wrap.
  while (file_size - at >= 8) {
    unsigned char ch[8];
    if (!read(ch, 8, at)) return std::nullopt;
    std::uint64_t len = u32le(ch + 4);
    const std::uint64_t body = at + 8;
    // The ds64 body starts with the 64-bit RIFF size; the data size follows at byte 8.
    if (rf64 && std::memcmp(ch, "ds64", 4) == 0 && len >= 16) {
      unsigned char d[16];
      if (!read(d, 16, body)) return std::nullopt;
      ds64_data = u64le(d + 8);
    }
    if (std::memcmp(ch, "data", 4) == 0) {
      // In RF64 the 32-bit size says "see ds64".
      if (len == UINT32_MAX && ds64_data) len = *ds64_data;
      // The length is cut to what the file holds: a chunk that claims 1,000 bytes with 400 left
      // gives 400. read_wave_facts reports such a file as a problem instead.
      return ByteRange{body, std::min(len, file_size - body)};
    }
    const std::uint64_t step = len + (len & 1);
    // Comparing with the bytes left, before adding, is what keeps `at` inside the file.
    if (step > file_size - body) return std::nullopt;
    at = body + step;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ByteRange> find_data_chunk(int fd, std::uint64_t file_size) {
  return walk_to_data([fd](unsigned char* p, std::size_t n, std::uint64_t at) { return read_at(fd, p, n, at); },
                      file_size);
}

// Fetching is itself the test, and a null result means the algorithm is not on offer. Freeing null
// does nothing, so both results are released unchecked.
std::string digests_available() {
  EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  std::string problem;
  if (!sha || !md5) problem = std::string("libcrypto does not give ") + (!sha ? "SHA-256" : "MD5");
  EVP_MD_free(sha);
  EVP_MD_free(md5);
  return problem;
}

// A failed fetch or allocation leaves a null member, which digest reports as ENOSYS on each call.
Hasher::Hasher()
    : sha256_md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
      md5_md_(EVP_MD_fetch(nullptr, "MD5", nullptr)),
      whole_(EVP_MD_CTX_new()),
      part_(EVP_MD_CTX_new()) {}

Hasher::~Hasher() {
  EVP_MD_CTX_free(whole_);
  EVP_MD_CTX_free(part_);
  EVP_MD_free(sha256_md_);
  EVP_MD_free(md5_md_);
}

std::string Hasher::sha256(int fd, int& err) {
  std::string whole;
  if (!digest(fd, false, whole, nullptr, err)) return {};
  return whole;
}

// Clearing first matters: digest leaves the MD5 string alone when it finds no data chunk, and a
// reused string would keep the previous file's value.
bool Hasher::output(int fd, std::string& sha256, std::string& data_md5, int& err) {
  data_md5.clear();
  return digest(fd, true, sha256, &data_md5, err);
}

bool Hasher::digest(int fd, bool output, std::string& whole, std::string* of_part, int& err) {
  err = 0;
  if (!sha256_md_ || !md5_md_ || !whole_ || !part_) {
    err = ENOSYS;
    return false;
  }
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // This is a hint for read-ahead; its result is ignored because the reads work without it.
  if (size > kBufferBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Initialising again resets the context, which lets one Hasher take file after file.
  if (EVP_DigestInit_ex(whole_, sha256_md_, nullptr) != 1) {
    err = ENOSYS;
    return false;
  }
  std::optional<ByteRange> part;
  bool first = true;
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer_.data(), buffer_.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // The walk has to run before any byte is hashed, since this first buffer may already hold the
    // start of the data.
    if (first && output) {
      // The chunk headers mostly lie in the first buffer; past it they are
      // read from the file.
      const auto got = static_cast<std::uint64_t>(n);
      part = walk_to_data(
          [&](unsigned char* p, std::size_t k, std::uint64_t from) {
            // The test is written as a subtraction so that a large offset cannot overflow a sum.
            if (from <= got && k <= got - from) {
              std::memcpy(p, buffer_.data() + from, k);
              return true;
            }
            return read_at(fd, p, k, from);
          },
          size);
      if (part && EVP_DigestInit_ex(part_, md5_md_, nullptr) != 1) {
        err = ENOSYS;
        return false;
      }
    }
    first = false;
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    EVP_DigestUpdate(whole_, buffer_.data(), static_cast<std::size_t>(n));
    if (part) {
      // The overlap of this buffer with the data chunk.
      const std::uint64_t from = std::max(at, part->at);
      const std::uint64_t to = std::min(at + got, part->at + part->size);
      // With a 262,144-byte buffer and 300,000 data bytes at offset 44, the first full buffer
      // gives bytes 44 to 262,144 and the next gives the remaining 37,900, starting at the
      // buffer's front.
      if (from < to) EVP_DigestUpdate(part_, buffer_.data() + (from - at), static_cast<std::size_t>(to - from));
    }
    at += got;
  }
  if (!finish(whole_, whole) || (part && of_part && !finish(part_, *of_part))) {
    err = ENOSYS;
    return false;
  }
  return true;
}

std::string manifest_line(std::string_view sha256, std::string_view path) {
  const bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
  std::string line;
  if (escape) line.push_back('\\');
  line.append(sha256);
  line += "  ";
  for (const char c : path) {
    if (!escape) {
      line.push_back(c);
    } else if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

bool is_manifest_line(std::string_view line) {
  // manifest_line puts this backslash before a line with an escaped path, so the digest starts one
  // character later.
  if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
  // The 66 characters are 64 hexadecimal digits and two spaces; the path after them is not looked
  // at.
  if (line.size() < 66) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return line.substr(64, 2) == "  ";
}

namespace {

// Empty, or its first line is a manifest line; nullopt when it is not a
// regular file.
std::optional<bool> holds_manifest(const std::string& name, FileId& id) {
  // Since at most the first 67 characters decide, a long path cut off at 600 does no harm.
  const auto line = first_line(AT_FDCWD, name, 600, id);
  if (!line) return std::nullopt;
  return line->empty() || is_manifest_line(*line);
}

}  // namespace

bool Manifest::open(const std::string& name, std::string& error) {
  struct stat st;
  // lstat and first_line both refuse to follow a link, so a symbolic link at the name is rejected
  // even if it leads to a manifest.
  if (lstat(name.c_str(), &st) == 0) {
    FileId id{};
    const auto ours = holds_manifest(name, id);
    if (!ours || !*ours) {
      error = name + " exists and is not a manifest; it is not replaced";
      return false;
    }
    replaced_ = id;
  } else if (errno != ENOENT) {
    error = "cannot create the manifest " + name + ": " + std::strerror(errno);
    return false;
  }
  // Set on success alone: after a failed open, enabled() is false and close does nothing.
  name_ = name;
  return true;
}

void Manifest::add(std::string path, std::string sha256) {
  const std::lock_guard<std::mutex> hold(lock_);
  lines_.emplace_back(std::move(path), std::move(sha256));
}

// Takes no lock, so the threads that call add must be done before this runs.
bool Manifest::close(std::string& error) {
  if (name_.empty()) return true;
  std::sort(lines_.begin(), lines_.end());
  const std::size_t slash = name_.rfind('/');
  // The hidden file lies in the manifest's own folder because rename cannot cross file systems:
  // "out/m.txt" in process 123 gives "out/.sonvix-batch-manifest-123".
  const std::string hidden = (slash == std::string::npos ? std::string() : name_.substr(0, slash + 1)) +
                             ".sonvix-batch-manifest-" + std::to_string(getpid());
  const auto fail = [&](const char* what, int err) {
    error = std::string(what) + " the manifest " + name_ + ": " + std::strerror(err);
    unlink(hidden.c_str());
    return false;
  };
  std::FILE* f = std::fopen(hidden.c_str(), "wbx");
  if (!f) return fail("cannot create", errno);
  for (const auto& [path, digest] : lines_) {
    const std::string line = manifest_line(digest, path);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  // errno is kept here because fclose may change it.
  const int err = errno;
  // fclose stands first in the test so that the stream is closed even when writing has failed.
  if (std::fclose(f) != 0 || !written) return fail("error writing", written ? errno : err);
  // Only a manifest is replaced, also when something took the name while
  // the run went on.
  FileId id{};
  struct stat st;
  if (lstat(name_.c_str(), &st) == 0) {
    const auto ours = holds_manifest(name_, id);
    if (!ours || !*ours) {
      // Unlike fail, this path leaves the hidden file in place, as it is complete and holds the
      // run's digests.
      error = name_ + " was replaced by something else while the run went on; this run's manifest is " + hidden;
      return false;
    }
  }
  // rename swaps the name in one step, so a reader finds the earlier manifest or the whole new
  // one.
  if (rename(hidden.c_str(), name_.c_str()) != 0) return fail("cannot name", errno);
  return true;
}

}  // namespace batch
