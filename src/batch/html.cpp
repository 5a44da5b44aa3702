#include "batch/html.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace batch {

// From src/batch/page.html, embedded at build time.
extern const unsigned char kPageTemplate[];
extern const std::size_t kPageTemplateSize;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDataMarker = "@DATA@";
// Flags beyond this many are left out of a row's bit mask; four are known.
constexpr int kMaxFlags = 30;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* field(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// A number of the record rounded to 1/`scale`: the page shows no more, and
// the digits it leaves out are most of a row's bytes after the waveform.
// (Dividing by the scale gives the double nearest the short decimal.)
Json rounded(const Json& record, const char* key, double scale) {
  const Json* v = field(record, key);
  if (!v || !v->is_number()) return nullptr;
  if (v->is_number_integer()) return *v;
  const double x = v->get<double>();
  if (!std::isfinite(x)) return nullptr;
  return std::round(x * scale) / scale;
}

Json whole(const Json& record, const char* key) {
  const Json* v = field(record, key);
  return v && v->is_number() ? *v : Json(nullptr);
}

}  // namespace

const char kPageFirstLine[] = "<!DOCTYPE html><!-- sonvix-batch inventory page -->";

bool is_our_page(std::string_view first_line) {
  const std::string_view ours = kPageFirstLine;
  return first_line.substr(0, ours.size()) == ours;
}

std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // "<" occurs in JSON text only inside strings, where \u003c means the same.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string peaks_base64(const Json& values) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (const Json& v : values) {
    const std::int64_t n = v.is_number() ? v.get<std::int64_t>() : 0;
    bytes.push_back(static_cast<char>(static_cast<std::int8_t>(std::clamp<std::int64_t>(n, -127, 127))));
  }
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(digits[(group >> 18) & 63]);
    out.push_back(digits[(group >> 12) & 63]);
    out.push_back(left > 1 ? digits[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? digits[group & 63] : '=');
  }
  return out;
}

int Page::Strings::intern(const std::string& s) {
  const auto [it, added] = index.emplace(s, static_cast<int>(list.size()));
  if (added) list.push_back(s);
  return it->second;
}

// A row is an array, its places fixed (the page's script names them):
// path, outcome, format, seconds, rate, channels, peak and RMS dBFS, flags
// (a bit mask over the flag list), reason, clipped samples, DC offset,
// silence share, waveforms (one base64 string per channel). Texts that
// many rows share are indices into the page's lists; trailing nulls are
// left off.
void Page::add(std::uint32_t order, const Json& record) {
  const auto text = [&](const char* key) -> const std::string* {
    const Json* v = field(record, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
  };
  Json peaks = nullptr;
  if (const Json* p = field(record, "peaks"); p && p->is_array() && !p->empty()) {
    peaks = Json::array();
    for (const Json& channel : *p) peaks.push_back(channel.is_array() ? peaks_base64(channel) : std::string());
  }
  const std::string* path = text("input");
  const std::string* outcome = text("outcome");
  const std::string* format = text("format");
  const std::string* reason = text("reason");

  const std::lock_guard<std::mutex> hold(lock_);
  std::int64_t flags = 0;
  if (const Json* f = field(record, "flags"); f && f->is_array()) {
    for (const Json& flag : *f) {
      if (!flag.is_string()) continue;
      const int bit = flags_.intern(flag.get<std::string>());
      if (bit < kMaxFlags) flags |= std::int64_t{1} << bit;
    }
  }
  Json row = Json::array({
      path ? Json(*path) : Json(""),
      outcome ? Json(outcomes_.intern(*outcome)) : Json(nullptr),
      format ? Json(formats_.intern(*format)) : Json(nullptr),
      rounded(record, "seconds", 1000),
      whole(record, "rate"),
      whole(record, "channels"),
      rounded(record, "peak_dbfs", 10),
      rounded(record, "rms_dbfs", 10),
      flags != 0 ? Json(flags) : Json(nullptr),
      reason ? Json(reasons_.intern(*reason)) : Json(nullptr),
      whole(record, "full_scale_samples"),
      rounded(record, "dc_offset", 10000),
      rounded(record, "silence", 1000),
      std::move(peaks),
  });
  while (!row.empty() && row.back().is_null()) row.erase(row.size() - 1);
  rows_.emplace_back(order, dump(row));
}

void Page::write(const std::string& run, const std::string& summary,
                 const std::function<void(const std::string&)>& out) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const std::string_view page(reinterpret_cast<const char*>(kPageTemplate), kPageTemplateSize);
  const std::size_t marker = page.find(kDataMarker);
  out(std::string(page.substr(0, marker)));

  const auto record = [](const std::string& line) {
    std::string_view s = line;
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s.empty() ? std::string("null") : script_safe(s);
  };
  const auto list = [](const Strings& s) { return script_safe(dump(Json(s.list))); };
  out("{\"run\":" + record(run) + ",\"summary\":" + record(summary) + ",\"outcomes\":" + list(outcomes_) +
      ",\"formats\":" + list(formats_) + ",\"reasons\":" + list(reasons_) + ",\"flags\":" + list(flags_) +
      ",\"files\":[\n");
  std::vector<const std::pair<std::uint32_t, std::string>*> sorted;
  sorted.reserve(rows_.size());
  for (const auto& row : rows_) sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  // Many rows to a write: a page of 100,000 files is made of few calls.
  std::string chunk;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    chunk += script_safe(sorted[i]->second);
    chunk += i + 1 < sorted.size() ? ",\n" : "\n";
    if (chunk.size() > (1u << 20)) {
      out(chunk);
      chunk.clear();
    }
  }
  out(chunk + "]}");

  if (marker != std::string_view::npos) out(std::string(page.substr(marker + kDataMarker.size())));
}

}  // namespace batch
