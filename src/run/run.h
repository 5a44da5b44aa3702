// One whole conversion, as the library runs it for each call: the input, its
// description, the buffers and the counters of a run belong to it, and its
// texts go to the caller's sinks.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <string>

#include "adpcm/adpcm.h"
#include "common/input.h"
#include "common/text_sink.h"
#include "formats/description.h"
#include "run/buffers.h"
#include "run/io.h"
#include "run/measure.h"
#include "run/plan.h"

namespace sonvix {

struct Sinks {
  TextSink out;  // what the program prints on standard output
  TextSink err;  // and on standard error
};

struct RunNames {
  const char* input = nullptr;
  const char* output = nullptr;
};

struct RunRequest {
  RunNames names;
  // The names as messages show them (shown_name), set by `named`.
  std::string shown_input, shown_output;
  RunNames shown() const { return {shown_input.c_str(), shown_output.c_str()}; }
  Switches sw;
  // Count the frames even where it takes a walk of the file (a Creative
  // Voice File's blocks); a conversion that reports nothing does not.
  bool describe = false;
  // Measure the samples as they are written (RunTotals::meter).
  bool measure = false;
  // How the output gets its name; only tests change it (the C API cannot).
  OutputRoute output_route = OutputRoute::usual;
};

// A request for these names, with the names its messages show.
inline RunRequest named(const char* input, const char* output) {
  RunRequest req;
  req.names = {input, output};
  req.shown_input = shown_name(input);
  req.shown_output = shown_name(output);
  return req;
}

// An input, opened and described: what a conversion or a reading handle
// goes on from. It owns the descriptor it opened.
struct ProbedInput {
  int fd = -1;
  Input input;
  std::uint8_t first[PROBE_SIZE];
  Opened opened;           // the readers' answer: the description and the stream
  bool raw = false;        // no reader recognised the file
  Refused refusal;         // why it is not converted, when it is not
  AdpcmInput adpcm;        // ADPCM input: its parsed record
  std::uint64_t file_bytes = 0;  // 0 when not a regular file
  std::optional<std::int64_t> mtime;  // a regular file's modification time

  ProbedInput() = default;
  ProbedInput(const ProbedInput&) = delete;
  ProbedInput& operator=(const ProbedInput&) = delete;
  ~ProbedInput();
  const Description& description() const { return opened.d; }
};

struct RunTotals {
  std::uint64_t data_bytes = 0;
  std::uint64_t output_bytes = 0;
  bool stopped_early = false;
  bool output_created = false;
  bool rf64 = false;  // -k: the header written is RF64
  std::uint64_t clipped = 0;  // samples beyond full scale, clipped
  Meter* meter = nullptr;  // a measuring request: the run's meter, while it runs
  bool measured = false;   // and `measures` holds what the samples written measure
  sonvix_measures measures{};
  int failure_errno = 0;  // statuses 255 and 6: the system's error number
  std::string failure;    // and what went wrong
};

// Opens the input named in `req` (or, with `memory`, reads those bytes),
// reads its first bytes and offers it to the formats, printing what the run
// prints up to the creation of the output. Returns 0 when the conversion can
// go on, or the exit status, with the refusal in `p`. `buffers`, when given,
// are allocated where the run allocates its working buffer, so a failure
// reads as it always has.
int open_and_probe(const RunRequest& req, const Sinks& sinks, ProbedInput& p,
                   RunBuffers* buffers = nullptr, const std::span<const std::uint8_t>* memory = nullptr);

// Writes the placeholder header, converts the input's stream to its end, and
// writes the final header at offset 0. `names` are as messages show them. Returns 0, STATUS_INCOMPLETE or
// STATUS_OUTPUT_FAILED; the caller closes the output. `data_limit` lowers
// the data size at which writing stops.
int write_output(const OutputPlan& plan, SampleStream& stream, RunBuffers& bufs, std::FILE* output,
                 const RunNames& names, const Sinks& sinks, RunTotals& totals, std::uint64_t data_limit,
                 unsigned threads, std::uint64_t input_bytes);

// The whole run sequence after the command line; returns the exit status.
int run_conversion(const RunRequest& req, const Sinks& sinks, ProbedInput& p, RunTotals& totals);

}  // namespace sonvix
