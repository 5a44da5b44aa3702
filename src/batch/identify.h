// What each file is, beyond what the readers say: a MIME type for every
// file, PRONOM's identifier where one is known, and libmagic's description
// of the files no reader recognises.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace batch {

struct Identity {
  std::string mime;    // "" when unknown
  std::string pronom;  // "" when PRONOM has none we know of
  std::string magic;   // libmagic's description, for files that are not sound we read
  void clear() {
    mime.clear();
    pronom.clear();
    magic.clear();
  }
};

// Our own row for a format a reader recognised, by the report's format
// name; nullptr for names not ours (a foreign format, raw data). `aifc`
// tells AIFF-C, which the readers name "aiff" too, from AIFF.
struct FormatIds {
  const char* format;
  const char* mime;
  const char* pronom;  // nullptr when PRONOM has none we know of
};
const FormatIds* our_format(std::string_view format, bool aifc);

// Whether the file `path` is an IFF form of type AIFC.
bool is_aifc(const char* path);

// "" when libmagic's default database loads; else why not.
std::string magic_database_problem();

// libmagic's kind of a description: the part before the first comma
// ("PNG image data" of "PNG image data, 640 x 480, 8-bit/color RGBA").
std::string magic_kind(std::string_view description);

// A libmagic handle opened when first needed. One per thread: a handle is
// not to be shared.
class Identifier {
 public:
  explicit Identifier(bool use_magic) : use_(use_magic) {}
  ~Identifier();
  Identifier(const Identifier&) = delete;
  Identifier& operator=(const Identifier&) = delete;

  // libmagic's MIME type and description of `path`; false when libmagic is
  // not at hand or cannot read it.
  bool describe(const char* path, std::string& mime, std::string& description);

 private:
  bool use_;
  bool opened_ = false;
  void* cookie_ = nullptr;  // magic_t
};

}  // namespace batch
