/*
 * Writes a tree of generated sound files and other files, runs the batch program on it through a
 * shell, and turns its report back into records that tests can look up. Small encoders for
 * checksums, integers, PNG and ZIP feed make_tree, whose file names and contents the tests count
 * on. Tree makes that tree in a temporary folder and lists it with files_below. In the other
 * direction, read_report_lines parses a report and checks the order of its records, and
 * read_report adds checks of the run and summary. Faults in a report become gtest failures, so
 * reading goes on past them.
 */
#include "batch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "fixtures/au.h"
#include "fixtures/foreign.h"
#include "fixtures/iff.h"
#include "fixtures/small.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"

namespace batch_support {

// Inside single quotes sh treats every character as itself except the quote, so each quote closes
// the string, adds an escaped one and opens it again: it's becomes 'it'\''s'. An empty string
// gives '', which still counts as an argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

fx::RunResult batch(const std::vector<std::string>& args, const std::string& dir, const std::string& redirect) {
  std::string cmd = quote(SONVIX_BATCH_BIN);
  for (const std::string& a : args) cmd += " " + quote(a);
  // The redirect is appended unquoted so that the shell acts on it; it must bring its own leading
  // space, as in " < list".
  return fx::run_shell(cmd + redirect, dir);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes au_noise(std::size_t n, std::uint32_t seed) {
  fx::AuFile au;
  au.samples = fx::noise(n, seed);
  return fx::au_file(au);
}

Bytes tone8(std::size_t frames, double rate, int channels, bool flip) {
  Bytes b;
  for (auto s : fx::sine(frames, 440, rate, 20000, channels)) {
    // The high byte of the sample, moved from -128..127 to 0..255, is unsigned 8-bit; flipping the
    // top bit makes it two's complement. A sample of 20000 gives 78 + 128 = 206, or 78 again with
    // flip.
    b.push_back(static_cast<std::uint8_t>(((s >> 8) + 128) ^ (flip ? 0x80 : 0)));
  }
  return b;
}

std::uint32_t crc32(const Bytes& b, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = from; i < b.size(); ++i) {
    c ^= b[i];
    // One bit of the reflected CRC-32: 0u - (c & 1) is all ones when the low bit is set and 0
    // otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_le(Bytes& b, std::uint64_t v, int bytes) {
  // Widths above 8 are allowed and padded with zeros, as zip_file does with 10; shifting a 64-bit
  // value by 64 or more would be undefined.
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(i < 8 ? v >> (8 * i) : 0));
}

Bytes png_file() {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length counts the body alone, while the CRC covers the four type letters and the body, so
  // those two are joined first. IEND thus has length 0 but still a CRC over its name.
  const auto chunk = [&](const char* id, const Bytes& body) {
    put_be32(b, static_cast<std::uint32_t>(body.size()));
    Bytes typed(id, id + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    b.insert(b.end(), typed.begin(), typed.end());
    put_be32(b, crc32(typed));
  };
  Bytes ihdr;
  put_be32(ihdr, 640);
  put_be32(ihdr, 480);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods 0; with
  // the two sizes this makes the 13 bytes IHDR must have.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IEND", {});
  return b;
}

Bytes zip_file() {
  const std::string name = "a.txt";
  const Bytes body = text(std::string(200, 'z'));
  const std::uint32_t crc = crc32(body);
  Bytes b;
  // The local and the central header share most fields in the same order, so one lambda writes
  // both; the central flag adds the fields found in the directory alone. Packed and unpacked size
  // are equal because the file is stored.
  const auto head = [&](std::uint32_t signature, bool central) {
    put_le(b, signature, 4);
    if (central) put_le(b, 20, 2);  // made by
    put_le(b, 10, 2);               // needed to extract
    put_le(b, 0, 2);                // flags
    put_le(b, 0, 2);                // stored
    put_le(b, 0, 4);                // time and date
    put_le(b, crc, 4);
    put_le(b, static_cast<std::uint32_t>(body.size()), 4);
    put_le(b, static_cast<std::uint32_t>(body.size()), 4);
    put_le(b, static_cast<std::uint32_t>(name.size()), 2);
    put_le(b, 0, 2);  // extra
    if (central) {
      put_le(b, 0, 2 + 2 + 2 + 4);  // comment, disk, attributes
      put_le(b, 0, 4);              // external attributes
      put_le(b, 0, 4);              // the local header's offset
    }
    b.insert(b.end(), name.begin(), name.end());
  };
  head(0x04034b50, false);
  b.insert(b.end(), body.begin(), body.end());
  // Taken before the central header is written, since the end record needs its offset and size: 30
  // + 5 + 200 = 235 and 46 + 5 = 51 here.
  const auto central_at = static_cast<std::uint32_t>(b.size());
  head(0x02014b50, true);
  const auto central_size = static_cast<std::uint32_t>(b.size()) - central_at;
  // End of the central directory: two disk numbers of 0, one entry on this disk and one in all,
  // the directory's size and offset, and no comment.
  put_le(b, 0x06054b50, 4);
  put_le(b, 0, 4);
  put_le(b, 1, 2);
  put_le(b, 1, 2);
  put_le(b, central_size, 4);
  put_le(b, central_at, 4);
  put_le(b, 0, 2);
  return b;
}


void make_tree(const std::string& root) {
  namespace fs = std::filesystem;
  const auto put = [&](const std::string& rel, const Bytes& b) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    fx::write_file(root + "/" + rel, b);
  };
  using Maker = std::function<Bytes(std::size_t)>;
  // Each maker gets a length n and returns a whole file. The part of a name before its extension
  // must be unique in this list, because outputs drop the extension and two equal ones would clash
  // in every folder.
  const std::vector<std::pair<std::string, Maker>> kinds = {
      {"ulaw.au", [](std::size_t n) {
         fx::AuFile au;
         au.samples = fx::ulaw_bytes(fx::sine(n, 440, 8000, 20000));
         return fx::au_file(au);
       }},
      {"be16.snd", [](std::size_t n) {
         fx::AuFile au;
         au.encoding = 3;
         au.channels = 2;
         au.rate = 22050;
         au.samples = fx::pcm16be(fx::sine(n, 440, 22050, 20000, 2));
         return fx::au_file(au);
       }},
      {"le8.au", [](std::size_t n) {
         fx::AuFile au;
         au.magic = "dns.";
         au.encoding = 2;
         // Linear 8-bit AU data is signed, hence the flip; the AIFF, 8SVX and MOD makers below
         // need it for the same reason.
         au.samples = tone8(n, 8000, 1, true);
         return fx::au_file(au);
       }},
      {"mono16.aiff", [](std::size_t n) {
         return fx::iff_file("AIFF", {fx::comm_chunk(1, static_cast<std::uint32_t>(n), 16, 11025.0),
                                      fx::ssnd_chunk(fx::pcm16be(fx::sine(n, 440, 11025, 20000)))});
       }},
      {"stereo8.aif", [](std::size_t n) {
         return fx::iff_file("AIFF", {fx::text_chunk("NAME", "tone"),
                                      fx::comm_chunk(2, static_cast<std::uint32_t>(n), 8, 16000.0),
                                      fx::ssnd_chunk(tone8(n, 16000, 2, true))});
       }},
      {"svx.8svx", [](std::size_t n) {
         return fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 0, static_cast<std::uint32_t>(n)),
                                      fx::body_chunk(tone8(n, 8363, 1, true))});
       }},
      {"u8.wav", [](std::size_t n) { return fx::pcm_wav(1, 11025, 8, tone8(n, 11025)); }},
      {"s16.wav", [](std::size_t n) {
         return fx::pcm_wav(2, 44100, 16, fx::pcm16le(fx::sine(n, 440, 44100, 20000, 2)),
                            {fx::info_list({{"INAM", "tone"}})});
       }},
      {"adpcm.wav", [](std::size_t n) {
         const auto coded = fx::adpcm_code(1, 22050, 16, fx::pcm16le(fx::sine(n + 500, 440, 22050, 20000)));
         return fx::adpcm_wav(coded.fmt, coded.blocks);
       }},
      {"voc.voc", [](std::size_t n) {
         // A VOC time constant of 156 means 1000000 / (256 - 156) = 10000 Hz, the rate the tone is
         // made for.
         return fx::voc_file(fx::make_voc({fx::voc_text("tone"), fx::voc_sound(156, 0, fx::voc_tone(n, 440, 10000)),
                                           fx::voc_terminator()}));
       }},
      {"xvoc.voc", [](std::size_t n) {
         // The extended block sets rate and channels for the sound block after it: 256000000 /
         // (65536 - 0xE954) is about 44107, which is 22053 Hz for each of two channels.
         return fx::voc_file(fx::make_voc(
             {fx::voc_extended(0xE954, 0, 1), fx::voc_sound(0, 0, tone8(n, 22053, 2)), fx::voc_terminator()}));
       }},
      {"sndt.sndt", [](std::size_t n) {
         fx::Sndt f;
         f.samples = tone8(n, 8000);
         return fx::sndt_file(f);
       }},
      {"sndr.sndr", [](std::size_t n) {
         fx::Sndr f;
         f.samples = tone8(n, 11025);
         return fx::sndr_file(f);
       }},
      {"scrs.scrs", [](std::size_t n) {
         fx::Scrs f;
         f.samples = tone8(n, 9600);
         return fx::scrs_file(f);
       }},
      {"mod.mod", [](std::size_t n) {
         fx::Mod f;
         f.orders = {0, 1};
         f.samples = tone8(n, 11000, 1, true);
         return fx::mod_file(f);
       }},
      {"noise.raw", [](std::size_t n) { return fx::noise(n + 200, static_cast<std::uint32_t>(n)); }},
      {"notes.txt", [](std::size_t n) {
         std::string s;
         while (s.size() < n) s += "Not a sound: a line of plain text in the archive.\n";
         return text(s);
       }},
  };
  // Sixteen rounds of 17 kinds give 272 files, with n from 300 to 855. Round 0 goes to
  // disk0/deep/er/ and round 1 to disk1/; tests name such paths and sizes directly, for instance
  // the 337 sample bytes of disk1/1-ulaw.au.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string folder = "disk" + std::to_string(i % 3) + (i % 4 == 0 ? "/deep/er/" : "/");
    for (const auto& [name, make] : kinds) put(folder + std::to_string(i) + "-" + name, make(300 + 37 * i));
  }

  // Damaged and odd files.
  put(kCompressed, fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 2, 400), fx::body_chunk(fx::noise(400))}));
  put(kEmpty, {});
  Bytes header = au_noise(0);
  // 24 bytes are the six words of an AU header, so no sound follows them.
  header.resize(24);
  put("odd/short.au", header);
  Bytes cut = fx::pcm_wav(1, 8000, 16, fx::pcm16le(fx::sine(2000, 440, 8000, 20000)));
  // The sizes in the header stay as they were, so they promise about twice what the file holds.
  cut.resize(cut.size() / 2);
  put("odd/cut.wav", cut);
  fx::AuFile trailing;
  trailing.samples = fx::noise(1000);
  // The header claims 600 of the 1000 bytes; the inventory test expects a note on the other 400.
  trailing.data_size = 600;
  put(kTrailing, fx::au_file(trailing));
  put("odd/bad-adpcm.wav", fx::wav_file({fx::fmt_chunk(fx::fmt_body(2, 1, 8000, 4, 50, 0)),
                                         fx::data_chunk(fx::noise(512))}));
  put("odd/voc-cut.voc", fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(3000))}, 26, 100)));

  // 2000 frames of 3 bytes make the 6000 bytes of noise. The rate does not fit in 16 bits, and
  // 24-bit samples must be narrowed, which the tests look for in the record.
  put(k96k, fx::iff_file("AIFF", {fx::comm_chunk(1, 2000, 24, 96000.0), fx::ssnd_chunk(fx::noise(6000, 9))}));
  {
    std::vector<double> loud;
    // Full scale for float samples is 1.0, so a peak of 2.5 has to clip; the step of 0.0627
    // radians is about 440 Hz at 44100.
    for (std::size_t i = 0; i < kLoudFrames; ++i) loud.push_back(2.5 * std::sin(static_cast<double>(i) * 0.0627));
    put(kLoud, fx::wav_file({fx::fmt_chunk(fx::fmt_body(3, 1, 44100, 32)),
                             fx::data_chunk(fx::float_bytes(loud, 4, false))}));
  }

  put(kSilent, fx::pcm_wav(1, 8000, 16, Bytes(8000, 0)));

  // Both inputs map to clash/a.wav. The .au sorts first and takes the name, which leaves the .voc
  // as the tree's one clash.
  put(kClashFirst, au_noise(500));
  put(kClashSecond, fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(500)), fx::voc_terminator()})));
  put(kExisting, au_noise(700));
  put("names/with space.au", au_noise(300, 3));
  put("names/it's \"quoted\".wav", fx::pcm_wav(1, 8000, 8, fx::noise(300, 4)));
  put(kNewline, fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, fx::noise(300, 5)), fx::voc_terminator()})));
  // The byte 0xE9 alone is not valid UTF-8, so the report must carry this name in a hex field too,
  // which name_field reads.
  put(kLatin1, au_noise(300, 6));

  // For the measures.
  {
    std::vector<std::int16_t> dither;
    // Cycles through -1, 0 and 1: not digital zero, yet expected to be flagged silent.
    for (std::size_t i = 0; i < 6000; ++i) dither.push_back(static_cast<std::int16_t>(i % 3) - 1);
    Bytes u8(5000, 0x80);
    for (std::size_t i = 0; i < u8.size(); i += 7) u8[i] = 0x7F;
    fx::AuFile ulaw;
    ulaw.samples = Bytes(4000, 0xFF);
    // In mu-law 0xFF and 0x7F are the two zeros and 0xFE is the smallest step above; odd multiples
    // of 5 get 0x7F, even ones 0xFE.
    for (std::size_t i = 0; i < ulaw.samples.size(); i += 5) ulaw.samples[i] = i % 2 ? 0x7F : 0xFE;
    // The start of each name below looks/ tells the measures test which flag to expect, so a
    // renamed file is checked differently or not at all.
    put(kLooks + "silent-zero16.wav", fx::pcm_wav(2, 22050, 16, Bytes(16000, 0)));
    put(kLooks + "silent-u8.wav", fx::pcm_wav(1, 11025, 8, u8));
    put(kLooks + "silent-ulaw.au", fx::au_file(ulaw));
    put(kLooks + "silent-dither.aiff",
        fx::iff_file("AIFF", {fx::comm_chunk(1, 6000, 16, 22050.0), fx::ssnd_chunk(fx::pcm16be(dither))}));
    std::vector<std::int16_t> clipped;
    for (std::size_t i = 0; i < 8000; ++i) {
      // Clamping comes before the cast because converting an out-of-range double to int16 is
      // undefined. At i = 7 the sine is near 33800 and is held at 32767.
      clipped.push_back(static_cast<std::int16_t>(std::clamp(60000 * std::sin(static_cast<double>(i) * 0.0855), -32768.0, 32767.0)));
    }
    put(kLooks + "clipped-s16.wav", fx::pcm_wav(1, 22050, 16, fx::pcm16le(clipped)));
    fx::AuFile swapped;
    swapped.encoding = 3;
    swapped.rate = 22050;
    swapped.samples = fx::pcm16le(fx::sine(8000, 440, 22050, 20000));  // big-endian by the header
    put(kLooks + "swapped-tone.au", fx::au_file(swapped));
    // Swapping makes a quiet tone look loud: 300 is 0x012C, and read the wrong way round it is
    // 0x2C01, or 11265.
    put(kLooks + "swapped-quiet.aiff", fx::iff_file("AIFF", {fx::comm_chunk(1, 8000, 16, 22050.0),
                                                             fx::ssnd_chunk(fx::pcm16le(fx::sine(8000, 440, 22050, 300)))}));
    put(kLooks + "swapped-stereo.wav",
        fx::pcm_wav(2, 44100, 16, fx::swap_pairs(fx::pcm16le(fx::sine(8000, 440, 44100, 20000, 2)))));
    std::string words;
    static const char* const kWords[] = {"the", "disk", "held", "these", "notes", "of", "a", "session,",
                                         "and", "their", "dates.", "Take", "care\n", "when", "moving", "it"};
    const Bytes pick = fx::noise(2000, 12);
    // Words average about 5 characters with their space, so some 1160 of the 2000 picks are used;
    // a much larger target needs a longer pick.
    for (std::size_t i = 0; words.size() < 6000; ++i) words += std::string(kWords[pick[i] % 16]) + " ";
    put(kLooks + "readme.txt", text(words));
    put(kLooks + "random.bin", fx::noise(9000, 11));
    if (fx::have_tool("gzip")) fx::run_shell("gzip -c readme.txt > readme.txt.gz", root + "/looks");
    if (fx::have_tool("sox")) {
      fx::run_shell("sox -n -r 8000 sox-silent.wav trim 0 0.5 && sox -V1 -n -r 8000 sox-clipped.wav synth 0.5 sine 300 gain 8",
                    root + "/looks");
    }
    if (fx::have_tool("espeak-ng") && fx::have_tool("sox")) {
      // The raw file is written little-endian and read back as big-endian, which swaps every
      // sample, then removed so that it does not join the tree. The four other files are the
      // speech the measures test counts.
      fx::run_shell("espeak-ng -w speech.wav 'The archive holds sound from three old disks.' && "
                    "espeak-ng -v en-us -s 190 -w speech-us.wav 'She sells sea shells, sixty six of them.' && "
                    "sox speech.wav -r 8000 -b 8 speech-8bit.voc && sox speech-us.wav -r 8000 -e u-law speech-ulaw.au && "
                    "sox speech.wav -t raw -e signed -b 16 -L speech.s16 && "
                    "sox -t raw -r 22050 -e signed -b 16 -c 1 -B speech.s16 swapped-speech.wav && rm speech.s16",
                    root + "/looks");
    }
  }
  put(kPicture, png_file());
  put(kZip, zip_file());

  // Files of other tools: sound they write, and FLAC, which is not ours.
  const std::string tools = root + "/tools";
  fs::create_directories(tools);
  if (fx::have_tool("sox")) {
    // The format is part of the name as well as the extension, so the outputs made from these
    // files do not clash.
    fx::run_shell("for f in aiff au wav voc 8svx flac; do "
                  "sox -n -r 8000 -c 1 sox-$f.$f synth 0.2 sine 440; done",
                  tools);
  }
  if (fx::have_tool("ffmpeg")) {
    fx::run_shell("for f in wav au aiff flac; do "
                  "ffmpeg -nostdin -v error -f lavfi -i sine=d=0.2:r=8000 ffmpeg-$f.$f; done",
                  tools);
  }
}

std::set<std::string> files_below(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Cutting root.size() + 1 characters also drops the slash, so root must not end in one. Names
    // keep their raw bytes, and folders and FIFOs are left out.
    if (e.is_regular_file()) out.insert(e.path().native().substr(root.size() + 1));
  }
  return out;
}

std::string unhex(const std::string& h) {
  std::string s;
  // Takes two digits at a time, so "e9" becomes the byte 0xE9; an odd last digit is ignored, and a
  // pair that does not start with a hex digit makes stoi throw.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return s;
}

// The hex form wins because the plain one may hold replacement characters. Without it the plain
// field must be present; null gives an empty string.
std::string name_field(const Json& j, const std::string& field) {
  if (j.contains(field + "_hex")) return unhex(j[field + "_hex"].get<std::string>());
  return j[field].is_null() ? std::string() : j[field].get<std::string>();
}

ReportLines read_report_lines(const std::string& file) {
  ReportLines rep;
  const Bytes b = fx::read_file(file);
  const std::string all(b.begin(), b.end());
  std::size_t at = 0;
  std::size_t line_no = 0;
  while (at < all.size()) {
    const std::size_t nl = all.find('\n', at);
    EXPECT_NE(nl, std::string::npos) << "the last record has no newline";
    const std::string line = all.substr(at, nl - at);
    // Moved on before parsing, so that a bad line cannot stall the loop and the test for the last
    // record below sees whether anything follows.
    at = nl == std::string::npos ? all.size() : nl + 1;
    Json j;
    try {
      j = Json::parse(line);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "record does not parse: " << e.what() << "\n" << line;
      continue;
    }
    // Counts parsed records, not lines: after an unparsable first line, the next record still
    // passes as first.
    const bool first = line_no++ == 0;
    const bool last = at >= all.size();
    if (j["record"] == "run") {
      EXPECT_TRUE(first) << "a run record after the first line";
      rep.run = j;
      continue;
    }
    if (j["record"] == "summary") {
      EXPECT_TRUE(last) << "a summary record before the last line";
      rep.summary = j;
      continue;
    }
    EXPECT_EQ(j["record"], "file") << line;
    const std::string input = name_field(j, "input");
    EXPECT_EQ(rep.files.count(input), 0u) << "two records for " << input;
    // After a duplicate the later record replaces the earlier one, with the failure already
    // raised.
    rep.files[input] = j;
  }
  return rep;
}

std::map<std::string, Json> read_report(const std::string& file) {
  ReportLines rep = read_report_lines(file);
  // A report without a run or summary record leaves that value null, so these comparisons fail for
  // it.
  EXPECT_EQ(rep.run["program"], "sonvix-batch") << file;
  EXPECT_EQ(rep.summary["files"], rep.files.size()) << file;
  return std::move(rep.files);
}


// dir is declared before root and so is built first; the listing comes after make_tree, so it
// includes whatever the installed tools added.
Tree::Tree() : root(dir.file("archive")) {
  make_tree(root);
  files = files_below(root);
}

}  // namespace batch_support
