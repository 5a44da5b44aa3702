// A heap byte buffer that reports a failed allocation instead of throwing,
// so every caller can answer it with its own message and status.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace sonvix {

class Buffer {
 public:
  // Replaces the contents with n zero bytes; false when memory cannot be had.
  bool allocate(std::size_t n) {
    if (!allocate_unset(n)) return false;
    std::memset(data_.get(), 0, size_);
    return true;
  }
  // The same without setting the bytes: a pass buffer is always written
  // before it is read, and pages never touched cost a short run no memory.
  bool allocate_unset(std::size_t n) {
    data_.reset(new (std::nothrow) std::uint8_t[n == 0 ? 1 : n]);
    size_ = data_ ? n : 0;
    return data_ != nullptr;
  }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool allocated() const { return data_ != nullptr; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace sonvix
