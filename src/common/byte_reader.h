// Checked reading of little- and big-endian numbers, from a byte span or from
// the input stream. Past the end a read yields 0 and ok() turns false, so the
// readers stay straight-line and test once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

namespace sonvix {

// Multi-byte numbers in either byte order, built from the source's u8().
template <typename Source>
class NumberReads {
 public:
  std::uint16_t u16le() {
    std::uint16_t lo = self().u8();
    return static_cast<std::uint16_t>(lo | (self().u8() << 8));
  }
  std::uint16_t u16be() {
    std::uint16_t hi = self().u8();
    return static_cast<std::uint16_t>((hi << 8) | self().u8());
  }
  std::uint32_t u32le() {
    std::uint32_t lo = u16le();
    return lo | (std::uint32_t{u16le()} << 16);
  }
  std::uint32_t u32be() {
    std::uint32_t hi = u16be();
    return (hi << 16) | u16be();
  }

 private:
  Source& self() { return static_cast<Source&>(*this); }
};

class ByteReader : public NumberReads<ByteReader> {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8() {
    if (pos_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return bytes_[pos_++];
  }
  // True when the next four bytes are `id`; consumes them either way.
  bool fourcc(const char id[4]) {
    char got[4];
    for (char& c : got) c = static_cast<char>(u8());
    return ok_ && std::memcmp(got, id, 4) == 0;
  }
  void skip(std::size_t n) {
    if (n > remaining()) {
      pos_ = bytes_.size();
      ok_ = false;
      return;
    }
    pos_ += n;
  }
  void seek(std::size_t pos) {
    if (pos > bytes_.size()) {
      pos_ = bytes_.size();
      ok_ = false;
      return;
    }
    pos_ = pos;
  }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The same vocabulary over the open input, for what lies beyond the first
// 132 bytes. A short read yields 0 for the missing bytes and clears ok().
class StreamReader : public NumberReads<StreamReader> {
 public:
  explicit StreamReader(std::FILE* f) : f_(f) {}

  // One byte as getc gives it: EOF (-1) at the end.
  int get() {
    int c = std::getc(f_);
    if (c == EOF) ok_ = false;
    return c;
  }
  std::uint8_t u8() {
    int c = get();
    return c == EOF ? 0 : static_cast<std::uint8_t>(c);
  }
  // Reads up to out.size() bytes; returns how many arrived.
  std::size_t read(std::span<std::uint8_t> out) {
    std::size_t n = std::fread(out.data(), 1, out.size(), f_);
    if (n < out.size()) ok_ = false;
    return n;
  }
  // Relative seek; sizes from files are unsigned 32-bit, so n is never negative
  // by accident and always fits off_t. A 32-bit off_t would turn a chunk size
  // of 0xFFFFFFF8 into a seek backwards, walking one chunk forever; the build
  // asks for 64-bit offsets, and this holds it to that.
  static_assert(sizeof(off_t) == 8, "64-bit file offsets needed: build with _FILE_OFFSET_BITS=64");
  bool skip(std::int64_t n) { return fseeko(f_, static_cast<off_t>(n), SEEK_CUR) == 0; }
  bool seek(std::int64_t pos) { return fseeko(f_, static_cast<off_t>(pos), SEEK_SET) == 0; }
  std::int64_t tell() const { return ftello(f_); }
  // The file's length in bytes, or -1 when it has none to find (a pipe); the
  // stream stays where it was. Each call drops the stream's buffer: callers
  // find it once.
  std::int64_t size() {
    const std::int64_t here = tell();
    if (here < 0 || fseeko(f_, 0, SEEK_END) != 0) return -1;
    const std::int64_t end = tell();
    seek(here);
    return end;
  }
  bool eof() const { return std::feof(f_) != 0; }
  bool ok() const { return ok_; }
  std::FILE* file() const { return f_; }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

// 32-bit byte reversal.
std::uint32_t swap_long(std::uint32_t v);

// Next four bytes of `f`: least significant first when `swap` is 0, most
// significant first otherwise. Bytes missing at the end of the file count as 0.
std::uint32_t read_long(std::FILE* f, std::uint16_t swap);

}  // namespace sonvix
