// Checked reading of little- and big-endian numbers, from a byte span or (as
// Cursor, input.h) from the input. Past the end a read yields 0 and ok() turns false, so the
// readers stay straight-line and test once.
#pragma once

#include <cstdint>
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
  std::uint64_t u64le() {
    std::uint64_t lo = u32le();
    return lo | (std::uint64_t{u32le()} << 32);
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

// 32-bit byte reversal.
std::uint32_t swap_long(std::uint32_t v);

}  // namespace sonvix
