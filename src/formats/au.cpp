#include "formats/sound_info.h"

namespace sonvix {

// Not built yet: declines every file.
int probe_au(SoundInfo&) { return 0; }

}  // namespace sonvix
