#include "formats/sound_info.h"

namespace sonvix {

// Not built yet: these decline every file.
int probe_sndt(SoundInfo&) { return 0; }
int probe_sndr(SoundInfo&) { return 0; }
int probe_scrs(SoundInfo&) { return 0; }
int probe_mod(SoundInfo&) { return 0; }

}  // namespace sonvix
