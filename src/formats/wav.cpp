#include "formats/sound_info.h"

namespace sonvix {

// Not built yet: declines every file.
int probe_wav(SoundInfo&) { return 0; }

}  // namespace sonvix
