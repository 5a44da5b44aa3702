// The judgment of what tests/browser/check_page.js saw of a page of
// sonvix-batch --html in Chromium, against the records the page was made
// from: every file once with its outcome, format and flags; each filter
// option and each search term leaving exactly the files they should; each
// column's sort in order both ways; nothing fetched, no script error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace page_checks {

using Json = nlohmann::json;

// Runs tests/browser/run.sh with the check script over `page`, writing
// `facts` and `shot`. Returns false, with the reason in `why`, where the
// browser cannot be had (the caller skips); a failure of the script fails.
inline bool see_page(const std::string& page, const std::string& facts_file, const std::string& shot,
                     const std::vector<std::string>& terms, Json& facts, std::string& why) {
  const auto quote = [](const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = "sh " + quote(std::string(SONVIX_SOURCE_DIR) + "/tests/browser/run.sh") + " " +
                    quote(std::string(SONVIX_BUILD_DIR) + "/browser") + " check_page.js " + quote(page) + " " +
                    quote(facts_file) + " " + quote(shot);
  for (const std::string& t : terms) cmd += " " + quote(t);
  cmd += " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    why = "cannot run the page driver";
    return false;
  }
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77) {
    why = out;
    return false;
  }
  EXPECT_EQ(code, 0) << out;
  std::FILE* f = std::fopen(facts_file.c_str(), "rb");
  if (code != 0 || !f) {
    if (f) std::fclose(f);
    ADD_FAILURE() << "no facts from the page driver: " << out;
    return true;
  }
  std::string text;
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  facts = Json::parse(text);
  return true;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::vector<std::string> flags_of(const Json& record) {
  std::vector<std::string> flags;
  if (record.contains("flags") && record["flags"].is_array()) {
    for (const Json& f : record["flags"]) flags.push_back(f.get<std::string>());
  }
  std::sort(flags.begin(), flags.end());
  return flags;
}

// What a column sorts by, from the record, as the page holds it.
inline Json sort_key(const std::string& column, const Json& r) {
  const auto field = [&](const char* k) { return r.contains(k) ? r[k] : Json(nullptr); };
  const auto tenth = [&](const char* k) {
    const Json v = field(k);
    return v.is_number() ? Json(std::round(v.get<double>() * 10) / 10) : Json(nullptr);
  };
  if (column == "path") return r["input"];
  if (column == "duration") return field("seconds");
  if (column == "peak") return tenth("peak_dbfs");
  if (column == "rms") return tenth("rms_dbfs");
  if (column == "flags") return flags_of(r).empty() ? Json(nullptr) : Json(flags_of(r).size());
  return field(column.c_str());
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// `records`: the file records the page was made from (as the JSON report
// gives them); `terms`: the search terms the driver was given.
inline void check(const Json& facts, const std::vector<Json>& records, const std::vector<std::string>& terms) {
  EXPECT_TRUE(facts["requests"].empty()) << "the page fetched " << facts["requests"].dump();
  EXPECT_TRUE(facts["errors"].empty()) << facts["errors"].dump();
  EXPECT_EQ(facts["count"], std::to_string(records.size()) + " files");

  std::map<std::string, Json> by_path;
  for (const Json& r : records) by_path[r["input"].get<std::string>()] = r;
  ASSERT_EQ(by_path.size(), records.size()) << "two records of one path";
  std::vector<std::string> all;
  for (const auto& [path, r] : by_path) all.push_back(path);

  // Every file is there once, with its outcome, format and flags.
  std::set<std::string> seen;
  for (const Json& row : facts["rows"]) {
    const std::string path = row["path"];
    EXPECT_TRUE(seen.insert(path).second) << "two rows of " << path;
    const auto it = by_path.find(path);
    if (it == by_path.end()) {
      ADD_FAILURE() << "a row of no file: " << path;
      continue;
    }
    const Json& r = it->second;
    EXPECT_EQ(row["outcome"], r["outcome"]) << path;
    EXPECT_EQ(row["format"], r["format"].is_null() ? Json("") : r["format"]) << path;
    std::vector<std::string> shown = row["flags"];
    EXPECT_EQ(sorted(shown), flags_of(r)) << path;
  }
  EXPECT_EQ(seen.size(), records.size());

  // Each option of each filter leaves the files it names, and together the
  // options of a filter cover every value found.
  const auto expect_filter = [&](const char* id, const std::string& option, const auto& pass) {
    std::vector<std::string> want;
    for (const auto& [path, r] : by_path) {
      if (pass(r)) want.push_back(path);
    }
    const Json& group = facts.at("filters").at(id);
    const Json got = group.contains(option) ? group.at(option) : Json::array();
    EXPECT_EQ(sorted(got.get<std::vector<std::string>>()), want) << id << " " << option;
  };
  std::set<std::string> outcomes, formats, flags;
  for (const Json& r : records) {
    outcomes.insert(r["outcome"].get<std::string>());
    formats.insert(r["format"].is_null() ? std::string("-") : "=" + r["format"].get<std::string>());
    for (const std::string& f : flags_of(r)) flags.insert("=" + f);
  }
  flags.insert("*");
  flags.insert("-");
  std::set<std::string> offered;
  for (const auto& [option, rows] : facts.at("filters").at("outcome").items()) offered.insert(option.substr(1));
  EXPECT_EQ(offered, outcomes);
  for (const std::string& o : outcomes) {
    expect_filter("outcome", "=" + o, [&](const Json& r) { return r["outcome"] == o; });
  }
  offered.clear();
  for (const auto& [option, rows] : facts.at("filters").at("format").items()) offered.insert(option);
  EXPECT_EQ(offered, formats);
  for (const std::string& f : formats) {
    expect_filter("format", f, [&](const Json& r) {
      return f == "-" ? r["format"].is_null() : r["format"] == f.substr(1);
    });
  }
  offered.clear();
  for (const auto& [option, rows] : facts.at("filters").at("flag").items()) offered.insert(option);
  EXPECT_EQ(offered, flags);
  for (const std::string& f : flags) {
    expect_filter("flag", f, [&](const Json& r) {
      const auto mine = flags_of(r);
      if (f == "*") return !mine.empty();
      if (f == "-") return mine.empty();
      return std::find(mine.begin(), mine.end(), f.substr(1)) != mine.end();
    });
  }

  // The search: the paths that hold the term, whatever the case.
  for (const std::string& term : terms) {
    std::vector<std::string> want;
    for (const std::string& path : all) {
      if (lower(path).find(lower(term)) != std::string::npos) want.push_back(path);
    }
    EXPECT_EQ(sorted(facts.at("search").at(term).get<std::vector<std::string>>()), want) << term;
  }

  // Each column sorts every file, both ways, empty values last.
  for (const char* column : {"path", "outcome", "format", "duration", "rate", "channels", "peak", "rms", "flags",
                             "reason"}) {
    ASSERT_TRUE(facts.at("sorts").contains(column)) << column;
    const Json& sort = facts.at("sorts").at(column);
    for (const std::string direction : {"ascending", "descending"}) {
      const std::vector<std::string> order = sort.at(direction);
      EXPECT_EQ(sorted(order), all) << column << " " << direction;
      EXPECT_EQ(sort.at(direction + "_shown"), direction) << column;
      bool empty_seen = false;
      for (std::size_t i = 0; i < order.size(); ++i) {
        const Json key = sort_key(column, by_path.at(order[i]));
        if (key.is_null()) {
          empty_seen = true;
          continue;
        }
        EXPECT_FALSE(empty_seen) << column << " " << direction << ": " << order[i] << " after an empty value";
        if (i == 0) continue;
        const Json before = sort_key(column, by_path.at(order[i - 1]));
        if (before.is_null()) continue;
        EXPECT_TRUE(direction == "ascending" ? !(key < before) : !(before < key))
            << column << " " << direction << ": " << order[i - 1] << " then " << order[i];
      }
    }
  }
}

}  // namespace page_checks
