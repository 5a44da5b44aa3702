// The texts a file carries: what the readers find (sonvix_probe_text), and
// with -p what the output holds, read back by exiftool and ffprobe; the
// bext chunk's provenance, read by ffprobe and mediainfo.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/small.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"
#include "sonvix/sonvix.h"

#ifdef SONVIX_BATCH_BIN
#include <nlohmann/json.hpp>
#endif

namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

// Gathers each text the probe reports as a key and text pair, in the order the callback is called.
// Keys that occur more than once are kept, since the result is a list and not a map.
Texts probe_texts(const std::string& path) {
  Texts got;
  // The lambda captures nothing, so it can turn into the plain function pointer a C interface
  // takes; the list reaches it through the context pointer. The string is built from pointer and
  // size, so a zero byte inside a text would not cut it short.
  const auto keep = [](void* context, const sonvix_text* t) {
    static_cast<Texts*>(context)->emplace_back(t->key, std::string(t->bytes, t->size));
  };
  sonvix_probe_text(path.c_str(), nullptr, nullptr, {keep, &got}, {nullptr, nullptr}, {nullptr, nullptr});
  return got;
}

// The chunks of a WAVE file in order, each ID with its body.
std::vector<std::pair<std::string, fx::Bytes>> chunks_of(const fx::Bytes& w) {
  std::vector<std::pair<std::string, fx::Bytes>> out;
  // The first 12 bytes are "RIFF", the size and "WAVE". The walk ends when fewer than 8 bytes are
  // left, too few for another ID and size.
  for (std::size_t at = 12; w.size() >= at + 8;) {
    // The top byte is widened before its shift: as an int, a value of 0x80 or more shifted by 24
    // would turn negative and spoil the sum.
    const std::size_t n = w[at + 4] | w[at + 5] << 8 | w[at + 6] << 16 | static_cast<std::size_t>(w[at + 7]) << 24;
    // A size that runs past the end of the file gives the bytes there are, so a truncated chunk
    // shows up as a short body.
    const std::size_t end = std::min(w.size(), at + 8 + n);
    out.emplace_back(std::string(w.begin() + static_cast<long>(at), w.begin() + static_cast<long>(at) + 4),
                     fx::Bytes(w.begin() + static_cast<long>(at) + 8, w.begin() + static_cast<long>(end)));
    // Chunks start at even offsets, and the pad byte after an odd body is not in its size: a
    // 9-byte body at offset 12 puts the next chunk at 12 + 8 + 9 + 1 = 30.
    at = at + 8 + n + (n & 1);
  }
  return out;
}

// Gives standard output alone. A command that fails shows up only through the text its caller
// compares.
std::string sh(const std::string& cmd, const fx::TempDir& d) { return fx::run_shell(cmd, d.path()).out; }

// exiftool's RIFF name of each INFO field the cases use.
const std::map<std::string, std::string> kExifName = {
    {"title", "Title"}, {"author", "Artist"}, {"copyright", "Copyright"}, {"comment", "Comment"},
    {"annotation", "Comment"}, {"date", "DateCreated"}};
// ffprobe's; the bext Description and OriginationDate stand in its
// "comment" and "date", so those are exiftool's to check.
const std::map<std::string, std::string> kFfprobeName = {
    {"title", "title"}, {"author", "artist"}, {"copyright", "copyright"}};

// One input, made either by a command, which must write the file named by `input`, or by `bytes`.
// The rows fill the members by position, so a new member belongs at the end, with a default.
struct Case {
  const char* name;
  const char* tool;      // writes in.EXT; nullptr: `bytes` does
  const char* command;
  const char* input;     // the input's name
  std::function<fx::Bytes()> bytes;
  Texts want;            // texts the probe gives (among others)
  bool in_info = true;   // the texts go into the -p output's LIST/INFO
};

// Puts the given chunks ahead of COMM and SSND. The 200 bytes of noise are the 100 frames of
// 16-bit mono that COMM states, so the two must change together.
fx::Bytes aiff_with(const std::vector<fx::IffChunk>& texts) {
  std::vector<fx::IffChunk> chunks = texts;
  chunks.push_back(fx::comm_chunk(1, 100, 16, 8000.0));
  chunks.push_back(fx::ssnd_chunk(fx::noise(200)));
  return fx::iff_file("AIFF", chunks);
}

// The keys are those the probe gives, which can differ from the name the writing tool was handed:
// ffmpeg's "comment" is expected as "annotation" from AIFF and as "comment" from WAVE. A row
// cannot want both of these in the INFO list, as exiftool shows both under Comment.
const Case kCases[] = {
    {"sox AIFF comment", "sox", "sox -n -r 8000 -b 16 --comment 'Archive note' in.aiff synth 0.05 sine 440", "in.aiff",
     nullptr, {{"comment", "Archive note"}}},
    {"sox AU annotation", "sox", "sox -n -r 8000 -b 16 --comment 'Archive note' in.au synth 0.05 sine 440", "in.au",
     nullptr, {{"annotation", "Archive note"}}},
    {"ffmpeg AIFF", "ffmpeg",
     "ffmpeg -nostdin -v error -f lavfi -i sine=d=0.05:r=8000 -metadata title='The Title' -metadata author='An Author' "
     "-metadata copyright='(C) Owner' -metadata comment='A remark' in.aiff",
     "in.aiff", nullptr,
     {{"title", "The Title"}, {"author", "An Author"}, {"copyright", "(C) Owner"}, {"annotation", "A remark"}}},
    {"ffmpeg WAVE", "ffmpeg",
     "ffmpeg -nostdin -v error -f lavfi -i sine=d=0.05:r=8000 -metadata title='The Title' -metadata artist='An Author' "
     "-metadata copyright='(C) Owner' -metadata comment='A remark' -metadata date=1999 in.wav",
     "in.wav", nullptr,
     {{"title", "The Title"}, {"author", "An Author"}, {"copyright", "(C) Owner"}, {"comment", "A remark"},
      {"date", "1999"}}},
    {"sox SPHERE header", "sox", "sox -n -r 8000 -b 16 in.sph synth 0.05 sine 440", "in.sph", nullptr,
     {{"sample_rate", "8000"}, {"channel_count", "1"}, {"sample_n_bytes", "2"}}, false},
    {"8SVX text chunks", nullptr, nullptr, "in.8svx",
     [] {
       return fx::iff_file("8SVX", {fx::vhdr_chunk(8000), fx::text_chunk("NAME", "The Title"),
                                    fx::text_chunk("AUTH", "An Author"), fx::text_chunk("(c) ", "(C) Owner"),
                                    fx::text_chunk("ANNO", "A remark"), fx::body_chunk(fx::noise(200))});
     },
     {{"title", "The Title"}, {"author", "An Author"}, {"copyright", "(C) Owner"}, {"annotation", "A remark"}}},
    {"AIFF COMT", nullptr, nullptr, "in.aiff",
     [] {
       // One comment: a time stamp, a marker, its count and its text.
       fx::ByteWriter comt;
       // The count of 9 takes in the 8 characters of "A remark" and the zero byte after them; the
       // wanted text is without that zero.
       comt.u16be(1).u32be(0).u16be(0).u16be(9).text("A remark").u8(0);
       return aiff_with({fx::IffChunk("COMT", comt.take())});
     },
     {{"comment", "A remark"}}},
    {"Creative Voice text", nullptr, nullptr, "in.voc",
     [] { return fx::voc_file(fx::make_voc({fx::voc_text("A remark"), fx::voc_sound(131, 0, fx::noise(200))})); },
     {{"annotation", "A remark"}}},
    {"sndt", nullptr, nullptr, "in.snd", [] { return fx::sndt_file({8000, "The Title", true, fx::noise(200)}); },
     {{"title", "The Title"}}},
    {"SCRS", nullptr, nullptr, "in.scrs",
     [] {
       fx::Scrs s;
       s.text = "The Title";
       s.samples = fx::noise(200);
       return fx::scrs_file(s);
     },
     {{"title", "The Title"}}},
    {"module", nullptr, nullptr, "in.mod",
     [] {
       fx::Mod m;
       m.title = "The Title";
       m.samples = fx::noise(200);
       return fx::mod_file(m);
     },
     {{"title", "The Title"}}},
    {"ID3 tag after an AU sound", nullptr, nullptr, "in.au",
     [] {
       fx::AuFile au;
       au.encoding = 2;
       // The header states the sound's exact length, so the tag appended below lies after the
       // sound and not in it.
       au.data_size = 200;
       au.samples = fx::noise(200);
       fx::Bytes b = fx::au_file(au);
       const fx::Bytes tag = fx::id3v2_tag();
       b.insert(b.end(), tag.begin(), tag.end());
       return b;
     },
     {{"title", "archive"}}},
};

// GoogleTest finds this by argument lookup and names the row in its messages; otherwise it would
// print the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Text : public ::testing::TestWithParam<Case> {};

// Probes the input, converts it with and without -p, compares the two outputs chunk by chunk, and
// last has other programs read the texts back.
TEST_P(Text, InProbeAndInThePreservedOutput) {
  const Case& c = GetParam();
  // Only rows written by a tool can be skipped here; those built from fixtures go on.
  if (c.tool && !fx::have_tool(c.tool)) GTEST_SKIP() << c.tool << " not installed";
  fx::TempDir d;
  if (c.tool) {
    ASSERT_EQ(fx::run_shell(c.command, d.path()).status, 0) << c.command;
  } else {
    d.write(c.input, c.bytes());
  }
  const Texts got = probe_texts(d.file(c.input));
  for (const auto& want : c.want) {
    // Key and text must both match. Further texts from the probe are allowed.
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want.first << " = " << want.second;
  }

  ASSERT_EQ(fx::run_sonvix({c.input, "plain.wav"}, d.path()).status, 0);
  ASSERT_EQ(fx::run_sonvix({c.input, "kept.wav", "-p"}, d.path()).status, 0);
  const auto plain = chunks_of(fx::read_file(d.file("plain.wav")));
  const auto kept = chunks_of(fx::read_file(d.file("kept.wav")));
  // Without -p the header is the 44 bytes it always was; with it, the same
  // fmt and data between which the new chunks stand.
  ASSERT_EQ(plain.size(), 2u);
  // The 44 bytes are 12 of RIFF header, 24 of fmt chunk and 8 of data header. The equality also
  // rules out anything after the data.
  EXPECT_EQ(fx::read_file(d.file("plain.wav")).size(), 44 + plain[1].second.size());
  // Three is fmt, bext and data, the least a -p output may hold. It also keeps the indexes below
  // in range.
  ASSERT_GE(kept.size(), 3u);
  EXPECT_EQ(kept.front(), plain.front());
  EXPECT_EQ(kept.back(), plain.back());
  EXPECT_EQ(kept[kept.size() - 2].first, "bext");
  // With texts the order is fmt, LIST, bext, data. Without them bext moves up to index 1, where it
  // is also the last but one.
  EXPECT_EQ(kept[1].first, c.in_info ? "LIST" : "bext");

  // The SPHERE fields have no entry in kExifName, and at() below would throw on them.
  if (!c.in_info) return;
  const bool exif = fx::have_tool("exiftool"), ffprobe = fx::have_tool("ffprobe");
  // This comes after the chunk checks, so the layout is tested even where the readers are not
  // installed.
  if (!exif || !ffprobe) GTEST_SKIP() << "exiftool or ffprobe not installed: the output's texts are not read back";
  for (const auto& [key, text] : c.want) {
    // A new key in a row with in_info set needs an entry in kExifName. The newline is the one
    // exiftool prints after the value.
    EXPECT_EQ(sh("exiftool -s3 -RIFF:" + kExifName.at(key) + " kept.wav", d), text + "\n") << key;
    if (kFfprobeName.count(key)) {
      EXPECT_EQ(sh("ffprobe -v error -show_entries format_tags=" + kFfprobeName.at(key) +
                       " -of default=nw=1:nk=1 kept.wav",
                   d),
                text + "\n")
          << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Text, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    // Test names may hold only letters, digits and underscores: "sox AIFF comment" becomes
    // "sox_AIFF_comment". Row names must therefore differ in more than punctuation. The cast is
    // needed because isalnum is undefined for negative values.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
});

// The source's 16-bit AIFF file, with a title and a modification time.
void aiff_source(const fx::TempDir& d, const std::vector<fx::IffChunk>& texts) {
  d.write("in.aiff", aiff_with(texts));
  const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
  // The times are set after the write, which would otherwise leave the current time on the file.
  utimes(d.file("in.aiff").c_str(), times);
}

// Reads the fixed name out.wav, so a test that uses this must give its output that name.
std::string ffprobe_tag(const fx::TempDir& d, const std::string& tag) {
  return sh("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 out.wav", d);
}

TEST(Provenance, BextNamesTheSourceAndTheConversion) {
  if (!fx::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  fx::TempDir d;
  aiff_source(d, {fx::text_chunk("NAME", "The Title")});
  ASSERT_EQ(fx::run_sonvix({"in.aiff", "out.wav", "-p", "-8"}, d.path()).status, 0);
  // The options stand as "-8 -p" though the command gives them the other way round, so the history
  // follows an order of its own. The second line has the output's width of 8. The last newline is
  // ffprobe's, after the history's own CR LF.
  EXPECT_EQ(ffprobe_tag(d, "coding_history"),
            "A=PCM,F=8000,W=16,M=mono,T=aiff file in.aiff\r\n"
            "A=PCM,F=8000,W=8,M=mono,T=sonvix " + std::string(sonvix_version()) + " -8 -p\r\n\n");
  EXPECT_EQ(ffprobe_tag(d, "comment"), "The Title\n");  // the bext Description
  EXPECT_EQ(ffprobe_tag(d, "encoded_by"), "sonvix\n");  // its Originator
  // Date and time are those aiff_source set on the input, read as UTC, and not those of the run.
  EXPECT_EQ(ffprobe_tag(d, "date"), "2001-09-09\n");
  EXPECT_EQ(ffprobe_tag(d, "creation_time"), "01-46-40\n");
  if (!fx::have_tool("mediainfo")) GTEST_SKIP() << "mediainfo not installed";
  // mediainfo joins the history's lines with " / ". The search stops short of the version, which
  // changes between releases.
  EXPECT_NE(sh("mediainfo -f out.wav", d).find("T=aiff file in.aiff / A=PCM,F=8000,W=8,M=mono,T=sonvix"),
            std::string::npos);
}

TEST(Provenance, WithoutATitleTheDescriptionIsTheFileName) {
  if (!fx::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  fx::TempDir d;
  aiff_source(d, {});
  ASSERT_EQ(fx::run_sonvix({"in.aiff", "out.wav", "-p"}, d.path()).status, 0);
  EXPECT_EQ(ffprobe_tag(d, "comment"), "in.aiff\n");
}

// A Broadcast WAVE input keeps its bext; the conversion adds its two lines
// to the history.
TEST(Provenance, ABroadcastWaveInputKeepsItsHistory) {
  if (!fx::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  fx::TempDir d;
  ASSERT_EQ(fx::run_shell("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.05:r=8000 -write_bext 1 "
                          "-metadata description=Master -metadata coding_history='A=ANALOGUE,M=mono,T=tape' in.wav",
                          d.path())
                .status,
            0);
  ASSERT_EQ(fx::run_sonvix({"in.wav", "out.wav", "-p"}, d.path()).status, 0);
  EXPECT_EQ(ffprobe_tag(d, "comment"), "Master\n");
  // The old line stays first, and a CR LF parts it from the added ones although the command above
  // gave it none.
  EXPECT_EQ(ffprobe_tag(d, "coding_history"),
            "A=ANALOGUE,M=mono,T=tape\r\nA=PCM,F=8000,W=16,M=mono,T=wav file in.wav\r\n"
            "A=PCM,F=8000,W=16,M=mono,T=sonvix " + std::string(sonvix_version()) + " -p\r\n\n");
  // One bext, not two.
  const auto chunks = chunks_of(fx::read_file(d.file("out.wav")));
  EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.first == "bext"; }), 1);
}

// With -a the LIST/INFO stays and bext, defined for PCM, is left out; the
// fact chunk, the data and the RIFF size stay right.
TEST(Provenance, AdpcmKeepsTheTextsWithoutBext) {
  fx::TempDir d;
  aiff_source(d, {fx::text_chunk("NAME", "The Title")});
  ASSERT_EQ(fx::run_sonvix({"in.aiff", "plain.wav", "-a"}, d.path()).status, 0);
  ASSERT_EQ(fx::run_sonvix({"in.aiff", "kept.wav", "-a", "-p"}, d.path()).status, 0);
  const fx::Bytes file = fx::read_file(d.file("kept.wav"));
  const auto plain = chunks_of(fx::read_file(d.file("plain.wav")));
  const auto kept = chunks_of(file);
  // These are fmt, fact, LIST and data. The plain output lacks the LIST, so its data is at index 2
  // and is compared with index 3 here.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], plain[0]);
  EXPECT_EQ(kept[1], plain[1]);  // fact
  EXPECT_EQ(kept[2].first, "LIST");
  EXPECT_EQ(kept[3], plain[2]);
  // The RIFF size counts everything after its own first 8 bytes, so it must have grown by the
  // whole LIST chunk.
  const std::size_t riff = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::size_t>(file[7]) << 24;
  EXPECT_EQ(riff, file.size() - 8);
}

#ifdef SONVIX_BATCH_BIN
// The report's text fields, invalid UTF-8 shown with U+FFFD as names are.
TEST(Text, InTheBatchReport) {
  fx::TempDir d;
  fx::AuFile au;
  // 0xFF can occur nowhere in UTF-8, and the closing zero ends the annotation without being part
  // of it.
  au.annotation = {'n', 'o', 't', 'e', 0xFF, 0};
  au.samples = fx::noise(200);
  d.write("in.au", au_file(au));
  d.write("in.aiff", aiff_with({fx::text_chunk("NAME", "The Title"), fx::text_chunk("AUTH", "An Author")}));
  const auto r = fx::run_shell("\"" SONVIX_BATCH_BIN "\" --inventory --report r.json in.au in.aiff", d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, nlohmann::json> records;
  std::istringstream lines(sh("cat r.json", d));
  for (std::string line; std::getline(lines, line);) {
    const auto j = nlohmann::json::parse(line);
    // The report has one JSON object to a line. Records of other kinds are passed over, and the
    // rest are looked up by input name.
    if (j["record"] == "file") records[j["input"]] = j;
  }
  // EF BF BD is U+FFFD in UTF-8, standing in for the single bad byte.
  EXPECT_EQ(records["in.au"]["annotations"], nlohmann::json::array({"note\xEF\xBF\xBD"}));
  EXPECT_EQ(records["in.au"]["title"], nullptr);
  EXPECT_EQ(records["in.aiff"]["title"], "The Title");
  EXPECT_EQ(records["in.aiff"]["author"], "An Author");
  // A file without comments must report an empty array; null would not compare equal to it.
  EXPECT_EQ(records["in.aiff"]["comments"], nlohmann::json::array());
}

// A rerun with -p counts a -p output as done, and one without -p does not.
TEST(Text, BatchRerunsKnowTheirMasters) {
  fx::TempDir d;
  std::filesystem::create_directories(d.file("in"));
  d.write("in/a.aiff", aiff_with({fx::text_chunk("NAME", "The Title")}));
  // All three runs share this directory, so each later one meets the output the first one left.
  // The trailing space lets "-p" be appended.
  const std::string batch = "\"" SONVIX_BATCH_BIN "\" -q in -o out --report r.json ";
  ASSERT_EQ(fx::run_shell(batch + "-p", d.path()).status, 0);
  const auto outcome = [&] {
    // Parsing takes a single object, so the report must hold exactly one file record, that of the
    // latest run. The pattern also relies on JSON written without spaces.
    return nlohmann::json::parse(sh("grep '\"record\":\"file\"' r.json", d))["outcome"];
  };
  EXPECT_EQ(fx::run_shell(batch + "-p", d.path()).status, 0);
  EXPECT_EQ(outcome(), "exists");
  // The output is still the one made with -p, which a run without it does not accept as its own
  // result: the file fails and the exit status is 1.
  EXPECT_EQ(fx::run_shell(batch, d.path()).status, 1);
  EXPECT_EQ(outcome(), "failed");
}
#endif

}  // namespace
