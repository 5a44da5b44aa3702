// The formats in the order they see a file: the first whose probe matches
// and whose open recognises the file wins. A new format is a source of its
// own that defines its row, and one line here.
#pragma once

#include <array>

#include "formats/description.h"

namespace sonvix {

extern const FormatRow au_format;
extern const FormatRow iff_format;
extern const FormatRow wav_format;
extern const FormatRow rf64_format;
extern const FormatRow w64_format;
extern const FormatRow voc_format;
extern const FormatRow sph_format;
extern const FormatRow sndt_format;
extern const FormatRow sndr_format;
extern const FormatRow scrs_format;
extern const FormatRow mod_format;

inline const std::array<const FormatRow*, 11> format_table = {
    &au_format, &iff_format, &wav_format, &rf64_format, &w64_format, &voc_format, &sph_format, &sndt_format, &sndr_format, &scrs_format, &mod_format,
};

}  // namespace sonvix
