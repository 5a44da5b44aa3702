#include "batch/report.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

namespace batch {

namespace {

using Json = nlohmann::ordered_json;

const char* encoding_name(unsigned e) {
  switch (e) {
    case SONVIX_ENC_UNSIGNED: return "unsigned";
    case SONVIX_ENC_SIGNED: return "signed";
    case SONVIX_ENC_ULAW: return "ulaw";
    case SONVIX_ENC_ADPCM: return "adpcm";
    case SONVIX_ENC_ALAW: return "alaw";
    case SONVIX_ENC_FLOAT: return "float";
  }
  return "unknown";
}

std::string hex(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  h.reserve(2 * s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    h.push_back(digits[b >> 4]);
    h.push_back(digits[b & 15]);
  }
  return h;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= n) return false;
    for (std::size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp > 0x10FFFF) {
      return false;
    }
    p += n + 1;
  }
  return true;
}

void put_name(Json& j, const char* field, std::string_view name) {
  j[field] = std::string(name);
  if (!valid_utf8(name)) j[std::string(field) + "_hex"] = hex(name);
}

bool sound_fields(const Record& r) { return r.described() && r.info.kind != SONVIX_REFUSED; }

double milliseconds_rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

// One record as a line of JSON, newline included. A name that is not valid
// UTF-8 goes into its field with each bad byte replaced by U+FFFD, and
// exactly, as hexadecimal, into a field of the same name with "_hex".
std::string json_record(const Record& r, std::string_view input) {
  Json j;
  put_name(j, "input", input);
  if (r.output.empty()) {
    j["output"] = nullptr;
  } else {
    put_name(j, "output", r.output);
  }
  j["outcome"] = outcome_name(r.outcome);
  j["status"] = r.status ? Json(*r.status) : Json(nullptr);
  const bool sound = sound_fields(r);
  j["format"] = r.described() ? Json(r.format()) : Json(nullptr);
  j["rate"] = sound ? Json(r.info.rate) : Json(nullptr);
  j["channels"] = sound ? Json(r.info.channels) : Json(nullptr);
  j["bits"] = sound ? Json(r.info.bits) : Json(nullptr);
  j["encoding"] = sound ? Json(encoding_name(r.info.encoding)) : Json(nullptr);
  j["input_bytes"] = r.probed ? Json(r.info.file_bytes) : Json(nullptr);
  j["sample_bytes"] = sound ? Json(r.info.data_bytes) : Json(nullptr);
  const auto seconds = r.seconds();
  j["seconds"] = sound && seconds ? Json(milliseconds_rounded(*seconds)) : Json(nullptr);
  j["output_bytes"] = r.output_bytes ? Json(*r.output_bytes) : Json(nullptr);
  j["reason"] = r.reason.empty() ? Json(nullptr) : Json(r.reason);
  j["notes"] = r.notes;
  j["messages"] = r.messages;
  // The texts come from the files and may hold any bytes; they are for
  // reading, so bad bytes become U+FFFD.
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

// The CSV header line, and one record as a CSV line (RFC 4180 quoting;
// names exactly as they are).
std::string csv_header() {
  return "input,output,outcome,status,format,rate,channels,bits,encoding,input_bytes,sample_bytes,"
         "seconds,output_bytes,reason,notes,messages\r\n";
}

std::string csv_record(const Record& r, std::string_view input) {
  const bool sound = sound_fields(r);
  const auto number = [](bool have, std::uint64_t v) { return have ? std::to_string(v) : std::string(); };
  std::string line = csv_field(input);
  line += ',' + csv_field(r.output);
  line += ',' + std::string(outcome_name(r.outcome));
  line += ',' + (r.status ? std::to_string(*r.status) : std::string());
  line += ',' + (r.described() ? csv_field(r.format()) : std::string());
  line += ',' + number(sound, r.info.rate);
  line += ',' + number(sound, r.info.channels);
  line += ',' + number(sound, r.info.bits);
  line += ',' + std::string(sound ? encoding_name(r.info.encoding) : "");
  line += ',' + number(r.probed, r.info.file_bytes);
  line += ',' + number(sound, r.info.data_bytes);
  line += ',';
  if (const auto seconds = r.seconds(); sound && seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", *seconds);
    line += buf;
  }
  line += ',' + number(r.output_bytes.has_value(), r.output_bytes.value_or(0));
  line += ',' + csv_field(r.reason);
  std::string notes;
  for (const std::string& n : r.notes) notes += (notes.empty() ? "" : "; ") + n;
  line += ',' + csv_field(notes);
  line += ',' + csv_field(r.messages);
  line += "\r\n";
  return line;
}

}  // namespace

Report::~Report() {
  if (own_ && f_) std::fclose(f_);
}

bool Report::open(const std::string& name, std::string& error) {
  name_ = name;
  csv_ = name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
  if (name == "-") {
    f_ = stdout;
  } else {
    f_ = std::fopen(name.c_str(), "wb");
    if (!f_) {
      error = "cannot create the report " + name + ": " + std::strerror(errno);
      return false;
    }
    own_ = true;
  }
  if (csv_) std::fputs(csv_header().c_str(), f_);
  return true;
}

std::optional<FileId> Report::file_id() const {
  struct stat st;
  if (!f_ || fstat(fileno(f_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

void Report::write(const Record& r, const Inputs& inputs) {
  const std::string line = csv_ ? csv_record(r, inputs.path(r.index)) : json_record(r, inputs.path(r.index));
  const std::lock_guard<std::mutex> hold(lock_);
  std::fwrite(line.data(), 1, line.size(), f_);
}

bool Report::close(std::string& error) {
  if (!f_) return true;
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
  int err = errno;
  if (own_) {
    if (std::fclose(f_) != 0 && ok) {
      ok = false;
      err = errno;
    }
  }
  f_ = nullptr;
  if (!ok) error = "error writing the report " + name_ + ": " + std::strerror(err);
  return ok;
}

}  // namespace batch
