// Fixity: digests of inputs and outputs (OpenSSL's libcrypto), and the
// manifest of the outputs that `sha256sum -c` and a BagIt reader check.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/walk.h"

namespace batch {

// The digests of one record, lower-case hexadecimal; empty when not taken.
struct Fixity {
  std::string input_sha256;
  std::string output_sha256;
  std::string data_md5;  // of the output's data chunk bytes
  void clear() {
    input_sha256.clear();
    output_sha256.clear();
    data_md5.clear();
  }
};

// Where the data chunk's bytes lie in a RIFF (or RF64) WAVE file, found by
// walking its chunks; nullopt when there is none.
struct ByteRange {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};
std::optional<ByteRange> find_data_chunk(int fd, std::uint64_t file_size);

// Digests files read once each, front to back, through one large buffer.
// One per thread: it keeps the buffer and the digest contexts.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // The SHA-256 of the whole open file `fd`; "" with `err` set when it
  // cannot be read.
  std::string sha256(int fd, int& err);
  // The SHA-256 of the whole output and the MD5 of its data chunk (""
  // when it has none), in one read.
  bool output(int fd, std::string& sha256, std::string& data_md5, int& err);

 private:
  // `output`: the MD5 of the data chunk into `of_part` too.
  bool digest(int fd, bool output, std::string& whole, std::string* of_part, int& err);

  EVP_MD* sha256_md_ = nullptr;
  EVP_MD* md5_md_ = nullptr;
  EVP_MD_CTX* whole_ = nullptr;
  EVP_MD_CTX* part_ = nullptr;
  std::vector<unsigned char> buffer_;
};

// Whether this libcrypto gives both digests; "" when it does, else why not.
std::string digests_available();

// One manifest line, as `sha256sum` writes it: the digest, two spaces, the
// path. A path holding a backslash, a line feed or a carriage return is
// escaped as `sha256sum` does: a backslash before the line, and those
// characters as \\, \n and \r.
std::string manifest_line(std::string_view sha256, std::string_view path);

// Whether `first_line` is a manifest line (so that a manifest left by an
// earlier run may be replaced).
bool is_manifest_line(std::string_view first_line);

// --manifest FILE: the outputs' digests, collected as the files finish and
// written in path order at the end, under a hidden name that takes FILE's
// only once it is complete.
class Manifest {
 public:
  // False, with the reason, when FILE is something other than a manifest
  // (or an empty file), or its folder cannot be written.
  bool open(const std::string& name, std::string& error);
  bool enabled() const { return !name_.empty(); }
  // The earlier manifest at FILE, for the walk to pass over.
  std::optional<FileId> replaced() const { return replaced_; }
  void add(std::string path, std::string sha256);
  bool close(std::string& error);

 private:
  std::string name_;
  std::optional<FileId> replaced_;
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> lines_;  // path, digest
};

}  // namespace batch
