// Little-endian numbers and identifiers written in order into a byte area
// the caller has sized: the counterpart of ByteReader for records, headers
// and block headers. A write past the end is dropped and clears ok().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sonvix {

class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

  void u8(std::uint8_t v) {
    if (pos_ >= out_.size()) {
      ok_ = false;
      return;
    }
    out_[pos_++] = v;
  }
  void u16le(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void s16le(std::int16_t v) { u16le(static_cast<std::uint16_t>(v)); }
  void u32le(std::uint32_t v) {
    u16le(static_cast<std::uint16_t>(v));
    u16le(static_cast<std::uint16_t>(v >> 16));
  }
  void id(std::string_view s) {
    for (char c : s) u8(static_cast<std::uint8_t>(c));
  }
  void bytes(std::span<const std::uint8_t> b) {
    for (auto v : b) u8(v);
  }
  std::size_t pos() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace sonvix
