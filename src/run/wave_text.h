// What -p adds to a WAVE output between its fmt (and fact) chunk and its
// data chunk: a LIST/INFO chunk of the input's texts, and for PCM a
// Broadcast WAVE bext chunk that says what the output was made from and by
// what.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/description.h"
#include "run/plan.h"

namespace sonvix {

// The source as the bext chunk names it.
struct SourceFile {
  std::string name;                   // its file name, without folders
  std::optional<std::int64_t> mtime;  // its modification time, seconds since 1970 (UTC)
};

// The LIST/INFO chunk of `d`'s texts that have an INFO field, each padded
// to an even size; empty when none has.
std::vector<std::uint8_t> info_chunk(const Description& d);

// The bext chunk (version 1, or a WAVE input's own with two lines added to
// its coding history).
std::vector<std::uint8_t> bext_chunk(const Description& d, const OutputPlan& plan, const Switches& sw,
                                     const SourceFile& source);

// The coding history's two lines, CR LF after each: the source's, then
// this conversion's.
std::string coding_history(const Description& d, const OutputPlan& plan, const Switches& sw,
                           const SourceFile& source);

// Both chunks as -p writes them: the bext only for PCM output.
std::vector<std::uint8_t> preserved_chunks(const Description& d, const OutputPlan& plan, const Switches& sw,
                                           const SourceFile& source);

}  // namespace sonvix
