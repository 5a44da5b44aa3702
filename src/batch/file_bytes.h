// Small reads of the files the batch program checks: its outputs' chunks,
// and the first line of a file it may replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "batch/walk.h"

namespace batch {

inline std::uint16_t u16le(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t u32le(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t u64le(const unsigned char* p) { return u32le(p) | std::uint64_t{u32le(p + 4)} << 32; }

// `n` bytes at `at`, through short reads; false at the end or on an error.
bool read_at(int fd, unsigned char* p, std::size_t n, std::uint64_t at);

// The first line (up to `most` bytes) of the regular file `name` in `dir`
// (AT_FDCWD: the current folder), not followed if a link, and its identity;
// nullopt when it is not a regular file or cannot be read.
std::optional<std::string> first_line(int dir, const std::string& name, std::size_t most, FileId& id);

}  // namespace batch
