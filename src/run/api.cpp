// The C API: the public records in and out of the run code.
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "adpcm/adpcm.h"
#include "common/crew.h"
#include "run/records.h"
#include "run/run.h"
#include "sonvix/sonvix.h"

namespace {

using namespace sonvix;


// fill_info stores a Refusal in info.refusal with a plain cast, so the two enumerations must keep
// the same numbers; renumbering one of them alone stops the build here. Refusal::cannot_rewind is
// not in this list because fill_info turns it into cannot_open before the cast.
static_assert(static_cast<int>(Refusal::not_sound) == SONVIX_REFUSAL_NOT_SOUND);
static_assert(static_cast<int>(Refusal::foreign) == SONVIX_REFUSAL_FOREIGN);
static_assert(static_cast<int>(Refusal::unsupported) == SONVIX_REFUSAL_UNSUPPORTED);
static_assert(static_cast<int>(Refusal::malformed) == SONVIX_REFUSAL_MALFORMED);
static_assert(static_cast<int>(Refusal::cannot_open) == SONVIX_REFUSAL_CANNOT_OPEN);
static_assert(static_cast<int>(Refusal::no_memory) == SONVIX_REFUSAL_NO_MEMORY);
static_assert(static_cast<int>(Refusal::usage) == SONVIX_REFUSAL_USAGE);

// Copies `text` into `out`, cut at a UTF-8 character boundary to fit.
template <std::size_t N>
void copy_text(char (&out)[N], const std::string& text) {
  // One byte of the array is kept for the closing zero, so at most N - 1 bytes of text are copied.
  std::size_t n = std::min(text.size(), N - 1);
  // text[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character, so n moves back to that character's lead byte and drops all of it. With N = 8 and a
  // three-byte character at bytes 5 to 7, n goes from 7 to 5.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

TextSink to_sink(sonvix_sink s) { return TextSink{s.write, s.context}; }

// Gives a form for every code, since request_for builds the switches before options_usable has
// judged them. A code that is neither mu-law nor signed gets the same form as unsigned.
SampleFormat raw_format(std::uint16_t code) {
  if (code == SONVIX_ENC_ULAW) return ulaw_format();
  return linear_format(1, false, code == SONVIX_ENC_SIGNED);
}

}  // namespace

namespace sonvix {

// A null pointer gets what sonvix_options_init sets, so passing no options and passing freshly
// initialised ones come to the same. The measures pointer is not a switch: request_for and
// sonvix_convert read it from the options themselves.
Switches switches_of(const sonvix_options* options) {
  sonvix_options defaults;
  sonvix_options_init(&defaults);
  const sonvix_options& o = options ? *options : defaults;
  Switches sw;
  sw.rate = o.rate;
  sw.raw = raw_format(o.raw_encoding);
  sw.verbose = o.verbose != 0;
  sw.force_8bit = o.force_8bit != 0;
  sw.force_mono = o.force_mono != 0;
  sw.adpcm_out = o.adpcm_out != 0;
  sw.threads = o.threads;
  sw.preserve = o.preserve != 0;
  sw.keep = o.keep != 0;
  return sw;
}

// Builds the public record in layers: the kind and format name, then the stored form as if it were
// plain samples, then corrections for block codecs, then the notes, and the output's form only for
// status 0. Later layers overwrite earlier ones, bits, big_endian and channels among them, so
// their order matters.
void fill_info(const ProbedInput& p, const Switches& sw, int status, sonvix_info& info) {
  // Everything starts at zero: the name copies below stop one byte short of the array and rely on
  // its last byte being zero, and fields skipped further down are reported as zero.
  info = sonvix_info{};
  info.status = status;
  const bool opened = p.opened.kind != Opened::refused && p.opened.stream != nullptr;
  const bool refused = p.opened.kind == Opened::refused;
  if (refused || (opened && !p.raw && status == 1)) {
    info.kind = SONVIX_REFUSED;
  } else {
    // When nothing was opened and nothing refused by a reader, the kind is raw, the same as
    // usage_refusal reports.
    info.kind = opened && !p.raw ? SONVIX_RECOGNISED : SONVIX_RAW;
  }
  // What the readers found; before any reader, what raw data would be.
  Description none;
  none.sample = sw.raw;
  none.file_bytes = p.file_bytes;
  const Description& d = opened || refused ? p.description() : none;
  if (d.format && (refused || (opened && !p.raw))) std::strncpy(info.format, d.format, sizeof info.format - 1);
  // The newer codecs are named with their reader, so that a listing by
  // format tells them apart; the -v report keeps the reader's name. The
  // 64-bit forms keep theirs ("rf64", "w64"), the encoding saying the codec.
  const bool classic = d.format && (std::strcmp(d.format, "wav") == 0 || std::strcmp(d.format, "aiff") == 0 ||
                                    std::strcmp(d.format, "voc") == 0);
  if (opened && !p.raw && classic) {
    const Codec c = d.sample.codec;
    const bool creative =
        c == Codec::creative4 || c == Codec::creative26 || c == Codec::creative2 || c == Codec::creative16;
    const char* named = c == Codec::ima_wav ? "wav-ima"
                        : c == Codec::ima4  ? "aifc-ima4"
                        : c == Codec::gsm   ? "wav-gsm"
                        : creative          ? "voc-adpcm"
                                            : nullptr;
    // strncpy fills the rest of the field with zeros, so nothing of the reader's name set above is
    // left. When named is null, as for a plain PCM "wav", that name stays.
    if (named) std::strncpy(info.format, named, sizeof info.format - 1);
  }
  // A refusal noted on the way to a run that succeeded is not reported, hence the test of status.
  if (p.refusal.why != Refusal::none && status != 0) {
    const Refusal why = p.refusal.why == Refusal::cannot_rewind ? Refusal::cannot_open : p.refusal.why;
    info.refusal = static_cast<int>(why);
    copy_text(info.reason, p.refusal.detail);
  }
  // The plan is made even when no input was opened, because expected_data and the block fields
  // below read it.
  const OutputPlan plan = plan_output(d, sw, p.adpcm);
  // The default rate is a conversion's: a file not read has none.
  info.rate = opened ? plan.rate : sw.rate ? sw.rate : d.rate;
  info.channels = d.channels;
  const SampleFormat f = stored_form(d);
  // The first match wins. The codecs are tested before the sample flags, and floats before the
  // width, so a 4-byte float is not taken for an integer. After that, anything wider than 2 bytes
  // counts as signed whatever its flag says; only 1- and 2-byte samples can come out unsigned.
  info.encoding = f.companding == Companding::ulaw   ? SONVIX_ENC_ULAW
                  : f.codec == Codec::ms_adpcm        ? SONVIX_ENC_ADPCM
                  : f.codec == Codec::ima_wav || f.codec == Codec::ima4 ? SONVIX_ENC_IMA_ADPCM
                  : f.codec == Codec::gsm             ? SONVIX_ENC_GSM
                  : f.codec == Codec::creative4 || f.codec == Codec::creative26 || f.codec == Codec::creative2 ||
                          f.codec == Codec::creative16
                      ? SONVIX_ENC_CREATIVE_ADPCM
                  : f.companding == Companding::alaw  ? SONVIX_ENC_ALAW
                  : f.is_float                        ? SONVIX_ENC_FLOAT
                  : f.is_signed || f.bytes > 2        ? SONVIX_ENC_SIGNED
                                                      : SONVIX_ENC_UNSIGNED;
  info.bits = static_cast<std::uint16_t>(8 * f.bytes);
  info.big_endian = f.big_endian && f.bytes > 1;
  info.file_bytes = d.file_bytes;
  info.data_offset = d.data_offset;
  info.declared_bytes = d.declared_bytes;
  // Held at 0 when the data would start at or past the end of the file, as the unsigned difference
  // would otherwise wrap to a huge size.
  const std::uint64_t after = d.file_bytes > d.data_offset ? d.file_bytes - d.data_offset : 0;
  const ExpectedData data = expected_data(d, plan, p.adpcm, opened);
  info.data_bytes = data.bytes;
  info.frames = data.frames;
  // For Microsoft ADPCM the channels and block layout come from the probed ADPCM format, not from
  // the description; the other codecs take their blocks from the plan.
  if (f.codec == Codec::ms_adpcm) {
    info.bits = 4;
    info.big_endian = 0;
    info.channels = p.adpcm.channels;
    info.block_align = p.adpcm.block_align;
    info.samples_per_block = p.adpcm.samples_per_block;
  } else if (f.codec != Codec::none) {
    // GSM has no whole number of bits per sample and gives 0. Codecs not named here give 4.
    info.bits = f.codec == Codec::gsm ? 0 : f.codec == Codec::creative26 ? 3 : f.codec == Codec::creative2 ? 2 : 4;
    info.big_endian = 0;
    info.block_align = plan.blocks.block_align;
    info.samples_per_block = static_cast<std::uint16_t>(plan.blocks.block_frames);
  }
  // UINT64_MAX means that no size was declared; without this test it would always count as past
  // the end. With a file of 1000 bytes and data at 44, after is 956: a declared 2000 sets the
  // first note, and a declared 900 sets the second if the format takes all the data.
  if (info.declared_bytes != UINT64_MAX) {
    if (info.declared_bytes > after) info.notes |= SONVIX_NOTE_DATA_PAST_END;
    if (d.takes_all && info.declared_bytes < after) info.notes |= SONVIX_NOTE_TRAILING_BYTES;
  }
  if (d.complained) info.notes |= SONVIX_NOTE_HEADER_COMPLAINT;
  if (opened && plan_narrows(plan)) info.notes |= SONVIX_NOTE_PRECISION_REDUCED;
  info.stored_channels = d.channels;
  info.container_bytes = f.bytes;
  info.is_float = f.is_float;
  // The meaningful bits, where info.bits has the container's: 24 valid bits in 4-byte samples give
  // 24 here and 32 there. Block codecs give 0.
  info.stored_bits = f.codec != Codec::none ? 0 : d.valid_bits ? d.valid_bits : static_cast<std::uint16_t>(8 * f.bytes);
  if (f.codec == Codec::ms_adpcm) info.stored_channels = p.adpcm.channels;
  // With any other status the output part stays all zero.
  if (status == 0) {
    sonvix_output& o = info.output;
    o.channels = plan.channels;
    o.rate = plan.rate;
    if (plan.keep) {
      const KeepForm& k = plan.keep_form;
      info.lossless = 1;
      info.output_form = k.form == WaveForm::rf64 ? SONVIX_FORM_RF64 : k.form == WaveForm::riff_junk ? SONVIX_FORM_RIFF_JUNK : SONVIX_FORM_RIFF;
      info.channel_mask = k.extensible() ? k.channel_mask : 0;
      info.valid_bits = k.valid_bits;
      o.format_tag = k.tag();
      o.bits = k.bits;
      o.block_align = k.block_align();
      o.data_bytes = info.frames * o.block_align;
    } else if (plan.adpcm_out) {
      o.format_tag = 2;
      o.bits = 4;
      o.block_align = plan.out_fmt.wfx.nBlockAlign;
      o.samples_per_block = plan.out_fmt.wSamplesPerBlock;
      // The size of coded output is not worked out here; UINT64_MAX marks it as unknown and must
      // not be used as a count.
      o.data_bytes = UINT64_MAX;
    } else {
      o.format_tag = 1;
      o.bits = plan.bits;
      o.block_align = static_cast<std::uint16_t>(o.channels * o.bits / 8);
      // A frame's bytes: 2 channels of 16 bits make 4, so 1000 frames make 4000 bytes of data.
      o.data_bytes = info.frames * o.block_align;
    }
  }
}

// Raw input is unsigned, signed or mu-law; the other codes describe only
// what the readers find, and the run would take raw bytes so named for
// signed ones. False, after saying so on `err`, for any other.
bool options_usable(const sonvix_options* options, const TextSink& err, ProbedInput& p) {
  // No options means the defaults, which are unsigned and ask for nothing that conflicts.
  if (!options) return true;
  const unsigned e = options->raw_encoding;
  if (e != SONVIX_ENC_UNSIGNED && e != SONVIX_ENC_SIGNED && e != SONVIX_ENC_ULAW) {
    p.refusal = {Refusal::usage, "raw_encoding " + std::to_string(e) + " is not unsigned, signed or mu-law", {}};
  } else if (options->keep && (options->force_8bit || options->force_mono || options->adpcm_out)) {
    p.refusal = {Refusal::usage, KEEP_CONFLICT, {}};
  } else {
    return true;
  }
  // The refusal is also left in p, where fill_info finds it for the caller's record.
  err.print("sonvix: %s\n", p.refusal.detail.c_str());
  return false;
}

// Returns the number of texts even when there is no callback. The pointers handed out belong to
// the probed input, which sonvix_probe_text drops on return, so a callback must copy what it wants
// to keep.
std::size_t give_texts(const ProbedInput& p, sonvix_text_sink texts) {
  if (p.raw || (p.opened.kind != Opened::recognised && p.opened.kind != Opened::refused)) return 0;
  const std::vector<TextField>& all = p.description().texts;
  if (texts.text) {
    for (const TextField& t : all) {
      const sonvix_text text{t.key.c_str(), t.source.c_str(), t.bytes.data(), t.bytes.size()};
      texts.text(texts.context, &text);
    }
  }
  return all.size();
}

// For calls that fail before there is a ProbedInput to give to fill_info, so it fills the record
// itself. It returns the status it was given, which lets callers return its result directly.
int usage_refusal(int status, const char* reason, const TextSink& err, sonvix_info* info) {
  err.print("sonvix: %s\n", reason);
  if (info) {
    *info = sonvix_info{};
    info->status = status;
    info->kind = SONVIX_RAW;
    info->declared_bytes = UINT64_MAX;
    info->refusal = SONVIX_REFUSAL_USAGE;
    copy_text(info->reason, reason);
  }
  return status;
}

RunRequest request_for(const char* input, const char* output, const sonvix_options* options, bool describe) {
  RunRequest req = named(input, output);
  req.sw = switches_of(options);
  req.describe = describe;
  // True only when both the options and their measures pointer are set; sonvix_convert relies on
  // this to write through the pointer without testing it again.
  req.measure = options && options->measures;
  return req;
}

}  // namespace sonvix

extern "C" {

// The first argument must be an open FILE*, as it is cast back unchecked. The text needs no
// closing zero, since size bytes are written.
void sonvix_write_file(void* file, const char* text, size_t size) {
  if (file && text) std::fwrite(text, 1, size, static_cast<std::FILE*>(file));
}

void sonvix_options_init(sonvix_options* options) {
  if (!options) return;
  *options = sonvix_options{};
  options->raw_encoding = SONVIX_ENC_UNSIGNED;
}

// Not held to MAX_CODING_THREADS, so on a machine with 96 usable processors this can exceed the 64
// that coding_threads gives by default.
unsigned sonvix_processors(void) { return Crew::cores(UINT_MAX); }

const char* sonvix_refusal_text(int refusal) {
  switch (refusal) {
    case SONVIX_REFUSAL_NONE: return "not refused";
    case SONVIX_REFUSAL_NOT_SOUND: return "not sound";
    case SONVIX_REFUSAL_FOREIGN: return "foreign format";
    case SONVIX_REFUSAL_UNSUPPORTED: return "unsupported variant";
    case SONVIX_REFUSAL_MALFORMED: return "malformed";
    case SONVIX_REFUSAL_CANNOT_OPEN: return "cannot open";
    case SONVIX_REFUSAL_NO_MEMORY: return "no memory";
    case SONVIX_REFUSAL_USAGE: return "usage error";
    default: return "unknown refusal";
  }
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
  return sonvix_probe_text(input, options, info, {nullptr, nullptr}, out, err);
}

int sonvix_probe_text(const char* input, const sonvix_options* options, sonvix_info* info,
                      sonvix_text_sink texts, sonvix_sink out, sonvix_sink err) {
  const Sinks sinks{to_sink(out), to_sink(err)};
  if (!input) return usage_refusal(SONVIX_STATUS_INPUT, "no input name", sinks.err, info);
  const RunRequest req = request_for(input, nullptr, options, info != nullptr);
  ProbedInput p;
  // Unusable options end the call here, before the input is opened.
  const int status = options_usable(options, sinks.err, p) ? open_and_probe(req, sinks, p) : SONVIX_STATUS_INPUT;
  if (info) fill_info(p, req.sw, status, *info);
  give_texts(p, texts);
  return status;
}

int sonvix_convert(const char* input, const char* output, const sonvix_options* options,
                   sonvix_sink out, sonvix_sink err, sonvix_result* result) {
  const Sinks sinks{to_sink(out), to_sink(err)};
  if (!input || !output) {
    const int status = input ? SONVIX_STATUS_REWIND : SONVIX_STATUS_INPUT;
    // The whole result is cleared before usage_refusal fills the info inside it; the other way
    // round would wipe the reason. With both names missing, the input is the one reported.
    if (result) *result = sonvix_result{};
    if (result) result->status = status;
    return usage_refusal(status, input ? "no output name" : "no input name", sinks.err,
                         result ? &result->info : nullptr);
  }
  const RunRequest req = request_for(input, output, options, result != nullptr);
  ProbedInput p;
  RunTotals totals;
  const int status = options_usable(options, sinks.err, p) ? run_conversion(req, sinks, p, totals)
                                                                 : SONVIX_STATUS_INPUT;
  if (result) {
    *result = sonvix_result{};
    result->status = status;
    result->output_created = totals.output_created;
    result->stopped_early = totals.stopped_early;
    result->data_bytes = totals.data_bytes;
    result->output_bytes = totals.output_bytes;
    result->output_errno = totals.failure_errno;
    result->clipped_samples = totals.clipped;
    // The text is copied, since totals ends with this call.
    copy_text(result->output_reason, totals.failure);
    fill_info(p, req.sw, status, result->info);
  }
  if (req.measure) {
    *options->measures = sonvix_measures{};
    // If nothing was measured, the caller gets zeros and a flatness of -1 instead of values left
    // from an earlier call.
    options->measures->flatness = -1;
    if (totals.measured) *options->measures = totals.measures;
  }
  return status;
}

const char* sonvix_version(void) { return SONVIX_VERSION; }

sonvix_meter* sonvix_meter_new(unsigned channels, unsigned bits, uint64_t frames) {
  if (channels == 0 || channels > 65535 || (bits != 8 && bits != 16)) return nullptr;
  // Ownership passes to the caller, who must hand the pointer to sonvix_meter_free. The public
  // type is only a name for a Meter, so every function here casts it back before use.
  return reinterpret_cast<sonvix_meter*>(Meter::make(channels, bits, frames).release());
}

void sonvix_meter_add_s16(sonvix_meter* meter, const int16_t* frames, size_t count) {
  if (meter && frames) reinterpret_cast<Meter*>(meter)->add_s16(frames, count);
}

void sonvix_meter_get(const sonvix_meter* meter, sonvix_measures* measures) {
  if (meter && measures) reinterpret_cast<const Meter*>(meter)->get(*measures);
}

// The cast back to Meter makes its destructor run; a null pointer does nothing.
void sonvix_meter_free(sonvix_meter* meter) { delete reinterpret_cast<Meter*>(meter); }

}  // extern "C"
