// What the two sources of the C API (api.cpp, reader.cpp) share: the request
// a call's arguments make, and the public records filled from a run.
#pragma once

#include "common/text_sink.h"
#include "run/run.h"
#include "sonvix/sonvix.h"

namespace sonvix {

// The request for these names and options (NULL options: the defaults);
// `describe` when the caller wants the description.
RunRequest request_for(const char* input, const char* output, const sonvix_options* options, bool describe);

// `info` from what the run found, for `status`.
void fill_info(const ProbedInput& p, const Switches& sw, int status, sonvix_info& info);

// Raw input is unsigned, signed or mu-law; false, with the refusal in `p`
// and a line on `err`, for any other code.
bool raw_encoding_usable(const sonvix_options* options, const TextSink& err, ProbedInput& p);

// The texts of a described input to `texts`; how many there are.
std::size_t give_texts(const ProbedInput& p, sonvix_text_sink texts);

// A call whose own arguments are wrong: `status`, a line on `err`, and the
// reason in `info` when given.
int usage_refusal(int status, const char* reason, const TextSink& err, sonvix_info* info);

}  // namespace sonvix
