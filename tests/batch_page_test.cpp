// The page of sonvix-batch --html, made by its writer from hand-made
// records that carry every field a record can have: the text safe inside
// its script element, the waveforms' encoding, the rows' layout and order,
// and, in headless Chromium, the table, its filters, search and sorts, the
// flags and the waveforms drawn.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/html.h"
#include "page_checks.h"

namespace {

using batch::Page;
using Json = nlohmann::ordered_json;

// In these cases each less-than sign and the separators U+2028 and U+2029 turn into JSON escapes.
// The greater-than sign stays, and so do two bytes that begin like a separator but end early.
TEST(BatchPage, ScriptSafeText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":"</script><!--"})", R"({"a":"\u003c/script>\u003c!--"})"},
      {"\"a\xe2\x80\xa8z\xe2\x80\xa9\"", "\"a\\u2028z\\u2029\""},
      // Other characters of three bytes that begin alike stay as they are.
      {"\"\xe2\x80\xa6\xe2\x82\xac caf\xc3\xa9\"", "\"\xe2\x80\xa6\xe2\x82\xac caf\xc3\xa9\""},
      {"\"\xe2\x80\"", "\"\xe2\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch::script_safe(c.in), c.out) << c.in;
    // Still the same JSON, where it was JSON.
    if (nlohmann::json::accept(c.in)) {
      EXPECT_EQ(nlohmann::json::parse(c.out), nlohmann::json::parse(c.in));
    }
  }
}

// Each value becomes one two's complement byte: -127 and 127 are 0x81 and 0x7F, which encode as
// gX8=. The lengths from none to four cover every padding.
TEST(BatchPage, PeaksAsSignedBytesInBase64) {
  struct Case {
    const char* values;
    const char* base64;
  } cases[] = {
      {"[]", ""},
      {"[0]", "AA=="},
      {"[-127,127]", "gX8="},
      {"[-128,300]", "gX8="},  // clamped to the scale
      {"[1,2,3]", "AQID"},
      {"[1,2,3,-1]", "AQID/w=="},
  };
  for (const Case& c : cases) EXPECT_EQ(batch::peaks_base64(Json::parse(c.values)), c.base64) << c.values;
}

// The page's data block, as the page's script reads it.
Json page_data(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const std::size_t from = page.find(open);
  // The first closing tag after the opening one ends the block, as it would for a browser. That
  // holds only while no text in the data has a raw closing tag of its own.
  const std::size_t to = page.find("</script>", from);
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  const std::string data = page.substr(from + open.size(), to - from - open.size());
  EXPECT_EQ(data.find('<'), std::string::npos) << "a raw < in the data";
  return Json::parse(data);
}

// The writer hands over the page in pieces, joined here in the order they come. An empty run or
// summary stands for no record and appears as null in the data.
std::string write_page(const Page& p, const std::string& run = "", const std::string& summary = "") {
  std::string page;
  p.write(run, summary, [&](const std::string& piece) { page += piece; });
  return page;
}

TEST(BatchPage, RowsInWalkOrderWithTheirFieldsInPlace) {
  // Added as 2, 0, 1, so that the order of adding and the order of the rows cannot be confused.
  Page p;
  p.add(2, Json::parse(R"({"record":"file","input":"b/x.wav","outcome":"converted","format":"wav",
      "seconds":1.234,"rate":8000,"channels":1,"peak_dbfs":-3.0412,"rms_dbfs":-20.06,"full_scale_samples":3,
      "dc_offset":0.00123,"silence":0.0504,"flags":["clipped","dc_offset"],"peaks":[[-127,127,0,0]],
      "reason":null})"));
  p.add(0, Json::parse(R"({"input":"a/y.au","outcome":"recognised","format":"au","seconds":0.5,"rate":8000,
      "channels":2,"full_scale_samples":null,"reason":null})"));
  p.add(1, Json::parse(R"({"input":"a/caf\ufffd.txt","outcome":"not recognised","format":null,"seconds":null,
      "rate":null,"channels":null,"reason":"no reader recognised it","flags":["dc_offset"]})"));
  // The run record ends in a newline, as a line of a report does, and must still fit inside the
  // data block.
  const std::string page = write_page(p, "{\"record\":\"run\"}\n", "");
  EXPECT_EQ(page.substr(0, page.find('\n')), batch::kPageFirstLine);
  // The first line alone must tell such a page from other HTML; a bare doctype is not enough.
  EXPECT_TRUE(batch::is_our_page(page.substr(0, page.find('\n'))));
  EXPECT_FALSE(batch::is_our_page("<!DOCTYPE html>"));

  const Json d = page_data(page);
  EXPECT_EQ(d["run"], Json::parse(R"({"record":"run"})"));
  EXPECT_TRUE(d["summary"].is_null());
  // The lists grow in the order of adding, not in row order: converted comes first though its row
  // is last. Rows refer to them by index, so a/y.au has 1 for recognised and 1 for au.
  EXPECT_EQ(d["outcomes"], Json::parse(R"(["converted","recognised","not recognised"])"));
  EXPECT_EQ(d["formats"], Json::parse(R"(["wav","au"])"));
  EXPECT_EQ(d["flags"], Json::parse(R"(["clipped","dc_offset"])"));
  EXPECT_EQ(d["reasons"], Json::parse(R"(["no reader recognised it"])"));
  // In the order given, not that of adding; numbers as short as the page
  // shows them; trailing empty places left off.
  ASSERT_EQ(d["files"].size(), 3u);
  EXPECT_EQ(d["files"][0], Json::parse(R"(["a/y.au",1,1,0.5,8000,2])"));
  // After the path come outcome, format, seconds, rate, channels, peak and RMS, then the flags as
  // a bit mask over the flags list, then the reason's index. Here dc_offset is the list's second
  // flag, so the mask is 2, and the reason is entry 0.
  EXPECT_EQ(d["files"][1], Json::parse(R"(["a/caf\ufffd.txt",2,null,null,null,null,null,null,2,0])"));
  // Both flags give the mask 1 + 2 = 3, and the null after it is the missing reason. The 3 that
  // follows is the count of full-scale samples. Levels round to one decimal, -20.06 to -20.1, and
  // the peaks -127, 127, 0, 0 become gX8AAA==.
  EXPECT_EQ(d["files"][2],
            Json::parse(R"(["b/x.wav",0,0,1.234,8000,1,-3.0,-20.1,3,null,3,0.0012,0.05,["gX8AAA=="]])"));
}

// Hand-made records of every kind the page tells apart.
struct Made {
  // The same records as were added to the page, at the index that was their order number, for
  // checking the page against.
  std::vector<nlohmann::json> records;
  Page page;
};

// One flat array for each channel, low and high alternating, so 3 pairs make 6 numbers. All
// channels get the same spans.
Json envelope(int pairs, int channels, const std::function<std::pair<int, int>(int)>& span) {
  Json peaks = Json::array();
  for (int c = 0; c < channels; ++c) {
    Json ch = Json::array();
    for (int i = 0; i < pairs; ++i) {
      const auto [lo, hi] = span(i);
      ch.push_back(lo);
      ch.push_back(hi);
    }
    peaks.push_back(ch);
  }
  return peaks;
}

void make(Made& m) {
  const auto tone = [](int i) {
    // The height swings between 20 and 80 of a scale of 127, so a tone is well clear of both
    // silence and full scale.
    const int a = static_cast<int>(std::lround(20 + 60 * std::fabs(std::sin(i * 0.05))));
    return std::pair<int, int>(-a, a);
  };
  struct Row {
    std::string path, outcome;
    Json format;
    Json flags;
    Json peaks;
    // NAN fills the rows without measurements; it never reaches a record, because those rows have
    // null flags.
    double peak, rms;
  } rows[] = {
      {"tones/a tone.wav", "converted", "wav", Json::array(), envelope(200, 1, tone), -3.5, -12.2},
      {"tones/stereo.aiff", "converted", "aiff", Json::array(), envelope(200, 2, tone), -3.6, -12.3},
      {"tones/short.au", "converted", "au", Json::array(), envelope(3, 1, tone), -6.0, -9.1},
      {"odd/silent.wav", "converted", "wav", Json::array({"silent"}), envelope(200, 1, [](int) {
         return std::pair<int, int>(0, 0);
       }), -90.3, -96.0},
      {"odd/clipped.wav", "converted", "wav", Json::array({"clipped"}), envelope(200, 1, [](int) {
         return std::pair<int, int>(-127, 127);
       }), 0.0, -1.2},
      {"odd/dump.raw", "converted", "raw", Json::array({"noise_like", "dc_offset"}), envelope(200, 1, [](int i) {
         return std::pair<int, int>(-90 - i % 30, 100 + i % 27);
       }), -0.5, -4.8},
      {"names/</script><!--<script>x.voc", "converted", "voc", Json::array(), envelope(200, 1, tone), -3.3, -12.0},
      {"names/<img src=x onerror=alert(1)>.au", "recognised", "au", nullptr, nullptr, NAN, NAN},
      {"names/line\xe2\x80\xa8sep \"q\".wav", "failed", "wav", nullptr, nullptr, NAN, NAN},
      {"names/notes.txt", "not recognised", "raw", nullptr, nullptr, NAN, NAN},
      {"names/gone", "failed", nullptr, nullptr, nullptr, NAN, NAN},
  };
  // Also varies the fields: order 5 gives 0.25 seconds and a rate of 10000. Values recur, so
  // sorting by them meets ties.
  std::uint32_t order = 0;
  for (const Row& r : rows) {
    Json j = {{"record", "file"}, {"input", r.path}, {"outcome", r.outcome}, {"format", r.format},
                        {"seconds", r.peaks.is_null() ? Json(nullptr) : Json(0.25 * (order % 4))},
                        {"rate", r.format.is_null() ? Json(nullptr) : Json(8000 + 1000 * (order % 3))},
                        {"channels", r.peaks.is_null() ? Json(nullptr) : Json(r.peaks.size())},
                        {"reason", r.outcome == "failed" ? Json("cannot be read") : Json(nullptr)}};
    // Null flags mean a file that was not measured, which gets none of these fields. An empty
    // array is not null, so an unflagged tone still gets them all.
    if (!r.flags.is_null()) {
      j["flags"] = r.flags;
      j["peaks"] = r.peaks;
      j["peak_dbfs"] = r.peak;
      j["rms_dbfs"] = r.rms;
      j["full_scale_samples"] = r.path == "odd/clipped.wav" ? 9000 : 0;
      j["dc_offset"] = 0.0;
      j["silence"] = r.path == "odd/silent.wav" ? 1.0 : 0.0;
    }
    // Goes through text to turn the ordered record into the plain JSON type that the page checks
    // take.
    m.records.push_back(nlohmann::json::parse(j.dump()));
    m.page.add(order++, j);
  }
}

std::string temp_dir() {
  // A writable array, since mkdtemp puts the name it chose in place of the X's.
  char name[] = "/tmp/sonvix-page-XXXXXX";
  const char* d = mkdtemp(name);
  return d ? d : "/tmp";
}

TEST(BatchPage, InABrowser) {
  Made m;
  make(m);
  const std::string dir = temp_dir();
  const std::string file = dir + "/page.html";
  {
    // The summary agrees with the rows of make: 11 files, two of them failed. Change it along with
    // them.
    const std::string page = write_page(m.page, R"({"record":"run","program":"sonvix-batch","command_line":["x"]})",
                                        R"({"record":"summary","files":11,"failed":2,"exit_status":1})");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
  }
  // One term differs in case from the path that holds it, one fits three paths, one fits none, and
  // one is the line separator found in a single name.
  const std::vector<std::string> terms = {"SCRIPT", "odd/", "nothing like it", "\xe2\x80\xa8"};
  page_checks::Json facts;
  std::string why;
  if (!page_checks::see_page(file, dir + "/facts.json", dir + "/page.png", terms, facts, why)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << why;
  }
  page_checks::check(facts, m.records, terms);

  // Names shown as text, never read as markup: no element came of them.
  std::map<std::string, page_checks::Json> rows;
  // Keyed by the path as shown, so a name altered by markup or escaping would not be found below.
  for (const auto& row : facts.at("rows")) rows[row.at("path").get<std::string>()] = row;
  EXPECT_EQ(rows.count("names/<img src=x onerror=alert(1)>.au"), 1u);
  EXPECT_EQ(rows.count("names/</script><!--<script>x.voc"), 1u);
  // The header gives the run and the summary, counts of nothing left out.
  EXPECT_NE(facts["run"].dump().find(R"(["program","sonvix-batch"])"), std::string::npos) << facts["run"];
  EXPECT_NE(facts["summary"].dump().find(R"(["files","11"])"), std::string::npos) << facts["summary"];

  // Waveforms: drawn where there are peaks; silence is a line, a clipped
  // file red at full scale, a tone neither.
  for (const auto& r : m.records) {
    const auto& row = rows[r.at("input").get<std::string>()];
    EXPECT_EQ(row["drawn"], r.contains("peaks")) << r["input"];
    if (!r.contains("peaks")) {
      EXPECT_EQ(row["ink"], 0) << r["input"];
    }
  }
  // The bounds on ink and red are loose, to tell a line from a filled shape without fixing the
  // exact drawing.
  EXPECT_LT(rows["odd/silent.wav"]["ink"], 450);
  EXPECT_EQ(rows["odd/silent.wav"]["red"], 0);
  EXPECT_GT(rows["tones/a tone.wav"]["ink"], 1500);
  EXPECT_EQ(rows["tones/a tone.wav"]["red"], 0);
  EXPECT_GT(rows["odd/clipped.wav"]["red"], 1000);
  EXPECT_GT(rows["tones/short.au"]["ink"], 600);  // three spans across the whole width
  // Both channels repeat the mono tone's spans, so the bound is taken from that row instead of a
  // fixed number.
  EXPECT_GT(rows["tones/stereo.aiff"]["ink"], rows["tones/a tone.wav"]["ink"].get<int>() / 2);
  EXPECT_EQ(rows["odd/clipped.wav"]["peak"], "0.0");
  // The page shows U+2212 for minus, not a hyphen. The literal is split because 96 would otherwise
  // be read as more digits of the hex escape.
  EXPECT_EQ(rows["odd/silent.wav"]["rms"], "\xe2\x88\x92" "96.0");
  std::filesystem::remove_all(dir);
}

}  // namespace
