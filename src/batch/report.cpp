#include "batch/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "batch/file_bytes.h"
#include "batch/html.h"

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
    case SONVIX_ENC_IMA_ADPCM: return "ima-adpcm";
    case SONVIX_ENC_GSM: return "gsm";
    case SONVIX_ENC_CREATIVE_ADPCM: return "creative-adpcm";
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

bool sound_fields(const Record& r) { return r.described() && r.info.kind != SONVIX_REFUSED; }

Value none() { return {}; }
Value number(std::uint64_t n) {
  Value v;
  v.kind = Value::NUMBER;
  v.number = static_cast<std::int64_t>(n);
  return v;
}
Value number_if(bool have, std::uint64_t n) { return have ? number(n) : none(); }
Value truth(bool b) {
  Value v;
  v.kind = Value::BOOL;
  v.truth = b;
  return v;
}

const char* form_name(int form) {
  switch (form) {
    case SONVIX_FORM_RIFF_JUNK: return "riff-junk";
    case SONVIX_FORM_RF64: return "rf64";
    default: return "riff";
  }
}
Value text(std::string s) {
  Value v;
  v.kind = Value::TEXT;
  v.text = std::move(s);
  return v;
}
Value text_if(const std::string& s) { return s.empty() ? none() : text(s); }
Value name(std::string_view s) {
  Value v;
  v.kind = Value::NAME;
  v.text.assign(s);
  return v;
}

// The input's texts: the first of `key`, or all of them.
Value first_text(const Record& r, const char* key) {
  for (const FileText& t : r.texts) {
    if (t.key == key) return text(t.bytes);
  }
  return none();
}
Value all_texts(const Record& r, const char* key) {
  if (!r.described()) return none();
  Value v;
  v.kind = Value::TEXTS;
  for (const FileText& t : r.texts) {
    if (t.key == key) v.texts.push_back(t.bytes);
  }
  return v;
}
// The texts the fields before `text` do not give.
bool own_field(const std::string& key) {
  return key == "title" || key == "author" || key == "copyright" || key == "annotation" || key == "comment";
}

Value absent() {
  Value v;
  v.kind = Value::ABSENT;
  return v;
}

// A measure rounded to `decimals`; null when not finite (the level of
// digital silence), absent when the file was not measured.
Value measure(const Record& r, double (*get)(const sonvix_measures&), int decimals) {
  if (!r.measures) return absent();
  const double x = get(*r.measures);
  if (!std::isfinite(x)) return none();
  const double scale = std::pow(10.0, decimals);
  Value v;
  v.kind = Value::REAL;
  v.real = std::round(x * scale) / scale;
  if (v.real == 0) v.real = 0;  // no "-0.0"
  v.decimals = decimals;
  return v;
}

std::vector<std::string> flag_names(std::uint32_t flags) {
  static const std::pair<std::uint32_t, const char*> kNames[] = {{SONVIX_FLAG_SILENT, "silent"},
                                                                  {SONVIX_FLAG_CLIPPED, "clipped"},
                                                                  {SONVIX_FLAG_DC_OFFSET, "dc_offset"},
                                                                  {SONVIX_FLAG_NOISE_LIKE, "noise_like"}};
  std::vector<std::string> names;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) names.emplace_back(name);
  }
  return names;
}

}  // namespace

double report_seconds(double seconds) { return std::round(seconds * 1000) / 1000; }

const std::vector<Field> kFields = {
    {"input", [](const Record&, std::string_view input) { return name(input); }},
    {"output", [](const Record& r, std::string_view) { return r.output.empty() ? none() : name(r.output); }},
    {"outcome", [](const Record& r, std::string_view) { return text(outcome_name(r.outcome)); }},
    {"status", [](const Record& r, std::string_view) {
       return number_if(r.status.has_value(), static_cast<std::uint64_t>(r.status.value_or(0)));
     }},
    {"format", [](const Record& r, std::string_view) { return r.described() ? text(r.format()) : none(); }},
    {"mime", [](const Record& r, std::string_view) { return text_if(r.identity.mime); }},
    {"pronom", [](const Record& r, std::string_view) { return text_if(r.identity.pronom); }},
    {"magic", [](const Record& r, std::string_view) { return text_if(r.identity.magic); }},
    {"rate", [](const Record& r, std::string_view) { return number_if(sound_fields(r), r.info.rate); }},
    {"channels", [](const Record& r, std::string_view) { return number_if(sound_fields(r), r.info.channels); }},
    {"bits", [](const Record& r, std::string_view) { return number_if(sound_fields(r), r.info.bits); }},
    {"encoding", [](const Record& r, std::string_view) {
       return sound_fields(r) ? text(encoding_name(r.info.encoding)) : none();
     }},
    {"input_bytes", [](const Record& r, std::string_view) { return number_if(r.probed, r.info.file_bytes); }},
    {"sample_bytes", [](const Record& r, std::string_view) { return number_if(sound_fields(r), r.info.data_bytes); }},
    {"seconds", [](const Record& r, std::string_view) {
       const auto s = r.seconds();
       if (!sound_fields(r) || !s) return none();
       Value v;
       v.kind = Value::SECONDS;
       v.seconds = report_seconds(*s);
       return v;
     }},
    {"output_bytes", [](const Record& r, std::string_view) {
       return number_if(r.output_bytes.has_value(), r.output_bytes.value_or(0));
     }},
    {"input_sha256", [](const Record& r, std::string_view) { return text_if(r.fixity.input_sha256); }},
    {"output_sha256", [](const Record& r, std::string_view) { return text_if(r.fixity.output_sha256); }},
    {"data_md5", [](const Record& r, std::string_view) { return text_if(r.fixity.data_md5); }},
    {"clipped_samples", [](const Record& r, std::string_view) {
       return number_if(r.clipped.has_value(), r.clipped.value_or(0));
     }},
    {"title", [](const Record& r, std::string_view) { return first_text(r, "title"); }},
    {"author", [](const Record& r, std::string_view) { return first_text(r, "author"); }},
    {"copyright", [](const Record& r, std::string_view) { return first_text(r, "copyright"); }},
    {"annotations", [](const Record& r, std::string_view) { return all_texts(r, "annotation"); }},
    {"comments", [](const Record& r, std::string_view) { return all_texts(r, "comment"); }},
    {"text", [](const Record& r, std::string_view) {
       if (!r.described()) return none();
       Value v;
       v.kind = Value::PAIRS;
       for (const FileText& t : r.texts) {
         if (!own_field(t.key)) v.pairs.emplace_back(t.key, t.bytes);
       }
       return v;
     }},
    // -k: every stored bit kept, and the form of the WAVE file it makes.
    {"lossless", [](const Record& r, std::string_view) {
       return sound_fields(r) ? truth(r.info.lossless != 0) : none();
     }},
    {"output_form", [](const Record& r, std::string_view) {
       return sound_fields(r) && r.info.status == 0 ? text(form_name(r.info.output_form)) : none();
     }},
    {"reason", [](const Record& r, std::string_view) { return r.reason.empty() ? none() : text(r.reason); }},
    {"notes", [](const Record& r, std::string_view) {
       Value v;
       v.kind = Value::TEXTS;
       v.texts = r.notes;
       return v;
     }},
    {"messages", [](const Record& r, std::string_view) { return text(r.messages); }},
    // The measures: in the records of converted files and with --inventory --measure.
    {"peak_dbfs", [](const Record& r, std::string_view) {
       return measure(r, [](const sonvix_measures& m) { return m.peak_dbfs; }, 1);
     }},
    {"rms_dbfs", [](const Record& r, std::string_view) {
       return measure(r, [](const sonvix_measures& m) { return m.rms_dbfs; }, 1);
     }},
    {"full_scale_samples", [](const Record& r, std::string_view) {
       return r.measures ? number(r.measures->clipped_samples) : absent();
     }},
    {"dc_offset", [](const Record& r, std::string_view) {
       return measure(r, [](const sonvix_measures& m) { return m.dc_offset; }, 4);
     }},
    {"silence", [](const Record& r, std::string_view) {
       return measure(r, [](const sonvix_measures& m) { return m.silence; }, 3);
     }},
    {"flags", [](const Record& r, std::string_view) {
       if (!r.measures) return absent();
       Value v;
       v.kind = Value::WORDS;
       v.texts = flag_names(r.measures->flags);
       return v;
     }},
};

const std::vector<Field> kJsonFields = {
    {"peaks", [](const Record& r, std::string_view) {
       if (!r.measures) return absent();
       const sonvix_measures& m = *r.measures;
       Value v;
       v.kind = Value::ENVELOPE;
       for (std::size_t c = 0; c < m.envelope_channels; ++c) {
         v.envelope.emplace_back(m.peaks[c], m.peaks[c] + 2 * std::size_t{m.spans});
       }
       return v;
     }},
};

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

std::string csv_header() {
  std::string line;
  for (const Field& f : kFields) {
    if (!line.empty()) line += ',';
    line += f.name;
  }
  return line + "\r\n";
}

// Names exactly as they are; the notes joined with "; ".
std::string csv_record(const Record& r, std::string_view input) {
  std::string line;
  bool first = true;
  for (const Field& f : kFields) {
    if (!first) line.push_back(',');
    first = false;
    const Value v = f.get(r, input);
    switch (v.kind) {
      case Value::NONE:
      case Value::ABSENT:
      case Value::ENVELOPE: break;
      case Value::NUMBER: line += std::to_string(v.number); break;
      case Value::BOOL: line += v.truth ? "true" : "false"; break;
      case Value::REAL: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.*f", v.decimals, v.real);
        line += buf;
        break;
      }
      case Value::WORDS: {
        std::string joined;
        for (const std::string& t : v.texts) joined += (joined.empty() ? "" : ";") + t;
        line += csv_field(joined);
        break;
      }
      case Value::SECONDS: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", v.seconds);
        line += buf;
        break;
      }
      case Value::TEXT:
      case Value::NAME: line += csv_field(v.text); break;
      case Value::TEXTS: {
        std::string joined;
        for (const std::string& t : v.texts) joined += (joined.empty() ? "" : "; ") + t;
        line += csv_field(joined);
        break;
      }
      case Value::PAIRS: {
        std::string joined;
        for (const auto& [key, t] : v.pairs) joined += (joined.empty() ? "" : "; ") + key + "=" + t;
        line += csv_field(joined);
        break;
      }
    }
  }
  return line + "\r\n";
}

// One record as a line of JSON, newline included. A name that is not valid
// UTF-8 goes into its field with each bad byte replaced by U+FFFD, and
// exactly, as hexadecimal, into a field of the same name with "_hex".
std::string json_record(const Record& r, std::string_view input) {
  // The texts come from the files and may hold any bytes; they are for
  // reading, so bad bytes become U+FFFD.
  std::string line = json_fields(r, input).dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

Json json_fields(const Record& r, std::string_view input) {
  Json j;
  j["record"] = "file";
  const auto put = [&](const Field& f) {
    Value v = f.get(r, input);
    switch (v.kind) {
      case Value::NONE: j[f.name] = nullptr; break;
      case Value::ABSENT: break;
      case Value::NUMBER: j[f.name] = v.number; break;
      case Value::BOOL: j[f.name] = v.truth; break;
      case Value::REAL: j[f.name] = v.real; break;
      case Value::WORDS: j[f.name] = std::move(v.texts); break;
      case Value::ENVELOPE: j[f.name] = std::move(v.envelope); break;
      case Value::SECONDS: j[f.name] = v.seconds; break;
      case Value::TEXT: j[f.name] = std::move(v.text); break;
      case Value::NAME:
        j[f.name] = v.text;
        if (!valid_utf8(v.text)) j[std::string(f.name) + "_hex"] = hex(v.text);
        break;
      case Value::TEXTS: j[f.name] = std::move(v.texts); break;
      case Value::PAIRS: {
        // A key the file gives more than once has a list of its texts.
        Json o = Json::object();
        for (auto& [key, t] : v.pairs) {
          if (!o.contains(key)) {
            o[key] = std::move(t);
            continue;
          }
          if (!o[key].is_array()) o[key] = Json::array({o[key]});
          o[key].push_back(std::move(t));
        }
        j[f.name] = std::move(o);
        break;
      }
    }
  };
  for (const Field& f : kFields) put(f);
  for (const Field& f : kJsonFields) put(f);
  return j;
}

bool is_our_report(std::string_view first_line, bool csv) {
  if (csv) return first_line.rfind("input,output,outcome,status,format,", 0) == 0;
  return first_line.rfind(R"({"record":"run","program":"sonvix-batch")", 0) == 0;
}

namespace {

// ".sonvix-batch-" and letters from the process, the clock and the attempt.
std::string hidden_name(unsigned attempt) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, ".sonvix-batch-%ld-%lx-%u", static_cast<long>(getpid()),
                static_cast<unsigned long>(t.tv_nsec), attempt);
  return buf;
}


}  // namespace

Report::~Report() {
  if (own_ && f_) std::fclose(f_);
  if (!hidden_.empty()) unlinkat(dir_fd_, hidden_.c_str(), 0);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool Report::ours(std::string_view first_line) const {
  return page_ ? is_our_page(first_line) : is_our_report(first_line, csv_);
}

bool Report::open(const std::string& name, std::string& error, bool page) {
  name_ = name;
  page_ = page;
  csv_ = !page && name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
  if (name == "-") {
    f_ = stdout;
    if (csv_) std::fputs(csv_header().c_str(), f_);
    return true;
  }
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  base_ = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto fail = [&](int err) {
    error = "cannot create the report " + name + ": " + std::strerror(err);
    return false;
  };
  if (base_.empty()) return fail(EISDIR);
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return fail(errno);
  struct stat st;
  if (fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only a report of ours is replaced: an input, an output or anything
    // else of the user's at that name stays as it is.
    FileId id{};
    const auto line = first_line(dir_fd_, base_, 256, id);
    if (!line || !ours(*line)) {
      error = name + (page_ ? " exists and is not a page of sonvix-batch" : " exists and is not a report of sonvix-batch") +
              "; it is not replaced";
      return false;
    }
    replace_ = true;
    replaced_ = id;
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  int fd = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    nameless_ = true;
  } else if (errno == EOPNOTSUPP || errno == EISDIR) {
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      std::string hidden = hidden_name(attempt);
      fd = openat(dir_fd_, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) hidden_ = std::move(hidden);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return fail(errno);
  f_ = fdopen(fd, "wb");
  if (!f_) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  own_ = true;
  if (csv_) std::fputs(csv_header().c_str(), f_);
  return true;
}

std::vector<FileId> Report::file_ids() const {
  std::vector<FileId> ids;
  struct stat st;
  if (f_ && fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode)) ids.push_back(FileId{st.st_dev, st.st_ino});
  if (replaced_) ids.push_back(*replaced_);
  return ids;
}

void Report::write_line(const std::string& line) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::fwrite(line.data(), 1, line.size(), f_);
}

void Report::write(const Record& r, const Inputs& inputs) {
  const std::string line = csv_ ? csv_record(r, inputs.path(r.index)) : json_record(r, inputs.path(r.index));
  write_line(line);
}

bool Report::publish(std::string& error) {
  const auto fail = [&](const char* what, int err) {
    error = std::string(what) + " the report " + name_ + ": " + std::strerror(err);
    return false;
  };
  if (nameless_) {
    // A hidden name first: a rename then gives the real one, replacing only
    // what was found to be a report of ours.
    const int fd = fileno(f_);
    int err = 0;
    for (unsigned attempt = 0; hidden_.empty() && attempt < 100; ++attempt) {
      const std::string hidden = hidden_name(attempt);
      char path[48];
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      if (linkat(fd, "", dir_fd_, hidden.c_str(), AT_EMPTY_PATH) == 0 ||
          (errno != EEXIST && linkat(AT_FDCWD, path, dir_fd_, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
        hidden_ = hidden;
      } else if ((err = errno) != EEXIST) {
        break;
      }
    }
    if (hidden_.empty()) return fail("cannot name", err);
  }
  const bool closed = std::fclose(f_) == 0;
  const int close_err = errno;
  f_ = nullptr;
  if (!closed) return fail("error closing", close_err);
  if (replace_) {
    FileId id{};
    const auto line = first_line(dir_fd_, base_, 256, id);
    if (line && !ours(*line)) {
      error = name_ + " was replaced by something else while the run went on; this run's report is " + hidden_;
      hidden_.clear();
      return false;
    }
    if (renameat(dir_fd_, hidden_.c_str(), dir_fd_, base_.c_str()) != 0) return fail("cannot name", errno);
  } else if (renameat2(dir_fd_, hidden_.c_str(), dir_fd_, base_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      error = name_ + " appeared while the run went on; this run's report is " + hidden_;
      hidden_.clear();
      return false;
    }
    // A file system without the flag: a link, which fails where a name stands.
    if (linkat(dir_fd_, hidden_.c_str(), dir_fd_, base_.c_str(), 0) != 0) return fail("cannot name", errno);
    unlinkat(dir_fd_, hidden_.c_str(), 0);
  }
  hidden_.clear();
  return true;
}

bool Report::close(std::string& error) {
  if (!f_) return true;
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
  const int err = errno;
  if (!ok) {
    error = "error writing the report " + name_ + ": " + std::strerror(err);
    if (own_) std::fclose(f_);
    f_ = nullptr;
    return false;
  }
  if (!own_) {
    f_ = nullptr;
    return true;
  }
  return publish(error);
}

}  // namespace batch
