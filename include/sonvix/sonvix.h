/* libsonvix: sound files of legacy formats to RIFF WAVE.
 *
 * Two calls do the work: sonvix_probe() says what the readers learn from a
 * file, without writing anything, and sonvix_convert() runs the whole
 * conversion that the sonvix program runs. Both take the texts they would
 * print through two sinks, one for what the program prints on standard
 * output and one for standard error; the library never writes to a stream
 * of its own.
 *
 * The library holds no global or static mutable state: calls on different
 * files may run in many threads at once. Nothing here throws.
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

/* A sink whose context is a FILE*: sonvix_sink s = {sonvix_write_file, stdout}; */
SONVIX_API void sonvix_write_file(void* file, const char* text, size_t size);

/* Sample encodings of the input. */
enum {
  SONVIX_ENC_UNSIGNED = 0,
  SONVIX_ENC_SIGNED = 1,
  SONVIX_ENC_ULAW = 2,
  SONVIX_ENC_ADPCM = 3,
  SONVIX_ENC_ALAW = 4,
  SONVIX_ENC_FLOAT = 5
};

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
  unsigned threads;     /* ADPCM coding threads: 0 chooses (the processors the process may run on, at
                           most 8), 1 codes in the calling thread, more asks for up to 8 */
} sonvix_options;

SONVIX_API void sonvix_options_init(sonvix_options* options);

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
  SONVIX_NOTE_HEADER_COMPLAINT = 1u << 2 /* a reader complained about the header */
};

typedef struct sonvix_info {
  int kind;              /* SONVIX_RAW, SONVIX_RECOGNISED or SONVIX_REFUSED */
  int status;            /* the exit status a conversion would end with now; 0 when it would go on */
  char format[16];       /* the reader's type name ("au", "wav", ...), a foreign format's
                            name when refused, "" for raw data */
  uint32_t rate;         /* frames per second, after the defaults */
  uint16_t channels;     /* 1 or 2 */
  uint16_t bits;         /* bits of one stored sample (4 for ADPCM) */
  uint16_t encoding;     /* SONVIX_ENC_* */
  int big_endian;        /* multi-byte samples are stored most significant byte first */
  uint16_t block_align;        /* ADPCM: bytes of a block; 0 otherwise */
  uint16_t samples_per_block;  /* ADPCM: frames of a block; 0 otherwise */
  uint64_t file_bytes;   /* size of the input */
  uint64_t data_offset;  /* where the samples start */
  uint64_t data_bytes;   /* bytes the conversion takes from the file */
  uint64_t declared_bytes; /* the sound data's length as the header gives it; UINT64_MAX if none */
  uint64_t frames;       /* sample frames the conversion will produce */
  uint32_t notes;        /* SONVIX_NOTE_* */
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
} sonvix_result;

/* Converts `input` to a new WAVE file `output`, as `sonvix input output`
 * with the switches of `options` does (NULL means none), printing the same
 * texts to `out` and `err`. Returns the exit status; `result`, when not
 * NULL, gets the details. Never overwrites an existing file. */
SONVIX_API int sonvix_convert(const char* input, const char* output,
                              const sonvix_options* options, sonvix_sink out, sonvix_sink err,
                              sonvix_result* result);

/* The library's version, "MAJOR.MINOR.PATCH". */
SONVIX_API const char* sonvix_version(void);

#ifdef __cplusplus
}
#endif

#endif
