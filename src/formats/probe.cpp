#include "formats/sound_info.h"

namespace sonvix {

int probe_chain(SoundInfo& info, std::span<const Reader> readers) {
  for (Reader reader : readers) {
    // Each reader starts from the beginning, however far the one before it went.
    std::fseek(info.input, 0, SEEK_SET);
    if (reader(info)) return 1;
    if (info.exit_status != 0) return 0;
  }
  // Raw data: every byte of the file is a sample.
  std::fseek(info.input, 0, SEEK_SET);
  return 0;
}

}  // namespace sonvix
