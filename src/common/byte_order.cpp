#include "common/byte_reader.h"

namespace sonvix {

std::uint32_t swap_long(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

std::uint32_t read_long(std::FILE* f, std::uint16_t swap) {
  StreamReader in(f);
  return swap ? in.u32be() : in.u32le();
}

}  // namespace sonvix
