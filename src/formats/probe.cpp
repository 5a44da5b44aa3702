#include <array>

#include "formats/sound_info.h"

namespace sonvix {

namespace {
using Reader = int (*)(SoundInfo&);

// The order in which readers see the file; the first to recognise it wins.
constexpr std::array<Reader, 8> kChain = {
    probe_au, probe_iff, probe_wav, probe_voc, probe_sndt, probe_sndr, probe_scrs, probe_mod,
};
}  // namespace

int probe_chain(SoundInfo& info) {
  for (Reader reader : kChain) {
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
