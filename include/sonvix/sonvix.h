/* libsonvix: sound files of legacy formats to RIFF WAVE, or into memory.
 *
 * sonvix_probe() says what the readers learn from a file, without writing
 * anything; sonvix_convert() runs the whole conversion that the sonvix
 * program runs; sonvix_open() and sonvix_open_memory() give a handle whose
 * samples sonvix_read_s16(), sonvix_read_s32() and sonvix_read_float() read
 * as the conversion decodes them. Texts the program would print go through sinks of the
 * caller's; the library never writes to a stream of its own.
 *
 * The library holds no global or static mutable state: calls on different
 * files may run in many threads at once, and so may handles, each used by
 * one thread at a time. Nothing here throws.
 *
 * How the records grow: each public struct ends in reserved bytes, which
 * the library sets to zero and callers leave alone. A later version of the
 * same SONAME takes new fields from them only, so the size of every struct
 * and the offset of every field stay as they are; a change that cannot be
 * made so changes the SONAME.
 *
 * Pointer arguments: every one is checked. A NULL where a value is needed
 * makes the call fail as documented at each function (status 2 for the
 * names of a conversion, NULL from the opens); NULL for an optional record
 * (options, info, result) means the defaults or "not wanted".
 *
 * Compiles as C99 and as C++. */
#ifndef SONVIX_SONVIX_H
#define SONVIX_SONVIX_H

#include <stddef.h>
#include <stdint.h>

/* Marks the API: the shared libsonvix is built with everything else hidden. */
#if defined(__GNUC__)
#define SONVIX_API __attribute__((visibility("default")))
#else
#define SONVIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Where the texts of a call go. `write` is called with pieces of text (not
 * NUL-terminated, possibly several to a line); a null `write` discards. */
typedef struct sonvix_sink {
  void (*write)(void* context, const char* text, size_t size);
  void* context;
} sonvix_sink;

/* A sink whose context is a FILE*: sonvix_sink s = {sonvix_write_file, stdout};
 * a NULL file discards. */
SONVIX_API void sonvix_write_file(void* file, const char* text, size_t size);

/* Sample encodings of the input. */
enum {
  SONVIX_ENC_UNSIGNED = 0,
  SONVIX_ENC_SIGNED = 1,
  SONVIX_ENC_ULAW = 2,
  SONVIX_ENC_ADPCM = 3,
  SONVIX_ENC_ALAW = 4,
  SONVIX_ENC_FLOAT = 5,
  SONVIX_ENC_IMA_ADPCM = 6, /* WAVE format tag 0x11 ("wav-ima") or AIFF-C ima4 ("aifc-ima4") */
  SONVIX_ENC_GSM = 7,       /* GSM 06.10, WAVE format tag 0x31 ("wav-gsm") */
  SONVIX_ENC_CREATIVE_ADPCM = 8 /* Creative Voice packs 1 to 3, bits 4, 3 (2.6) or 2, or type 9
                                   codec 0x200, bits 4 ("voc-adpcm") */
};

struct sonvix_measures; /* below */

/* The switches of the sonvix program. Start from sonvix_options_init(). */
typedef struct sonvix_options {
  uint16_t rate;        /* -r: the header's rate; 0 leaves it to the input (default 11000) */
  uint16_t raw_encoding; /* raw input: SONVIX_ENC_UNSIGNED (default), _SIGNED (-s) or _ULAW (-u);
                           any other value is refused with status 1 and a line on `err`,
                           before the input is opened */
  int verbose;          /* -v: print what was recognised */
  int force_8bit;       /* -8: 8-bit output */
  int force_mono;       /* -m: mix two channels to one */
  int adpcm_out;        /* -a: Microsoft ADPCM output */
  unsigned threads;     /* ADPCM coding threads: 0 chooses (the processors the process may run on),
                           1 codes in the calling thread, more asks for up to 64; fewer start where
                           other work keeps processors busy */
  int preserve;         /* -p: an archive master; the input's texts go into a LIST/INFO chunk
                           between fmt and data, and PCM output gets a Broadcast WAVE bext chunk
                           naming the source and this conversion (with adpcm_out: LIST/INFO only) */
  int keep;             /* -k: keep every bit and channel the input holds (linear PCM of the
                           stored width, every channel, RF64 past 4 GiB); with force_8bit,
                           force_mono or adpcm_out a usage refusal (status 1) */
  struct sonvix_measures* measures; /* not NULL: sonvix_convert() measures the samples it writes
                           into this record of the caller's (see sonvix_measures); the reading
                           handles ignore it (a sonvix_meter measures what they read) */
  unsigned char reserved[56 - sizeof(struct sonvix_measures*)]; /* zero; new switches come from here */
} sonvix_options;

/* The defaults: no switch. A NULL `options` is ignored. */
SONVIX_API void sonvix_options_init(sonvix_options* options);

/* The processors this process may run on (at least 1): what a program that
 * runs conversions side by side may take as its default number of jobs. */
SONVIX_API unsigned sonvix_processors(void);

/* Exit statuses, as the sonvix program returns them. */
enum {
  SONVIX_OK = 0,
  SONVIX_STATUS_INPUT = 1,      /* usage, input cannot be opened or is refused, no memory */
  SONVIX_STATUS_REWIND = 2,     /* no output name, or the input cannot be rewound */
  SONVIX_STATUS_SHORT = 3,      /* the input is shorter than 132 bytes */
  SONVIX_STATUS_EXISTS = 5,     /* the output exists and is not overwritten */
  SONVIX_STATUS_INCOMPLETE = 6, /* read error or size limit: the output holds what was converted */
  SONVIX_STATUS_OUTPUT = 255    /* the output could not be created or written */
};

/* A short English description of an exit status. */
SONVIX_API const char* sonvix_status_text(int status);

/* Why a file is not read or converted: sonvix_info.refusal. The status that
 * goes with each is fixed (shown), whichever call meets it. */
enum {
  SONVIX_REFUSAL_NONE = 0,        /* nothing stands in the way */
  SONVIX_REFUSAL_NOT_SOUND = 1,   /* too short to hold sound (status 3) */
  SONVIX_REFUSAL_FOREIGN = 2,     /* a known format that sonvix does not read: FLAC, MP3, ... (1) */
  SONVIX_REFUSAL_UNSUPPORTED = 3, /* a format sonvix reads, in a variant it does not: an encoding,
                                     a codec, a channel count (1) */
  SONVIX_REFUSAL_MALFORMED = 4,   /* a header that cannot be made sense of (1) */
  SONVIX_REFUSAL_CANNOT_OPEN = 5, /* cannot be opened (1), or not read from its start again, as a
                                     pipe cannot be (2) */
  SONVIX_REFUSAL_NO_MEMORY = 6,   /* a buffer could not be had (1) */
  SONVIX_REFUSAL_USAGE = 7        /* the call's own arguments are wrong (1; 2 without an output name) */
};

/* A short English name of a refusal kind ("foreign format", ...). */
SONVIX_API const char* sonvix_refusal_text(int refusal);

/* What the readers found. */
enum {
  SONVIX_RAW = 0,        /* no reader recognised the file: raw sample data */
  SONVIX_RECOGNISED = 1, /* a reader recognised it */
  SONVIX_REFUSED = 2     /* recognised, or a known foreign format, and not converted */
};

/* Things worth knowing about a file that do not stop its conversion. */
enum {
  SONVIX_NOTE_TRAILING_BYTES = 1u << 0, /* bytes after the sound data are converted as samples */
  SONVIX_NOTE_DATA_PAST_END = 1u << 1,  /* the header claims more data than the file holds */
  SONVIX_NOTE_HEADER_COMPLAINT = 1u << 2, /* a reader complained about the header */
  SONVIX_NOTE_PRECISION_REDUCED = 1u << 3 /* stored samples wider than 16 bits (24, 32, float,
                                             double) lose bits: no output holds more than 16 */
};

/* The form of the WAVE file a conversion writes: sonvix_info.output_form. */
enum {
  SONVIX_FORM_RIFF = 0,      /* RIFF WAVE */
  SONVIX_FORM_RIFF_JUNK = 1, /* -k with a size not known before: RIFF WAVE with a JUNK chunk
                                that becomes ds64 should the data outgrow RIFF's sizes */
  SONVIX_FORM_RF64 = 2       /* -k with more data than RIFF's sizes can state: RF64 */
};

/* The WAVE file that a conversion writes. */
typedef struct sonvix_output {
  uint16_t format_tag;        /* 1 PCM, 2 Microsoft ADPCM; with -k also 3 float, 0xFFFE extensible
                                 (more than 2 channels, more than 16 bits, or fewer valid bits
                                 than the container's) */
  uint16_t channels;
  uint16_t bits;              /* 8 or 16; 4 for ADPCM; with -k the container's 8, 16, 24, 32 or 64 */
  uint16_t block_align;       /* bytes of a frame (PCM) or of a block (ADPCM) */
  uint16_t samples_per_block; /* ADPCM: frames of a block; 0 for PCM */
  uint32_t rate;              /* the header's rate */
  uint64_t data_bytes;        /* the data chunk's length for all the frames, whether or not a
                                 WAVE file can hold it; UINT64_MAX when not known before the
                                 coding (ADPCM) */
} sonvix_output;

typedef struct sonvix_info {
  int kind;              /* SONVIX_RAW, SONVIX_RECOGNISED or SONVIX_REFUSED */
  int status;            /* the exit status a conversion would end with now; 0 when it would go on */
  char format[16];       /* the reader's type name ("au", "wav", ...), a foreign format's
                            name when refused, "" for raw data; for the block codecs beyond
                            Microsoft ADPCM the reader's name and the codec's: "wav-ima",
                            "aifc-ima4", "wav-gsm" */
  uint32_t rate;         /* frames per second, after the defaults */
  uint16_t channels;     /* 1 or 2 (with -k as stored, see stored_channels) */
  uint16_t bits;         /* bits of one stored sample (4 for ADPCM and IMA ADPCM; 0 for GSM,
                            whose frames are not coded sample by sample) */
  uint16_t encoding;     /* SONVIX_ENC_* */
  int big_endian;        /* multi-byte samples are stored most significant byte first */
  uint16_t block_align;        /* coded samples: bytes of a block (ima4: of a packet for each
                                  channel; GSM: 65); 0 otherwise */
  uint16_t samples_per_block;  /* coded samples: frames of a block; 0 otherwise */
  uint64_t file_bytes;   /* size of the input */
  uint64_t data_offset;  /* where the samples start */
  uint64_t data_bytes;   /* bytes the conversion takes from the file */
  uint64_t declared_bytes; /* the sound data's length as the header gives it; UINT64_MAX if none */
  uint64_t frames;       /* sample frames the conversion will produce */
  uint32_t notes;        /* SONVIX_NOTE_* */
  sonvix_output output;  /* what a conversion with the same options writes; all 0 unless
                            status is 0 */
  int refusal;           /* SONVIX_REFUSAL_*: why the file is not read, NONE when it is */
  char reason[256];      /* with a refusal, what stands in the way in one line, without the
                            file's name: "an AU file of encoding 23 (G.721 ADPCM), which sonvix
                            does not read", "cannot be opened: No such file or directory",
                            "too short to be sound (12 bytes)"; "" otherwise. Cut at a
                            character boundary to fit, NUL-terminated */
  uint16_t stored_channels; /* channels as the file stores them, however many */
  uint16_t stored_bits;     /* significant bits of a stored linear sample (12 for 12-bit AIFF in
                               a 16-bit container); 8 for A-law and mu-law, 0 for coded ones */
  uint16_t container_bytes; /* bytes of one stored sample: 1, 2, 3, 4 or 8 (2 for coded ones,
                               as decoded) */
  uint16_t is_float;        /* 1 for IEEE float or double samples, 0 for integers */
  int lossless;             /* a conversion with the same options keeps every stored bit (-k) */
  int output_form;          /* SONVIX_FORM_*, when status is 0 */
  uint32_t channel_mask;    /* with -k, the WAVE_FORMAT_EXTENSIBLE channel mask written */
  uint16_t valid_bits;      /* with -k, the valid bits written (output.bits for a full container) */
  unsigned char reserved[106]; /* zero; new facts come from here */
} sonvix_info;

/* Probes `input` as a conversion with `options` would (rate, -s, -u and -v
 * count; NULL means the defaults), fills `info` and returns info->status.
 * The readers' texts go to `out` as the program prints them (all of them
 * when options->verbose is set), refusals to `err`. Writes no file. */
SONVIX_API int sonvix_probe(const char* input, const sonvix_options* options, sonvix_info* info,
                            sonvix_sink out, sonvix_sink err);

typedef struct sonvix_result {
  int status;            /* the exit status, as returned */
  int output_created;    /* a file now stands at the output name, made by this call: a
                            complete one (status 0 or 6); any other end leaves nothing there */
  int stopped_early;     /* a read error or the size limit ended the data (status 6) */
  uint64_t data_bytes;   /* bytes of the data chunk written */
  uint64_t output_bytes; /* bytes of the whole output file */
  sonvix_info info;      /* what the readers found */
  uint64_t clipped_samples; /* float and double samples beyond full scale (beyond -1.0 to +1.0 by
                               more than the rounding) that were clipped to 16 bits */
  int output_errno;      /* the output could not be made or written (status 255), or a read
                            of the input failed (status 6): the system's error number, as
                            ENOSPC for a full disk; 0 otherwise */
  char output_reason[256]; /* status 255 or 6: what went wrong, without the file's names, as
                              "error writing: No space left on device" or "a WAVE file cannot
                              hold more data; stopped after N data bytes"; "" otherwise */
  unsigned char reserved[64]; /* zero; new totals come from here */
} sonvix_result;

/* Converts `input` to a new WAVE file `output`, as `sonvix input output`
 * with the switches of `options` does (NULL means none), printing the same
 * texts to `out` and `err`, except the usage text: where the program prints
 * it (an input too short, or one that cannot be read from its start again)
 * the call returns status 3 or 2 with that refusal in result->info.
 * Returns the exit status; `result`, when not NULL, gets the details.
 * Never overwrites an existing file. A NULL `input` gives status 1 and a
 * NULL `output` status 2, each with SONVIX_REFUSAL_USAGE. */
SONVIX_API int sonvix_convert(const char* input, const char* output,
                              const sonvix_options* options, sonvix_sink out, sonvix_sink err,
                              sonvix_result* result);

/* One text an input carries: a title, a comment, a header field. */
typedef struct sonvix_text {
  const char* key;    /* what it is, NUL-terminated: "title", "author", "copyright", "annotation",
                         "comment"; the names of RIFF INFO fields ("date", "software", "album",
                         "genre", "track", ...); or the format's own: a SPHERE header field's
                         name, "sample_name" (a module's samples), a bext field ("description",
                         "originator", "coding_history", ...), an INFO or ID3 frame ID */
  const char* source; /* where it stands in the file, NUL-terminated: "NAME", "ANNO", "COMT",
                         "annotation", "text block", "header", "LIST/INFO INAM", "bext",
                         "ID3v2 TIT2", "ID3v1", ... */
  const char* bytes;  /* the text as the file holds it, up to its first zero byte (UTF-16 ID3
                         frames as UTF-8); `size` bytes of any value, not NUL-terminated */
  size_t size;
} sonvix_text;

/* Where the texts of an input go: `text` is called once for each, in the
 * order the file holds them; the record and its strings live for that call
 * only. A null `text` discards. */
typedef struct sonvix_text_sink {
  void (*text)(void* context, const sonvix_text* text);
  void* context;
} sonvix_text_sink;

/* As sonvix_probe(), and each text of the input to `texts`: those of a file
 * a reader recognises or refuses; raw data has none. A text is kept to its
 * first 65536 bytes, and a file to its first 256 texts. */
SONVIX_API int sonvix_probe_text(const char* input, const sonvix_options* options, sonvix_info* info,
                                 sonvix_text_sink texts, sonvix_sink out, sonvix_sink err);

/* Measures of a sound, taken as its samples pass: in a conversion, of the
 * samples as converted for the output (8 or 16 bits; with -a the 16-bit
 * samples the encoder codes), in the output's channels; through a
 * sonvix_meter, of the frames handed to it. Levels are fractions of full
 * scale, 32768 in 16 bits. */
#define SONVIX_MEASURE_CHANNELS 8 /* channels that get an envelope; the levels count them all */
#define SONVIX_MEASURE_SPANS 200  /* min/max pairs in an envelope */

/* What a person should look at: sonvix_measures.flags. The rules and their
 * thresholds are in docs/batch.md. */
enum {
  SONVIX_FLAG_SILENT = 1u << 0,    /* every sample within a few steps of zero */
  SONVIX_FLAG_CLIPPED = 1u << 1,   /* a share of the samples in runs at full scale */
  SONVIX_FLAG_DC_OFFSET = 1u << 2, /* the mean is far from zero */
  SONVIX_FLAG_NOISE_LIKE = 1u << 3 /* the stream does not look like sound: a spectrum as flat as
                                      white noise's in most short windows, or the byte values of
                                      text: raw dumps, misread formats, byte-swapped samples */
};

typedef struct sonvix_measures {
  uint64_t frames;            /* frames measured */
  uint16_t channels;          /* their channels */
  uint16_t bits;              /* their precision: 8 (one step is 256) or 16 */
  uint16_t spans;             /* pairs in each envelope: 200, one per frame for fewer frames */
  uint16_t envelope_channels; /* channels with an envelope: the first SONVIX_MEASURE_CHANNELS */
  /* For each channel and span of the frames (span i: frames i*F/200 up to (i+1)*F/200 of F; when
   * the count is not known ahead, spans of near-equal length), its least and greatest sample,
   * [min0, max0, min1, max1, ...], scaled to -127..127 of full scale and rounded away from zero,
   * so a span that is not all zero never draws as 0. */
  int8_t peaks[SONVIX_MEASURE_CHANNELS][2 * SONVIX_MEASURE_SPANS];
  double peak_dbfs;           /* the largest magnitude in dBFS; -INFINITY when all are 0 or none */
  double rms_dbfs;            /* the RMS level in dBFS (a full-scale square wave is 0); -INFINITY
                                 likewise */
  double dc_offset;           /* the mean, as a fraction of full scale */
  double silence;             /* the share of samples in digital silence: within one step of 0 */
  uint64_t clipped_samples;   /* samples at full scale in runs of 3 or more of one sign in their
                                 channel, at most one other sample between two of them */
  double flatness;            /* the noise measure: the median spectral flatness (0 a pure tone,
                                 about 0.5 white noise) of the short windows analysed, or -1 when
                                 none could be (under 256 frames, or all of them quiet) */
  double swapped;             /* the share of the windows analysed whose low bytes move far less
                                 than their high bytes from sample to sample, as in byte-swapped
                                 16-bit samples */
  uint32_t windows;           /* short windows analysed */
  uint32_t flags;             /* SONVIX_FLAG_* */
  unsigned char reserved[64]; /* zero; new measures come from here */
} sonvix_measures;

/* A meter measures frames handed to it, as a conversion measures its own:
 * for samples read through a handle, say. `channels` (1 to 65535) and
 * `bits` (8 when the samples are 8-bit ones scaled to 16, else 16) describe
 * the frames; `frames` is how many are expected (0 when not known), which
 * fixes the envelope's spans. NULL for bad arguments or without memory. */
typedef struct sonvix_meter sonvix_meter;
SONVIX_API sonvix_meter* sonvix_meter_new(unsigned channels, unsigned bits, uint64_t frames);

/* Measures `count` more frames (count * channels values, interleaved). */
SONVIX_API void sonvix_meter_add_s16(sonvix_meter* meter, const int16_t* frames, size_t count);

/* The measures of the frames so far; the meter may go on. */
SONVIX_API void sonvix_meter_get(const sonvix_meter* meter, sonvix_measures* measures);

/* Ends the meter; NULL is ignored. */
SONVIX_API void sonvix_meter_free(sonvix_meter* meter);

/* Reading samples. A handle reads one input's samples in frames: one
 * sample of each channel, interleaved, in the input's own channels and as
 * the conversion decodes them. Of the options, rate, raw_encoding,
 * force_8bit and force_mono count (the last two only when set: then the
 * frames are what the conversion would write, 8-bit ones scaled to 16), and
 * keep (every channel, and sonvix_read_s32 gives every stored bit);
 * adpcm_out is ignored. Memory stays bounded whatever the input's size. A
 * handle belongs to one thread at a time; many handles may run at once. */
typedef struct sonvix_reader sonvix_reader;

/* Opens `path` for reading. Fills `info` (when not NULL) as sonvix_probe()
 * does, its frames and channels those the handle gives, and returns the
 * handle; on a refusal returns NULL, with the kind and the reason in
 * `info` and one line on `err`. The readers' texts go nowhere. */
SONVIX_API sonvix_reader* sonvix_open(const char* path, const sonvix_options* options,
                                      sonvix_info* info, sonvix_sink err);

/* The same over `size` bytes at `data`, which must stay unchanged until
 * sonvix_close(); the library copies nothing of it. */
SONVIX_API sonvix_reader* sonvix_open_memory(const void* data, size_t size,
                                             const sonvix_options* options, sonvix_info* info,
                                             sonvix_sink err);

/* Reads up to `count` frames into `frames` (count * channels values).
 * Returns the frames read: fewer than `count` only at the end of the sound,
 * 0 after it, -1 on a read error (the frames before it were given). */
SONVIX_API int64_t sonvix_read_s16(sonvix_reader* reader, int16_t* frames, size_t count);

/* The same frames as float: each 16-bit value divided by 32768, so in
 * [-1, 1). With keep set, each sample at the precision a float holds: an
 * integer divided by its full scale (24 bits and fewer exactly), a float as
 * the file stores it (not clipped), a double rounded to the nearest float. */
SONVIX_API int64_t sonvix_read_float(sonvix_reader* reader, float* frames, size_t count);

/* The same frames as left-justified 32-bit integers: each stored sample in
 * the top bits, the rest 0 (16-bit values times 65536, 24-bit ones times
 * 256). With keep set the frames hold every bit the file stores: 24- and
 * 32-bit integers whole, float and double scaled by 2^31 (rounded, clipped);
 * without it they are the 16-bit frames times 65536. */
SONVIX_API int64_t sonvix_read_s32(sonvix_reader* reader, int32_t* frames, size_t count);

/* Makes `frame` the next frame read. Returns 0, or -1 when the input's
 * layout cannot seek or the frame lies past the end; the position is then
 * unchanged. Every layout of frames of one size can seek, and Microsoft
 * ADPCM by block; Creative Voice blocks and 8SVX bodies in two halves or
 * Fibonacci-delta coded cannot. */
SONVIX_API int sonvix_seek_frame(sonvix_reader* reader, uint64_t frame);

/* Gives the texts of the handle's input to `texts`, as sonvix_probe_text()
 * does; returns how many. A NULL `reader` gives none. */
SONVIX_API size_t sonvix_reader_texts(const sonvix_reader* reader, sonvix_text_sink texts);

/* Ends the handle; NULL is ignored. */
SONVIX_API void sonvix_close(sonvix_reader* reader);

/* The library's version, "MAJOR.MINOR.PATCH". */
SONVIX_API const char* sonvix_version(void);

#ifdef __cplusplus
}
#endif

#endif
