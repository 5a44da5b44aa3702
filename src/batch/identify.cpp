/*
 * Tells what a file is from a fixed table for the formats the readers name, from the file's first
 * bytes where AIFF-C must be told from AIFF, and from libmagic for the rest. An Identifier opens
 * its libmagic handle at the first description asked for, keeps it for later files and closes it
 * when destroyed. magic_database_problem loads the same default database on a handle of its own,
 * to say why it would not load.
 */
#include "batch/identify.h"

#include <fcntl.h>
#include <magic.h>
#include <unistd.h>

#include <cstring>

namespace batch {

namespace {

// MIME types as libmagic and PRONOM give them where they name one; the
// formats nobody has named a type for get the generic one. PRONOM's
// identifiers only where the registry is known to hold the format.
const FormatIds kFormats[] = {
    {"wav", "audio/x-wav", "fmt/6"},
    {"wav-ima", "audio/x-wav", "fmt/6"},
    {"wav-gsm", "audio/x-wav", "fmt/6"},
    {"aiff", "audio/x-aiff", "fmt/414"},
    {"aifc", "audio/x-aiff", nullptr},
    {"aifc-ima4", "audio/x-aiff", nullptr},
    {"au", "audio/basic", "x-fmt/139"},
    {"8svx", "audio/x-8svx", nullptr},
    {"voc", "audio/x-voc", nullptr},
    {"sph", "audio/x-nist", nullptr},
    {"mod", "audio/x-mod", nullptr},
    {"sndt", "application/octet-stream", nullptr},
    {"sndr", "application/octet-stream", nullptr},
    {"scrs", "application/octet-stream", nullptr},
};

}  // namespace

const FormatIds* our_format(std::string_view format, bool aifc) {
  if (format == "aiff" && aifc) format = "aifc";
  for (const FormatIds& f : kFormats) {
    if (format == f.format) return &f;
  }
  return nullptr;
}

bool is_aifc(const char* path) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char head[12];
  const bool read = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  close(fd);
  return read && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFC", 4) == 0;
}

std::string magic_database_problem() {
  const magic_t m = magic_open(MAGIC_NONE);
  if (!m) return "libmagic cannot start";
  std::string problem;
  if (magic_load(m, nullptr) != 0) {
    const char* e = magic_error(m);
    problem = std::string("libmagic cannot load its database") + (e ? std::string(": ") + e : std::string());
  }
  magic_close(m);
  return problem;
}

std::string magic_kind(std::string_view description) {
  // Without a comma find gives npos, and substr then takes the whole text.
  std::string_view kind = description.substr(0, description.find(','));
  while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
  return std::string(kind);
}

Identifier::~Identifier() {
  if (cookie_) magic_close(static_cast<magic_t>(cookie_));
}

bool Identifier::describe(const char* path, std::string& mime, std::string& description) {
  if (!use_) return false;
  if (!opened_) {
    // Set before the attempt, so a database that cannot load is tried once and not again for each
    // file.
    opened_ = true;
    const magic_t m = magic_open(MAGIC_NONE);
    if (m && magic_load(m, nullptr) == 0) {
      cookie_ = m;
    } else if (m) {
      magic_close(m);
    }
  }
  if (!cookie_) return false;
  const auto m = static_cast<magic_t>(cookie_);
  magic_setflags(m, MAGIC_MIME_TYPE);
  const char* type = magic_file(m, path);
  if (!type) return false;
  // The text belongs to the handle and lasts only until its next call, so it is copied before the
  // second magic_file.
  mime = type;
  magic_setflags(m, MAGIC_NONE);
  const char* text = magic_file(m, path);
  if (!text) return false;
  description = text;
  return true;
}

}  // namespace batch
