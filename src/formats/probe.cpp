#include "formats/sound_info.h"

namespace sonvix {

ReadResult probe_chain(SoundInfo& info, std::span<const Reader> readers) {
  for (Reader reader : readers) {
    // Each reader starts from the beginning, however far the one before it went.
    std::fseek(info.input, 0, SEEK_SET);
    ReadResult r = reader(info);
    if (r.kind != Read::declined) return r;
  }
  // Raw data: every byte of the file is a sample.
  std::fseek(info.input, 0, SEEK_SET);
  return Read::declined;
}

}  // namespace sonvix
