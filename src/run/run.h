// One whole run of the program, and the part of it that writes the output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/options.h"
#include "formats/sound_info.h"

namespace sonvix {

// Exit statuses beyond the usage and input errors.
inline constexpr int STATUS_EXISTS = 5;       // the output file exists
inline constexpr int STATUS_INCOMPLETE = 6;   // stopped early; the output describes what was written
inline constexpr int STATUS_OUTPUT_FAILED = 255;  // the output could not be created or written

// Largest data chunk a WAVE header can describe: the RIFF size, data size
// plus header length less 8, must fit 32 bits.
std::uint32_t max_data_bytes(std::size_t header_len);

// Writes the placeholder header, converts the input from its current
// position to the end, and writes the final header at offset 0. Returns 0,
// STATUS_INCOMPLETE or STATUS_OUTPUT_FAILED; the caller closes both streams.
// `data_limit` lowers the data size at which writing stops.
int write_output(SoundInfo& info, const Options& opts, std::FILE* output, const char* input_name,
                 const char* output_name, std::uint32_t data_limit = UINT32_MAX);

// The whole run sequence for an argument vector; returns the exit status.
int run_sonvix(int argc, char** argv);

}  // namespace sonvix
