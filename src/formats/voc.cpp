#include "formats/sound_info.h"

namespace sonvix {

// Not built yet: declines every file.
int probe_voc(SoundInfo&) { return 0; }

}  // namespace sonvix
