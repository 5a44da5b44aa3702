// What a format's reader hands up: a description of the input, written once
// when the reader opens the file and only read after that, and the stream of
// its stored samples. Nothing here holds an open stream, scratch bytes or a
// request: the input is given to each call, the switches stay above.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buffer.h"
#include "common/input.h"
#include "common/sample_format.h"
#include "common/text_sink.h"

namespace sonvix {

// A text the file carries: what it is, where it stands, and its bytes as
// stored (up to the first zero byte, which ends a text in every format that
// has one). Keys: "title", "author", "copyright", "annotation" and
// "comment", the INFO names of text_keys.h, or a format's own field name.
struct TextField {
  std::string key;
  std::string source;  // the chunk, block or field it came from: "NAME", "LIST/INFO IART", "ID3v2 TIT2"
  std::string bytes;
};

// A text of more bytes keeps these; a file with more texts keeps the first
// ones. Either bound keeps a small header from making a large output one.
inline constexpr std::size_t TEXT_BYTES_MAX = 65536;
inline constexpr std::size_t TEXT_FIELDS_MAX = 256;

// Bytes every input must have: fewer, and it is not sound.
inline constexpr std::size_t HEADER_SIZE = 132;
// Bytes a probe looks at, when the file has them; the module's magic lies
// at 1080.
inline constexpr std::size_t PROBE_SIZE = 2048;
// A pass: the stored samples the conversion steps take at a time.
inline constexpr std::size_t SAMPLE_BUF_SIZE = 16384;

struct Description {
  const char* format = nullptr;  // the reader's name ("au", ...); nullptr for none
  SampleFormat sample = linear_format(1, false, false);  // the one description of a stored sample
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;  // as the file gives it; 0 when it gives none
  std::uint64_t file_bytes = 0;   // 0 when not a regular file
  std::uint64_t data_offset = 0;  // where the stored samples start
  std::uint64_t data_bytes = 0;   // what the conversion takes from the file
  std::uint64_t declared_bytes = UINT64_MAX;  // the sound's length by the header, if it says
  std::uint64_t frames = 0;       // the frames the conversion makes of them
  bool frames_known = false;      // frames were counted (a Creative Voice walk is asked for)
  bool takes_all = true;          // the conversion takes every byte after data_offset
  bool complained = false;        // a reader printed a complaint about the header
  // Companded samples whose stream gives them expanded to 16 bits (A-law in
  // a Creative Voice File, whose silences have no A-law code): `sample` is
  // what the stream gives, this what the file holds.
  Companding expanded = Companding::none;
  // Coded samples (Microsoft ADPCM): the stored fmt record, which the codec
  // parses, and the data chunk's length, past which blocks are not decoded.
  Buffer codec_record;
  std::uint64_t codec_data = 0;  // 64 bits: an RF64 or Wave64 data chunk may pass 4 GiB
  // The texts, in the order the file holds them, and a WAVE file's own bext
  // chunk as it stands.
  std::vector<TextField> texts;
  std::string bext;
  // Significant bits of a linear sample when fewer than its container's
  // (a 12-bit AIFF in 16), else 0; and the channel mask the file states
  // (WAVE_FORMAT_EXTENSIBLE), else 0.
  std::uint16_t valid_bits = 0;
  std::uint32_t channel_mask = 0;
};

// Adds a text to `d`, cut at its first zero byte and to TEXT_BYTES_MAX;
// an empty one is not kept.
inline void add_text(Description& d, std::string key, std::string source, std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.find('\0'), TEXT_BYTES_MAX));
  if (bytes.empty() || d.texts.size() >= TEXT_FIELDS_MAX) return;
  d.texts.push_back({std::move(key), std::move(source), std::string(bytes)});
}
inline void add_text(Description& d, std::string key, std::string source, std::span<const std::uint8_t> bytes) {
  add_text(d, std::move(key), std::move(source),
           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads the ID3 tag (version 2, or version 1) at `at`, before `end`, into
// the texts of `d` (id3.cpp).
void read_id3(const Input& in, std::uint64_t at, std::uint64_t end, Description& d);

// The stored samples of an opened file, as the file lays them out: whole
// frames of `sample`, or for coded samples the file's bytes from the first
// block on.
class SampleStream {
 public:
  virtual ~SampleStream() = default;
  // Fills the passes one after another, `size` bytes each; returns how many
  // took part: the full ones and the first short one, whose counts are in
  // `counts`. A short pass ends the sound.
  virtual std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                                  std::size_t* counts) = 0;
  std::size_t read(std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    read_passes(&p, 1, n, &got);
    return got;
  }
  virtual bool at_end() const = 0;
  virtual bool failed() const = 0;
  // Whether one read may take any number of bytes, not only a pass: the
  // layouts that read the file as it lies.
  virtual bool reads_any_size() const { return false; }
  // Makes the stored byte `byte` of the sound the next one read; false when
  // the layout cannot.
  virtual bool seek(std::uint64_t byte) {
    (void)byte;
    return false;
  }
};

// A stream that makes its passes one at a time (a walk, a decoding): the
// first short pass ends the sound.
class PassByPassStream : public SampleStream {
 public:
  std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                          std::size_t* counts) final {
    for (std::size_t i = 0; i < n; ++i) counts[i] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = end_ ? 0 : fill(passes[i], size);
      if (counts[i] < size) {
        end_ = true;
        return i + 1;
      }
    }
    return n;
  }
  bool at_end() const final { return end_; }
  bool failed() const final { return error_; }

 protected:
  // One pass of at most `size` bytes; fewer only at the end of the sound.
  virtual std::size_t fill(std::uint8_t* p, std::size_t size) = 0;
  bool end_ = false;
  bool error_ = false;
};

// The stored sample as the file holds it, for what is reported of it.
inline SampleFormat stored_form(const Description& d) {
  return d.expanded == Companding::alaw ? alaw_format() : d.sample;
}

// The stream of a sound that runs from its first byte to the end of the file.
class ToEndStream final : public SampleStream {
 public:
  ToEndStream(const Input& in, std::uint64_t start, bool buffered = false)
      : start_(start), reader_(in, start, buffered) {}
  std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                          std::size_t* counts) override {
    return reader_.read_passes(passes, n, size, counts);
  }
  bool at_end() const override { return reader_.at_end(); }
  bool failed() const override { return reader_.failed(); }
  bool reads_any_size() const override { return true; }
  bool seek(std::uint64_t byte) override {
    reader_.seek(start_ + byte);
    return true;
  }

 private:
  std::uint64_t start_;
  PassReader reader_;
};

// The stream of a sound that stops `bytes` after its first byte, or where
// the file does if that comes first.
class BoundedStream final : public SampleStream {
 public:
  BoundedStream(const Input& in, std::uint64_t start, std::uint64_t bytes)
      : start_(start), bytes_(bytes), left_(bytes), reader_(in, start) {}
  std::size_t read_passes(std::uint8_t* const* passes, std::size_t n, std::size_t size,
                          std::size_t* counts) override {
    for (std::size_t i = 0; i < n; ++i) counts[i] = 0;
    if (end_ || n == 0) return end_ ? 1 : 0;
    // The passes that fit whole before the end, then one short one.
    const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_ / size));
    std::size_t took = whole ? reader_.read_passes(passes, whole, size, counts) : 0;
    for (std::size_t i = 0; i < took; ++i) left_ -= counts[i];
    if (took != 0 && counts[took - 1] < size) {
      end_ = true;
      return took;
    }
    if (took == n) return n;
    counts[took] = left_ ? reader_.read(passes[took], static_cast<std::size_t>(left_)) : 0;
    left_ -= counts[took];
    end_ = true;
    return took + 1;
  }
  bool at_end() const override { return end_ || reader_.at_end(); }
  bool failed() const override { return reader_.failed(); }
  bool reads_any_size() const override { return true; }
  bool seek(std::uint64_t byte) override {
    if (byte > bytes_) byte = bytes_;
    reader_.seek(start_ + byte);
    left_ = bytes_ - byte;
    end_ = false;
    return true;
  }

 private:
  std::uint64_t start_;
  std::uint64_t bytes_;
  std::uint64_t left_;
  bool end_ = false;
  PassReader reader_;
};

// Why a file is not read; the public codes of sonvix.h.
enum class Refusal : std::uint8_t {
  none = 0,
  not_sound = 1,
  foreign = 2,
  unsupported = 3,
  malformed = 4,
  cannot_open = 5,
  no_memory = 6,
  usage = 7,
  cannot_rewind = 8,  // cannot_open to callers, with its own status
};

// The exit status that goes with a refusal, decided here alone.
int refusal_status(Refusal why);

// A refusal: its kind, and the one line that says what stands in the way.
// `shown` is the text a reader prints as it stands on standard output
// instead of the usual "sonvix: INPUT: detail" on standard error.
struct Refused {
  Refusal why = Refusal::none;
  std::string detail;
  std::string shown;
  int status() const { return refusal_status(why); }
};

// What a reader made of the file.
struct Opened {
  enum Kind { declined, recognised, refused } kind = declined;
  // Recognised: the description. Declined: what the reader found before it
  // declined, which the next reader and raw data start from.
  Description d;
  std::unique_ptr<SampleStream> stream;  // recognised
  Refused refusal;                       // refused
};

// What every reader is given.
struct OpenContext {
  const Input& input;
  std::span<const std::uint8_t> first;  // the first bytes, HEADER_SIZE up to PROBE_SIZE
  bool verbose = false;
  TextSink out;           // where the readers' texts go
  bool count_frames = false;  // count frames even where it takes a walk of the file
  bool keep = false;  // -k: more than two channels are read, not refused
};

// What a reader says of a channel count it reads only with -k.
inline std::string channels_refusal(const char* what, unsigned channels) {
  return std::string(what) + " of " + std::to_string(channels) + " channels; sonvix reads 1 or 2, and -k keeps them all";
}

// One row of the format table: a probe that looks at the first bytes only,
// and the open that reads the header. `open` starts from `seed`, the fields
// that the switches and any reader before it left (the file's own values
// replace them).
struct FormatRow {
  const char* name;
  bool (*probe)(std::span<const std::uint8_t> first);
  Opened (*open)(const OpenContext& cx, Description seed);
};

// A refusal's text for a file in a form no reader reads, `what` naming both
// ("a FLAC file").
inline std::string not_read(const std::string& what) { return what + ", which sonvix does not read"; }

// isprint of the C locale, whatever locale the process has.
inline bool printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// A file's ID as a refusal quotes it: each byte not printable shown as '?'.
inline std::string printable_id(std::string_view id) {
  std::string s(id);
  for (char& c : s) {
    if (!printable(static_cast<std::uint8_t>(c))) c = '?';
  }
  return s;
}

// Results a reader builds.
Opened recognised(Description d, std::unique_ptr<SampleStream> stream);
Opened declined(Description left = {});
// `found` is what the reader had learnt when it refused the file.
Opened refuse(Refusal why, std::string detail, std::string shown = {}, Description found = {});

// A sound from its first byte to the end of the file: its stream, and the
// data bytes and frames of that layout.
Opened to_end(const OpenContext& cx, Description d);

// How the chunk sizes of a form are stored, for the walk of what follows its
// sound; `none` where only a tag may follow (AU); `wave64` for GUID chunks
// with 64-bit sizes, 8-aligned.
enum class ChunkSizes : std::uint8_t { none, little_endian, big_endian, wave64 };

// A sound that ends where its header says (`data_offset` + `declared_bytes`)
// when what follows it in the file is well formed: a chain of chunks that
// ends exactly with the file, or an ID3 tag. Anything else after it, and a
// sound declared to run past the file, runs to the end of the file as
// `to_end` has it. `what` names the sound's end in the -v line ("the data
// chunk"), printed when bytes follow it.
Opened to_declared_end(const OpenContext& cx, Description d, ChunkSizes sizes, const char* what);

// Offers the file to each row in turn until one recognises or refuses it.
// When all decline, a file that starts like a format no reader reads (FLAC,
// Ogg, ...) is refused; anything else is raw data from offset 0, described
// by what the seed and the readers left.
// `table` is the format table unless a test gives its own.
Opened open_input(const OpenContext& cx, Description seed, std::span<const FormatRow* const> table = {});

// A format no reader reads, known by the first bytes of the file.
struct Foreign {
  const char* name;         // short name, as the readers' ("flac")
  std::string description;  // what the refusal says was found ("a FLAC file")
};
std::optional<Foreign> foreign_format(std::span<const std::uint8_t> first);

}  // namespace sonvix
