// The C API: the public records in and out of the run code.
#include <cstring>

#include "adpcm/adpcm.h"
#include "run/run.h"
#include "run/wave_header.h"
#include "sonvix/sonvix.h"

namespace {

using namespace sonvix;

// The run's codes are the public ones: make_request and fill_info copy them.
static_assert(ENC_UNSIGNED == SONVIX_ENC_UNSIGNED);
static_assert(ENC_SIGNED == SONVIX_ENC_SIGNED);
static_assert(ENC_ULAW == SONVIX_ENC_ULAW);
static_assert(ENC_ADPCM == SONVIX_ENC_ADPCM);

TextSink to_sink(sonvix_sink s) { return TextSink{s.write, s.context}; }

RunRequest make_request(const char* input, const char* output, const sonvix_options* options) {
  sonvix_options defaults;
  sonvix_options_init(&defaults);
  const sonvix_options& o = options ? *options : defaults;
  RunRequest req;
  req.names = {input, output};
  req.rate = o.rate;
  req.raw_encoding = o.raw_encoding;
  req.verbose = o.verbose ? 1 : 0;
  req.opts.force_8bit = o.force_8bit ? 1 : 0;
  req.opts.force_mono = o.force_mono ? 1 : 0;
  req.opts.adpcm_out = o.adpcm_out ? 1 : 0;
  req.threads = o.threads;
  return req;
}

// Raw input is unsigned, signed or mu-law; the other codes describe only
// what the readers find, and the run would take raw bytes so named for
// signed ones. False, after saying so on `err`, for any other.
bool raw_encoding_usable(const sonvix_options* options, const TextSink& err) {
  if (!options) return true;
  const unsigned e = options->raw_encoding;
  if (e == SONVIX_ENC_UNSIGNED || e == SONVIX_ENC_SIGNED || e == SONVIX_ENC_ULAW) return true;
  err.print("sonvix: raw_encoding %u is not unsigned, signed or mu-law\n", e);
  return false;
}

void fill_info(const SoundInfo& s, const ProbeOutcome& p, int status, sonvix_info& info) {
  info = sonvix_info{};
  info.status = status;
  const bool recognised = p.kind == Read::recognised;
  if (p.kind == Read::fatal || (recognised && status == 1)) {
    info.kind = SONVIX_REFUSED;
  } else {
    info.kind = recognised ? SONVIX_RECOGNISED : SONVIX_RAW;
  }
  if (s.type_name && p.kind != Read::declined) {
    std::strncpy(info.format, s.type_name, sizeof info.format - 1);
  }
  info.rate = s.rate;
  info.channels = s.stereo ? 2 : 1;
  const SampleFormat stored = sample_format(s);
  info.encoding = s.encoding;
  if (stored.companding == Companding::alaw) info.encoding = SONVIX_ENC_ALAW;
  if (stored.is_float) info.encoding = SONVIX_ENC_FLOAT;
  info.bits = static_cast<std::uint16_t>(8 * stored.bytes);
  info.big_endian = stored.big_endian && stored.bytes > 1;
  info.file_bytes = p.file_bytes;
  info.data_offset = p.data_offset;
  info.declared_bytes = s.declared_size;
  const std::uint64_t after = p.file_bytes > p.data_offset ? p.file_bytes - p.data_offset : 0;
  info.data_bytes = after;
  // Layouts that take only some of the bytes after the first sample.
  bool takes_all = true;
  if (s.layout == Layout::iff_body) {
    takes_all = false;
    info.data_bytes = std::min(after, s.iff_body.size);
  } else if (s.layout == Layout::voc_blocks) {
    takes_all = false;
    info.data_bytes = std::min(after, p.sound_bytes);
  }
  if (s.encoding == ENC_ADPCM) {
    info.bits = 4;
    info.channels = p.adpcm.channels;
    info.block_align = p.adpcm.block_align;
    info.samples_per_block = p.adpcm.samples_per_block;
    info.data_bytes = std::min<std::uint64_t>(after, s.data_size);
    info.frames = adpcm_frames(info.data_bytes, info.channels, info.block_align,
                               info.samples_per_block);
  } else if (s.layout == Layout::iff_body && s.iff_body.fibonacci) {
    // Each channel's half: two leading bytes, then two samples a byte.
    const std::uint64_t half = info.data_bytes / info.channels;
    info.frames = half > 2 ? 2 * (half - 2) : 0;
  } else {
    const std::uint64_t frame = std::uint64_t{info.channels} * (info.bits / 8u);
    const std::uint64_t made = info.data_bytes + (s.layout == Layout::voc_blocks ? p.silence_bytes : 0);
    info.frames = frame ? made / frame : 0;
  }
  if (info.declared_bytes != UINT64_MAX) {
    if (info.declared_bytes > after) info.notes |= SONVIX_NOTE_DATA_PAST_END;
    if (s.encoding != ENC_ADPCM && takes_all && info.declared_bytes < after) {
      info.notes |= SONVIX_NOTE_TRAILING_BYTES;
    }
  }
  if (s.complained) info.notes |= SONVIX_NOTE_HEADER_COMPLAINT;
}

}  // namespace

extern "C" {

void sonvix_write_file(void* file, const char* text, size_t size) {
  std::fwrite(text, 1, size, static_cast<std::FILE*>(file));
}

void sonvix_options_init(sonvix_options* options) {
  *options = sonvix_options{};
  options->raw_encoding = SONVIX_ENC_UNSIGNED;
}

const char* sonvix_status_text(int status) {
  switch (status) {
    case SONVIX_OK: return "converted";
    case SONVIX_STATUS_INPUT: return "input not converted";
    case SONVIX_STATUS_REWIND: return "input cannot be rewound";
    case SONVIX_STATUS_SHORT: return "input shorter than 132 bytes";
    case SONVIX_STATUS_EXISTS: return "output exists";
    case SONVIX_STATUS_INCOMPLETE: return "stopped early; the output holds what was converted";
    case SONVIX_STATUS_OUTPUT: return "output could not be written";
    default: return "unknown status";
  }
}

int sonvix_probe(const char* input, const sonvix_options* options, sonvix_info* info,
                 sonvix_sink out, sonvix_sink err) {
  RunRequest req = make_request(input, nullptr, options);
  req.describe = info != nullptr;
  const Sinks sinks{to_sink(out), to_sink(err)};
  SoundInfo s;
  ProbeOutcome p;
  InputFile in;
  const int status = raw_encoding_usable(options, sinks.err) ? open_and_probe(req, sinks, in, s, p)
                                                             : SONVIX_STATUS_INPUT;
  if (info) fill_info(s, p, status, *info);
  return status;
}

int sonvix_convert(const char* input, const char* output, const sonvix_options* options,
                   sonvix_sink out, sonvix_sink err, sonvix_result* result) {
  RunRequest req = make_request(input, output, options);
  req.describe = result != nullptr;
  const Sinks sinks{to_sink(out), to_sink(err)};
  SoundInfo s;
  ProbeOutcome p;
  RunTotals totals;
  const int status = raw_encoding_usable(options, sinks.err) ? run_conversion(req, sinks, s, p, totals)
                                                             : SONVIX_STATUS_INPUT;
  if (result) {
    *result = sonvix_result{};
    result->status = status;
    result->output_created = totals.output_created;
    result->stopped_early = totals.stopped_early;
    result->data_bytes = totals.data_bytes;
    result->output_bytes = totals.output_bytes;
    fill_info(s, p, status, result->info);
  }
  return status;
}

const char* sonvix_version(void) { return SONVIX_VERSION; }

}  // extern "C"
