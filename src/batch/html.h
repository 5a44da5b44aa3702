// The inventory page of --html: one HTML file that holds everything it
// shows (the run record, the summary and a row per input with its
// waveform), its own style and script, and loads nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace batch {

// The first line of every page: how an earlier page is told from a file of
// the user's at the same name.
extern const char kPageFirstLine[];
bool is_our_page(std::string_view first_line);

// JSON text made safe inside a <script> element: "<" never appears raw, so
// no "</script" or "<!--" can end or bend the element, and U+2028/U+2029
// are escaped as well.
std::string script_safe(std::string_view json);

// The waveform of one channel as the page stores it: each value of the
// record's list (-127..127, clamped) as a signed byte, in base64.
std::string peaks_base64(const nlohmann::ordered_json& values);

class Page {
 public:
  // An input's record, with the fields of the JSON report. The rows are
  // shown in the order of `order` (the walk's index). Safe from many threads.
  void add(std::uint32_t order, const nlohmann::ordered_json& record);
  // The whole page, in pieces; `run` and `summary` are the report's first
  // and last records (empty: not shown).
  void write(const std::string& run, const std::string& summary,
             const std::function<void(const std::string&)>& out) const;

 private:
  // Texts that many rows share are held once; a row gives their index.
  struct Strings {
    std::map<std::string, int> index;
    std::vector<std::string> list;
    int intern(const std::string& s);
  };

  mutable std::mutex lock_;
  Strings outcomes_, formats_, reasons_, flags_;
  std::vector<std::pair<std::uint32_t, std::string>> rows_;  // each a JSON array
};

}  // namespace batch
