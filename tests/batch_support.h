// The batch tests' common ground: the tree of a few hundred files that
// sonvix-batch is tried on, running it, and reading its JSON reports.
// Shared by the batch tests and by the slow ones that run it on a cluster.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/harness.h"

namespace batch_support {

using fx::Bytes;
using Json = nlohmann::json;

// `s` in single quotes for sh.
std::string quote(const std::string& s);

// Runs sonvix-batch with `args` in `dir`.
fx::RunResult batch(const std::vector<std::string>& args, const std::string& dir,
                    const std::string& redirect = "");

Bytes text(const std::string& s);

// A mu-law AU file of noise.
Bytes au_noise(std::size_t n, std::uint32_t seed = 1);

Bytes tone8(std::size_t frames, double rate, int channels = 1, bool flip = false);

std::uint32_t crc32(const Bytes& b, std::size_t from = 0);
void put_be32(Bytes& b, std::uint32_t v);
void put_le(Bytes& b, std::uint64_t v, int bytes);

// A PNG signature and header, 640 x 480 RGBA, and its end: what libmagic
// describes.
Bytes png_file();
// A zip archive of one stored file.
Bytes zip_file();

// The tree's files that are there on purpose, besides the many ordinary ones.
inline const std::string kCompressed = "odd/compressed.8svx";
inline const std::string kEmpty = "odd/empty.au";
inline const std::string kClashFirst = "clash/a.au";
inline const std::string kClashSecond = "clash/a.voc";
inline const std::string kExisting = "exists/done.au";
inline const std::string kLatin1 = "names/caf\xe9.au";
inline const std::string kNewline = "names/new\nline.voc";
inline const std::string kTrailing = "odd/trailing.au";
inline const std::string k96k = "rates/96k-24bit.aiff";
inline const std::string kLoud = "float/loud.wav";  // peaks at 2.5: clipped
inline const std::string kSilent = "odd/silent.wav";
inline const std::string kText = "disk0/deep/er/0-notes.txt";  // raw data with --raw
inline constexpr std::size_t kLoudFrames = 4410;
inline const std::string kPicture = "odd/picture.png";
inline const std::string kZip = "odd/bundle.zip";
// What the measures' flags are for, by the start of the name below looks/:
// files made silent, clipped, byte-swapped, text and packed data for --raw,
// and speech, which must not be flagged.
inline const std::string kLooks = "looks/";

// A few hundred inputs below `root`: every format from the fixture builder
// in several shapes and folders, files from sox and ffmpeg, things that are
// not sound, damaged files, a clash and awkward names.
void make_tree(const std::string& root);

// Every file below `root`, as paths relative to it.
std::set<std::string> files_below(const std::string& root);

std::string unhex(const std::string& h);

// A field that holds a name: exact from the hex field when there is one.
std::string name_field(const Json& j, const std::string& field);

// A report's lines: the run record, the file records by input path, the
// summary record. Every line must parse.
struct ReportLines {
  Json run;
  std::map<std::string, Json> files;
  Json summary;
};
ReportLines read_report_lines(const std::string& file);

// The file records by input path; a whole report begins with the run's
// record and ends with the summary's.
std::map<std::string, Json> read_report(const std::string& file);

// The tree in a temporary folder, as "archive".
struct Tree {
  fx::TempDir dir;
  std::string root;
  std::set<std::string> files;
  Tree();
};
}  // namespace batch_support
