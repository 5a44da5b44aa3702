// The WAVE reader and the ADPCM paths of a run, end to end: the built
// program converts generated files in a scratch folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "adpcm/adpcm.h"
#include "fixtures/au.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"
#include "formats/table.h"
#include "sonvix/sonvix.h"

using fx::Bytes;
using fx::Probed;
using fx::probe_alone;
using fx::tail;
using fx::flip_sign;
using fx::convert;
using fx::Chunk;

namespace {

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes bytes16(const std::vector<std::int16_t>& s) { return fx::pcm16le(s); }

// Makes a small file reach the 132 bytes every input must have.
Chunk filler() { return {"fill", Bytes(120, 0), std::nullopt, true}; }

// The data chunk's body starts where the walk stops; PCM is read from there
// to the end of the file.
std::size_t data_body_at(const Bytes& file) {
  for (std::size_t i = 12; i + 8 <= file.size(); ++i) {
    if (std::string(file.begin() + static_cast<long>(i), file.begin() + static_cast<long>(i) + 4) == "data") return i + 8;
  }
  return file.size();
}

}  // namespace

TEST(WavPcm, FieldsAndOutput) {
  const Bytes s16 = fx::noise(4000, 2);
  const Bytes s8 = fx::noise(3000, 3);
  const Bytes trailing = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), fx::data_chunk(s8),
                                       {"junk", fx::noise(5, 4), std::nullopt, true}});
  const Bytes data_first = fx::wav_file({fx::data_chunk(s8), fx::fmt_chunk(fx::fmt_body(1, 2, 8000, 16))});
  struct Case {
    const char* name;
    Bytes input;
    std::vector<std::string> args;
    std::string out;
    Bytes output;
  } cases[] = {
      {"16-bit stereo", fx::pcm_wav(2, 22050, 16, s16), {"-v"},
       "File type wav, speed 22050. Stereo detected. 16-bit.\n", fx::pcm_output(2, 22050, 16, s16)},
      {"8-bit mono", fx::pcm_wav(1, 8000, 8, s8), {"-v"}, "File type wav, speed 8000.\n",
       fx::pcm_output(1, 8000, 8, s8)},
      {"8-bit read as signed with -s", fx::pcm_wav(1, 8000, 8, s8), {"-s"}, "",
       fx::pcm_output(1, 8000, 8, flip_sign(s8))},
      {"-r stays", fx::pcm_wav(1, 22050, 16, s16), {"-r", "8000"}, "", fx::pcm_output(1, 8000, 16, s16)},
      {"a rate above 65535 is kept whole", fx::pcm_wav(1, 96000, 16, s16), {}, "",
       fx::pcm_output(1, 96000, 16, s16)},
      {"fmt of 18 and 50 bytes",
       fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 16, 18)), fx::fmt_chunk(fx::fmt_body(1, 1, 9000, 8, 50)),
                     fx::data_chunk(s8)}),
       {}, "", fx::pcm_output(1, 8000, 16, s8)},
      {"odd chunks skipped with their pad byte",
       fx::pcm_wav(1, 8000, 8, s8, {{"fact", {1, 2, 3}, std::nullopt, true}, {"cue ", {9}, std::nullopt, true}}),
       {}, "", fx::pcm_output(1, 8000, 8, s8)},
      {"a chunk after data is not converted", trailing, {}, "", fx::pcm_output(1, 8000, 8, s8)},
      {"data before fmt ends the walk", data_first, {"-v"},
       "After the data chunk: 24 bytes of chunks, not converted.\nFile type wav, speed 11000.\n",
       fx::pcm_output(1, 11000, 8, s8)},
      {"no data chunk", fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 2, 8000, 16)), filler()}), {}, "",
       fx::pcm_output(2, 8000, 16, {})},
      {"LIST consumed silently", fx::pcm_wav(1, 8000, 8, s8, {fx::info_list({{"INAM", "name"}})}), {}, "",
       fx::pcm_output(1, 8000, 8, s8)},
  };
  for (const auto& c : cases) {
    fx::Converted o = convert(c.input, c.args);
    EXPECT_EQ(o.run.status, 0) << c.name;
    EXPECT_EQ(o.run.out, c.out) << c.name;
    EXPECT_EQ(o.run.err, "") << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
}

// What follows the data chunk: chunks that lead exactly to the end of the
// file, or an ID3 tag, end the sound with the chunk; anything else is
// converted as before. -v says which, and the description says what the
// conversion takes.
TEST(WavPcm, WhatFollowsTheData) {
  const Bytes even = fx::noise(300, 21), odd = fx::noise(301, 22);
  const auto raw = [](const std::vector<Chunk>& chunks) { return tail(fx::wav_file(chunks), 12); };
  const Bytes list = raw({fx::info_list({{"INAM", "name"}})});
  struct Case {
    const char* name;
    Bytes samples;
    bool pad;          // the data chunk's pad byte, when odd
    Bytes after;       // the bytes after the data chunk (and its pad byte)
    const char* kind;  // what -v says they are; nullptr: not chunks, converted
  } cases[] = {
      {"a LIST chunk", even, true, list, "chunks"},
      {"two chunks, the last without its pad byte", even, true,
       raw({{"junk", {1, 2, 3, 4, 5}, std::nullopt, true}, {"cue ", {1, 2, 3}, std::nullopt, false}}), "chunks"},
      {"the pad byte, then a chunk", odd, true, list, "chunks"},
      {"no pad byte, then a chunk", odd, false, list, "chunks"},
      {"only the pad byte", odd, true, {}, "padding"},
      {"an ID3 version 2 tag", even, true, fx::id3v2_tag(), "an ID3 tag"},
      {"an ID3 version 1 tag", odd, true, fx::id3v1_tag(), "an ID3 tag"},
      {"a chunk size past the end", even, true, raw({{"junk", {1, 2, 3, 4, 5}, 100u, true}}), nullptr},
      {"a chunk size short of the end", even, true, raw({{"junk", {1, 2, 3, 4, 5}, 2u, true}}), nullptr},
      {"an ID not printable", even, true, raw({{std::string("ju\x01k", 4), {1, 2, 3, 4}, std::nullopt, true}}), nullptr},
      {"bytes that are no chunk", even, true, fx::noise(40, 23), nullptr},
      {"a version 1 tag not at the end", even, true, cat(fx::id3v1_tag(), {0}), nullptr},
      {"an ID3 version 5 header", even, true, cat({'I', 'D', '3', 5, 0, 0, 0, 0, 0, 0}, Bytes(20, 0)), nullptr},
      {"a chunk, then a version 1 tag", odd, true, cat(list, fx::id3v1_tag()), "chunks"},
  };
  for (const auto& c : cases) {
    Bytes file = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), {"data", c.samples, std::nullopt, c.pad}});
    file = cat(file, c.after);
    const Bytes following = tail(file, data_body_at(file) + c.samples.size());
    const std::string count = std::to_string(following.size()) + (following.size() == 1 ? " byte" : " bytes");
    const std::string line = c.kind ? "After the data chunk: " + count + " of " + c.kind + ", not converted.\n"
                                    : "After the data chunk: " + count +
                                          " that are neither chunks nor an ID3 tag, converted as samples.\n";
    const Bytes converted = c.kind ? c.samples : cat(c.samples, following);
    fx::Converted o = convert(file, {"-v"});
    EXPECT_EQ(o.run.status, 0) << c.name;
    EXPECT_EQ(o.run.out, line + "File type wav, speed 8000.\n") << c.name;
    EXPECT_EQ(o.output, fx::pcm_output(1, 8000, 8, converted)) << c.name;
    const Probed p = probe_alone(sonvix::wav_format, file);
    EXPECT_EQ(p.read.d.takes_all, c.kind == nullptr) << c.name;
    EXPECT_EQ(p.read.d.data_bytes, converted.size()) << c.name;
    EXPECT_EQ(p.read.d.frames, converted.size()) << c.name;
  }
  // A data size past the end of the file: read to the end, nothing said.
  const Bytes cut = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), {"data", even, 1000u, true}});
  EXPECT_EQ(convert(cut, {"-v"}).run.out, "File type wav, speed 8000.\n");
}

// The 64-bit forms: the same chunks, sizes from ds64 or in GUID chunks;
// each converts as its WAVE twin does, or is refused naming the form.
TEST(WavForms, Rf64Bw64AndWave64) {
  const Bytes fmt = fx::fmt_body(1, 2, 22050, 16), fmt8 = fx::fmt_body(1, 1, 8000, 8);
  const Bytes pcm = fx::noise(4002, 31), odd = fx::noise(301, 32);
  const auto patched = [](Bytes f, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) f[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    return f;
  };
  Bytes no_ds64 = fx::wav_file({filler(), fx::fmt_chunk(fmt), fx::data_chunk(pcm)});
  std::memcpy(no_ds64.data(), "RF64", 4);
  // In these Wave64 files the junk chunk's size field lies at 40 + 40 + 16.
  const Bytes w64_junk = fx::w64_file({fx::fmt_chunk(fmt), {"junk", pcm, std::nullopt, true}, fx::data_chunk(pcm)});
  const std::string stereo = "speed 22050. Stereo detected. 16-bit.\n";
  struct Case {
    const char* name;
    Bytes file;
    int status;
    std::string out;  // -v's text; for a refusal, the error after "sonvix: in.bin: "
    Bytes samples;    // what the data chunk converts to, stereo 16-bit at 22050 or mono 8-bit at 8000
  } cases[] = {
      {"RF64", fx::rf64_file({fx::fmt_chunk(fmt), fx::data_chunk(pcm)}), 0, "File type rf64, " + stereo, pcm},
      {"BW64", fx::rf64_file({fx::fmt_chunk(fmt), fx::data_chunk(pcm)}, std::nullopt, "BW64"), 0,
       "File type bw64, " + stereo, pcm},
      {"RF64, a data size field of its own", fx::rf64_file({fx::fmt_chunk(fmt), {"data", pcm, 4002u, true}}, 7u), 0,
       "File type rf64, " + stereo, pcm},
      {"RF64, a chunk after the data", fx::rf64_file({fx::fmt_chunk(fmt8), fx::data_chunk(odd), fx::info_list({{"INAM", "x"}})}),
       0, "After the data chunk: 23 bytes of chunks, not converted.\nFile type rf64, speed 8000.\n", odd},
      {"RF64, ds64 past the file", fx::rf64_file({fx::fmt_chunk(fmt), fx::data_chunk(pcm)}, 0x100000000ULL + 16), 0,
       "File type rf64, " + stereo, pcm},
      {"RF64 without ds64", no_ds64, 1, "an RF64 file whose first chunk is \"fill\", not ds64", {}},
      {"RF64 of 3 channels", fx::rf64_file({fx::fmt_chunk(fx::fmt_body(1, 3, 8000, 16)), fx::data_chunk(pcm)}), 1,
       "an RF64 file of 3 channels; sonvix reads 1 or 2, and -k keeps them all", {}},
      {"Wave64", fx::w64_file({fx::fmt_chunk(fmt), filler(), {"data", pcm, std::nullopt, false}}), 0,
       "File type w64, " + stereo, pcm},
      {"Wave64, odd data padded, then a chunk",
       fx::w64_file({fx::fmt_chunk(fmt8), fx::data_chunk(odd), {"levl", Bytes(30, 1), std::nullopt, true}}), 0,
       "After the data chunk: 59 bytes of chunks, not converted.\nFile type w64, speed 8000.\n", odd},
      {"Wave64, odd data and its padding", fx::w64_file({fx::fmt_chunk(fmt8), fx::data_chunk(odd)}), 0,
       "After the data chunk: 3 bytes of padding, not converted.\nFile type w64, speed 8000.\n", odd},
      {"Wave64 of 12-bit PCM", fx::w64_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 12)), fx::data_chunk(pcm)}), 1,
       "a Wave64 file of 12-bit PCM, which sonvix does not read", {}},
      {"Wave64, a chunk size below its header", patched(w64_junk, 96, 8), 1,
       "a Wave64 chunk whose size is less than its own 24-byte header", {}},
      {"Wave64, a chunk size past any file", patched(w64_junk, 96, ~std::uint64_t{0} - 15), 0,
       "File type w64, " + stereo, {}},
  };
  for (const auto& c : cases) {
    fx::Converted o = convert(c.file, {"-v"});
    EXPECT_EQ(o.run.status, c.status) << c.name << "\n" << o.run.err;
    if (c.status != 0) {
      EXPECT_EQ(o.run.err, "sonvix: in.bin: " + c.out + "\n") << c.name;
      EXPECT_FALSE(o.made_output) << c.name;
      continue;
    }
    EXPECT_EQ(o.run.out, c.out) << c.name;
    const bool eight = c.out.find("speed 8000") != std::string::npos;
    EXPECT_EQ(o.output, fx::pcm_output(eight ? 1 : 2, eight ? 8000 : 22050, eight ? 8 : 16, c.samples)) << c.name;
  }
}

// A data chunk past 4 GiB, in a sparse file: the sizes stay 64-bit, so the
// frames are counted from the ds64 value, the chunk after the data is found
// where it lies, and the last frames are where they are.
TEST(WavForms, Rf64DataPast4GiB) {
  const std::uint64_t data = 0x100000000ULL + 64;
  Bytes head = fx::rf64_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 16)), fx::data_chunk({})}, data);
  const Bytes last = fx::noise(64, 33);
  const Bytes after = tail(fx::wav_file({fx::info_list({{"INAM", "end"}})}), 12);
  fx::TempDir d;
  const std::string path = d.file("big.wav");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const auto at = static_cast<off_t>(head.size());
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(fd, last.data(), last.size(), at + static_cast<off_t>(data - 64)), 64);
  ASSERT_EQ(pwrite(fd, after.data(), after.size(), at + static_cast<off_t>(data)), static_cast<ssize_t>(after.size()));
  close(fd);

  sonvix_info info;
  ASSERT_EQ(sonvix_probe(path.c_str(), nullptr, &info, {}, {}), 0) << info.reason;
  EXPECT_STREQ(info.format, "rf64");
  EXPECT_EQ(info.declared_bytes, data);
  EXPECT_EQ(info.data_bytes, data);
  EXPECT_EQ(info.frames, data / 2);
  sonvix_reader* r = sonvix_open(path.c_str(), nullptr, &info, {});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(sonvix_seek_frame(r, data / 2 - 32), 0);
  std::int16_t got[40] = {};
  ASSERT_EQ(sonvix_read_s16(r, got, 40), 32);
  EXPECT_EQ(fx::pcm16le(std::vector<std::int16_t>(got, got + 32)), last);
  sonvix_close(r);
}

TEST(WavPcm, DeclinedFilesBecomeRawData) {
  const Bytes fmt14 = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 2, 8000, 16, 14)), fx::data_chunk(fx::noise(99))});
  Bytes huge_fmt = fx::pcm_wav(1, 8000, 8, fx::noise(200));
  huge_fmt[16] = huge_fmt[17] = huge_fmt[18] = huge_fmt[19] = 0xFF;  // -1 as a signed size
  struct Case {
    const char* name;
    Bytes input;
    std::string out_verbose;
    Bytes output;
  } cases[] = {
      {"fmt of 14 bytes", fmt14, "FMT size error in WAVE file\nFile type (null), speed 11000.\n",
       fx::pcm_output(1, 11000, 8, fmt14)},
      {"fmt size 0xFFFFFFFF", huge_fmt, "FMT size error in WAVE file\nFile type (null), speed 11000.\n",
       fx::pcm_output(1, 11000, 8, huge_fmt)},
  };
  for (const auto& c : cases) {
    fx::Converted quiet = convert(c.input);
    EXPECT_EQ(quiet.run.status, 0) << c.name;
    EXPECT_EQ(quiet.run.out, "") << c.name;
    EXPECT_EQ(quiet.output, c.output) << c.name;
    fx::Converted loud = convert(c.input, {"-v"});
    EXPECT_EQ(loud.run.out, c.out_verbose) << c.name;
    EXPECT_EQ(loud.output, c.output) << c.name;
  }
}

TEST(WavInfo, ListingWithVerbose) {
  Chunk odd_sizes = fx::info_list({{"INAM", "hello"}, {"ICMT", "odd"}, {"IART", "four"}, {"ISFT", "%n%s"}});
  const Bytes s8 = fx::noise(500, 6);
  fx::Converted o = convert(fx::pcm_wav(1, 8000, 8, s8, {odd_sizes}), {"-v"});
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.run.out,
            "INAM: hello \nICMT: odd \nIART: four \nISFT: %n%s \nFile type wav, speed 8000.\n");
  EXPECT_EQ(o.output, fx::pcm_output(1, 8000, 8, s8));

  // A field wider than its text pads with spaces; a list of 12 bytes or
  // less, or of another type, prints nothing.
  fx::ByteWriter wide;
  wide.text("INFO").text("IKEY").u32le(9).text("ab").u8(0).fill(6).u8(0);
  fx::ByteWriter twelve;
  twelve.text("INFO").text("INAM").u32le(0);
  fx::ByteWriter adtl;
  adtl.text("adtl").text("labl").u32le(6).text("hello").u8(0);
  struct Case {
    const char* name;
    Bytes body;
    std::string listing;
  } cases[] = {
      {"wide field", wide.take(), "IKEY: ab       \n"},
      {"twelve bytes", twelve.take(), ""},
      {"not INFO", adtl.take(), ""},
  };
  for (const auto& c : cases) {
    fx::Converted r = convert(fx::pcm_wav(1, 8000, 8, s8, {{"LIST", c.body, std::nullopt, true}}), {"-v"});
    EXPECT_EQ(r.run.out, c.listing + "File type wav, speed 8000.\n") << c.name;
    EXPECT_EQ(r.output, fx::pcm_output(1, 8000, 8, s8)) << c.name;
  }
}

TEST(WavInfo, ListingStaysInsideTheList) {
  // A text without a zero byte stops at the end of the list; a sub-chunk
  // size beyond the list neither widens the field past it nor reads beyond.
  const Bytes s8 = fx::noise(300, 7);
  fx::ByteWriter unterminated;
  unterminated.text("INFO").text("INAM").u32le(5).text("abcde").u8('x');
  fx::ByteWriter overrun;
  overrun.text("INFO").text("INAM").u32le(0x7FFFFFFF).text("abc");
  fx::ByteWriter negative;
  negative.text("INFO").text("INAM").u32le(0xFFFFFFFF).text("abc").u8(0);
  struct Case {
    const char* name;
    Bytes body;
    std::string listing;
  } cases[] = {
      {"no zero byte", unterminated.take(), "INAM: abcdex\n"},
      {"size beyond the list", overrun.take(), "INAM: abc\n"},
      {"size 0xFFFFFFFF", negative.take(), "INAM: abc \n"},
  };
  for (const auto& c : cases) {
    fx::Converted r = convert(fx::pcm_wav(1, 8000, 8, s8, {{"LIST", c.body, std::nullopt, false}}), {"-v"});
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.run.out.substr(0, c.listing.size()), c.listing) << c.name;
  }
  // A LIST whose size runs past the end of the file.
  Bytes file = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), filler(),
                             {"LIST", fx::info_list({{"INAM", "cut"}}).body, 0xFFFFFFFF, false}});
  fx::Converted r = convert(file, {"-v"});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.out, "INAM: cut \nFile type wav, speed 8000.\n");
  EXPECT_EQ(r.output, fx::pcm_output(1, 8000, 8, {}));
}

TEST(WavHostile, ChunkSizesNeverMoveBackOrLoop) {
  const Bytes fmt = fx::fmt_body(1, 1, 8000, 8);
  auto with = [&](Chunk c) { return fx::wav_file({fx::fmt_chunk(fmt), filler(), c, fx::data_chunk({1, 2})}); };
  std::vector<Chunk> zeros(100000, Chunk{"zero", {}, std::nullopt, true});
  zeros.insert(zeros.begin(), fx::fmt_chunk(fmt));
  zeros.push_back(fx::data_chunk({1, 2, 3}));
  struct Case {
    const char* name;
    Bytes input;
    Bytes data;
  } cases[] = {
      {"size 0xFFFFFFFF", with({"junk", {}, 0xFFFFFFFF, true}), {}},
      {"size 0xFFFFFFFE", with({"junk", {}, 0xFFFFFFFE, true}), {}},
      {"size 0x80000000", with({"junk", {}, 0x80000000, true}), {}},
      {"fmt size 0x7FFFFFFF", fx::wav_file({{"fmt ", fmt, 0x7FFFFFFF, true}, filler(), fx::data_chunk({1})}), {}},
      {"a hundred thousand empty chunks", fx::wav_file(zeros), {1, 2, 3}},
  };
  for (const auto& c : cases) {
    fx::Converted o = convert(c.input);
    EXPECT_EQ(o.run.status, 0) << c.name;
    EXPECT_EQ(o.output, fx::pcm_output(1, 8000, 8, c.data)) << c.name;
  }
  // A chunk header cut inside its size field ends the walk.
  Bytes cut = fx::pcm_wav(1, 8000, 8, {}, {{"pad ", Bytes(100, 0), std::nullopt, true}});
  cut.resize(cut.size() - 8 + 6);
  fx::Converted o = convert(cut);
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.output, fx::pcm_output(1, 8000, 8, {}));
}

TEST(WavHostile, BuffersThatCannotBeHad) {
  for (const char* id : {"fmt ", "LIST"}) {
    std::vector<Chunk> chunks{fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), fx::data_chunk({1})};
    if (std::string(id) == "fmt ") {
      chunks[0].body.resize(4321);
    } else {
      chunks.insert(chunks.begin() + 1, Chunk{"LIST", Bytes(4321, 'x'), std::nullopt, true});
    }
    fx::TempDir d;
    d.write("in.wav", fx::wav_file(chunks));
    bool supported = false;
    auto r = fx::run_sonvix_failing_malloc({"in.wav", "out.wav"}, d.path(), 4321, supported);
    if (!supported) GTEST_SKIP() << "allocation failures cannot be injected under sanitizers";
    EXPECT_EQ(r.status, 1) << id;
    EXPECT_EQ(r.out, "Can't allocate buffer\n") << id;
    EXPECT_FALSE(fx::file_exists(d.file("out.wav"))) << id;
  }
}

TEST(WavAdpcm, DecodedToPcm) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
  } cases[] = {{1, 11025}, {2, 22050}, {1, 44100}, {2, 8000}};
  for (const auto& c : cases) {
    fx::AdpcmCoded coded = fx::adpcm_code(c.channels, c.rate, 16,
                                          fx::pcm16le(fx::sine(20011, 523, c.rate, 20000, c.channels)));
    fx::Converted o = convert(fx::adpcm_wav(coded.fmt, coded.blocks), {"-v"});
    EXPECT_EQ(o.run.status, 0);
    std::string report = "File type wav, speed " + std::to_string(c.rate) + "." +
                         (c.channels == 2 ? " Stereo detected." : "") + " 16-bit. ADPCM.\n";
    EXPECT_EQ(o.run.out, report);
    EXPECT_EQ(o.output, fx::pcm_output(c.channels, c.rate, 16, bytes16(coded.decoded))) << c.channels << " " << c.rate;

    // With -8 the decoded samples keep their high bytes; -m mixes them.
    fx::Converted eight = convert(fx::adpcm_wav(coded.fmt, coded.blocks), {"-8"});
    Bytes high;
    for (auto v : coded.decoded) high.push_back(static_cast<std::uint8_t>((v >> 8) + 128));
    EXPECT_EQ(eight.output, fx::pcm_output(c.channels, c.rate, 8, high));
  }
}

TEST(WavAdpcm, DataLeftBoundsTheBlocks) {
  // What follows the data chunk is not decoded, and a data chunk cut inside
  // a block gives the frames before the cut.
  fx::AdpcmCoded coded = fx::adpcm_code(1, 11025, 16, fx::noise(4000, 8));
  Bytes file = fx::wav_file({fx::fmt_chunk(coded.fmt), fx::data_chunk(coded.blocks),
                             {"LIST", fx::info_list({{"INAM", "after"}}).body, std::nullopt, true}});
  fx::Converted o = convert(file);
  EXPECT_EQ(o.output, fx::pcm_output(1, 11025, 16, bytes16(coded.decoded)));

  Bytes cut(coded.blocks.begin(), coded.blocks.begin() + 256 + 100);
  o = convert(fx::wav_file({fx::fmt_chunk(coded.fmt), fx::data_chunk(cut), fx::data_chunk(fx::noise(50))}));
  std::vector<std::int16_t> want(coded.decoded.begin(), coded.decoded.begin() + 500 + 2 + 2 * 93);
  EXPECT_EQ(o.output, fx::pcm_output(1, 11025, 16, bytes16(want)));
}

TEST(WavAdpcm, WrittenWithA) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    Bytes pcm;
  } cases[] = {
      {1, 11025, 16, fx::noise(50002, 21)},
      {2, 22050, 16, fx::pcm16le(fx::sine(30000, 440, 22050, 25000, 2))},
      {1, 8000, 8, fx::noise(30002, 22)},
      {2, 44100, 8, fx::noise(40000, 23)},
      {1, 65535, 16, fx::pcm16le(fx::sine(70000, 3000, 65535, 32767))},
  };
  for (const auto& c : cases) {
    const Bytes input = fx::pcm_wav(c.channels, c.rate, c.bits, c.pcm);
    fx::Converted o = convert(input, {"-a"});
    EXPECT_EQ(o.run.status, 0);
    const Bytes expected = fx::adpcm_output(c.channels, c.rate, c.bits, c.pcm);
    EXPECT_EQ(o.output, expected) << c.channels << " " << c.rate << " " << c.bits;
    EXPECT_EQ(convert(input, {"-a", "-8"}).output, expected);

    // Read back, the stream gives exactly the encoder's reconstruction.
    fx::AdpcmCoded coded = fx::adpcm_code(c.channels, c.rate, c.bits, c.pcm);
    fx::Converted back = convert(o.output);
    EXPECT_EQ(back.output, fx::pcm_output(c.channels, c.rate, 16, bytes16(coded.decoded)));
    // And ADPCM in, ADPCM out: the decoded samples coded again.
    fx::Converted again = convert(o.output, {"-a"});
    EXPECT_EQ(again.output, fx::adpcm_output(c.channels, c.rate, 16, bytes16(coded.decoded)));
  }
  // No data at all: the header alone, with sizes 82, 0 and 0.
  fx::Converted empty = convert(fx::pcm_wav(1, 8000, 16, {}, {filler()}), {"-a"});
  EXPECT_EQ(empty.output, fx::adpcm_output(1, 8000, 16, {}));
  ASSERT_EQ(empty.output.size(), 90u);
  EXPECT_EQ(empty.output[4], 82);
}

TEST(WavAdpcm, BadBlockInTheMiddleLeavesTheOutputAligned) {
  // The damaged block yields nothing; the blocks around it are coded as one
  // stream, so every block of the output keeps its size.
  std::vector<fx::AdpcmCoded> parts;
  for (std::uint32_t seed : {31u, 32u, 33u}) parts.push_back(fx::adpcm_code(1, 11025, 16, fx::noise(1000, seed)));
  Bytes blocks = cat(cat(parts[0].blocks, parts[1].blocks), parts[2].blocks);
  blocks[256] = 7;  // the middle block's predictor
  const Bytes input = fx::adpcm_wav(parts[0].fmt, blocks);
  Bytes good = cat(bytes16(parts[0].decoded), bytes16(parts[2].decoded));

  fx::Converted pcm = convert(input);
  EXPECT_EQ(pcm.run.status, 0);
  EXPECT_EQ(pcm.output, fx::pcm_output(1, 11025, 16, good));
  fx::Converted adpcm = convert(input, {"-a"});
  EXPECT_EQ(adpcm.run.status, 0);
  EXPECT_EQ(adpcm.output, fx::adpcm_output(1, 11025, 16, good));
  EXPECT_EQ((adpcm.output.size() - 90) % 256, 0u);
}

TEST(WavAdpcm, UnusableInputIsRefusedBeforeTheOutput) {
  auto fmt_with = [](std::uint16_t channels, std::uint16_t align, std::uint16_t spb, std::uint16_t num_coef,
                     std::size_t length) {
    fx::AdpcmCoded coded = fx::adpcm_code(1, 11025, 16, {});
    Bytes f = coded.fmt;
    f.resize(std::max<std::size_t>(length, 16), 0);
    auto put = [&](std::size_t at, std::uint16_t v) {
      if (at + 1 < f.size()) {
        f[at] = static_cast<std::uint8_t>(v);
        f[at + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    };
    put(2, channels);
    put(12, align);
    put(18, spb);
    put(20, num_coef);
    return f;
  };
  struct Case {
    const char* name;
    Bytes fmt;
    std::string err;
  } cases[] = {
      {"block align 0", fmt_with(1, 0, 500, 7, 50),
       "sonvix: in.bin: block align 0 in ADPCM fmt chunk; expected at least 1\n"},
      {"no channels", fmt_with(0, 256, 500, 7, 50), "sonvix: in.bin: ADPCM input with 0 channels; expected 1 or 2\n"},
      {"three channels", fmt_with(3, 256, 500, 7, 50), "sonvix: in.bin: ADPCM input with 3 channels; expected 1 or 2\n"},
      {"65535 channels", fmt_with(65535, 256, 500, 7, 50),
       "sonvix: in.bin: ADPCM input with 65535 channels; expected 1 or 2\n"},
      {"fmt of 16 bytes", fmt_with(1, 256, 500, 7, 16), "sonvix: in.bin: ADPCM fmt chunk of 16 bytes; expected at least 22\n"},
      {"fmt of 18 bytes", fmt_with(1, 256, 500, 7, 18), "sonvix: in.bin: ADPCM fmt chunk of 18 bytes; expected at least 22\n"},
      {"255 pairs in 50 bytes", fmt_with(1, 256, 500, 255, 50),
       "sonvix: in.bin: ADPCM fmt chunk of 50 bytes cannot hold its 255 coefficient pairs; expected 1042 bytes\n"},
      {"7 pairs in 49 bytes", fmt_with(1, 256, 500, 7, 49),
       "sonvix: in.bin: ADPCM fmt chunk of 49 bytes cannot hold its 7 coefficient pairs; expected 50 bytes\n"},
      {"mono block of 4103 bytes", fmt_with(1, 4103, 8194, 7, 50),
       "sonvix: in.bin: ADPCM blocks of 4103 bytes decode to 16388 bytes; expected at most 16384\n"},
      {"block align 65535", fmt_with(1, 65535, 2, 7, 50),
       "sonvix: in.bin: ADPCM blocks of 65535 bytes decode to 37448 bytes; expected at most 16384\n"},
  };
  for (const auto& c : cases) {
    fx::Converted o = convert(fx::adpcm_wav(c.fmt, fx::noise(600)));
    EXPECT_EQ(o.run.status, 1) << c.name;
    EXPECT_EQ(o.run.err, c.err) << c.name;
    EXPECT_FALSE(o.made_output) << c.name;
  }
  // The largest mono block that fits is taken; so are blocks too short for
  // a header (they decode to nothing) and any samples per block, which only
  // change how a block's bytes are read.
  struct Geometry {
    std::uint16_t channels, align, spb;
  } accepted[] = {
      {1, 4102, 8192}, {1, 1, 500},   {1, 6, 500},     {2, 13, 500}, {1, 7, 500},
      {1, 256, 0},     {1, 256, 1},   {1, 256, 65535}, {2, 512, 2},  {2, 14, 8},
  };
  for (const auto& g : accepted) {
    fx::Converted o = convert(fx::adpcm_wav(fmt_with(g.channels, g.align, g.spb, 7, 50), Bytes(5000, 0)));
    EXPECT_EQ(o.run.status, 0) << g.align << " " << g.spb;
    EXPECT_EQ(o.run.err, "") << g.align << " " << g.spb;
    const std::uint64_t per_block = sonvix::adpcm_decoded_size(g.channels, g.spb, 16, g.align);
    const std::size_t blocks = 5000 / g.align, rest = 5000 % g.align;
    const std::uint64_t want = per_block * blocks + sonvix::adpcm_decoded_size(g.channels, g.spb, 16,
                                                                              static_cast<std::uint32_t>(rest));
    EXPECT_EQ(fx::wav_parts(o.output).data.size(), want) << g.align << " " << g.spb;
  }
}

TEST(WavHostile, TruncatedAtEveryOffset) {
  // Every prefix of an ADPCM file and of a PCM file with a LIST chunk, and
  // a few geometries taken from the table of hostile values: each run ends
  // with a defined status and never a signal.
  fx::AdpcmCoded coded = fx::adpcm_code(2, 22050, 16, fx::noise(8000, 41));
  const Chunk list = fx::info_list({{"INAM", std::string(60, 'n')}, {"ICMT", "x"}, {"IART", std::string(45, 'a')}});
  const Bytes files[] = {
      fx::wav_file({list, fx::fmt_chunk(coded.fmt), {"fact", {0, 0, 0, 0}, std::nullopt, true},
                    fx::data_chunk(coded.blocks)}),
      fx::pcm_wav(2, 8000, 16, fx::noise(400), {list}),
      fx::rf64_file({list, fx::fmt_chunk(coded.fmt), fx::data_chunk(coded.blocks)}),
      fx::w64_file({fx::fmt_chunk(fx::fmt_body(1, 2, 8000, 16)), list, fx::data_chunk(fx::noise(400))}),
  };
  fx::TempDir d;
  int runs = 0;
  for (const Bytes& file : files) {
    const std::size_t end = std::min<std::size_t>(file.size(), data_body_at(file) + 40);
    for (std::size_t n = 132; n <= end; ++n) {
      d.write("in.wav", Bytes(file.begin(), file.begin() + static_cast<long>(n)));
      unlink(d.file("out.wav").c_str());
      auto r = fx::run_sonvix({"-v", "in.wav", "out.wav"}, d.path());
      // Success without a word, or one of the program's own refusals; a
      // sanitizer's report would also exit with 1, so the text is checked.
      const bool refused = r.status == 1 && r.err.rfind("sonvix: ", 0) == 0 &&
                           r.err.find('\n') == r.err.size() - 1;
      ASSERT_TRUE((r.status == 0 && r.err.empty()) || refused) << n << " " << r.err;
      ++runs;
    }
  }
  EXPECT_GT(runs, 100);
}

namespace {

// Samples as `bytes`-byte little-endian integers.
Bytes wide_le(const std::vector<std::int64_t>& values, std::size_t bytes) {
  Bytes b;
  for (std::int64_t v : values) {
    for (std::size_t i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  }
  return b;
}

Bytes floats_le(const std::vector<double>& values, std::size_t bytes) {
  return fx::float_bytes(values, bytes, false);
}

// 8-bit output of 16-bit samples: the high byte, made unsigned.
Bytes high_bytes(const std::vector<std::int16_t>& s) {
  Bytes b;
  for (std::int16_t v : s) b.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) ^ 0x80));
  return b;
}

const std::vector<std::int64_t> k24 = {0x123456, -0x123456, 0x7FFFFF, -0x800000, 0xFF, -1, 0x100, 0x654321};
const std::vector<std::int16_t> k24_top = {0x1234, -0x1235, 0x7FFF, -0x8000, 0, -1, 1, 0x6543};
const std::vector<std::int64_t> k32 = {0x12345678, -0x12345678, 0x7FFFFFFF, -0x80000000LL, 0xFFFF, -1, 0x10000, 0x65432100};
const std::vector<double> kFloats = {0.25, -1.0, 1.0, 0.5 / 32768, -0.3, 2.0, -2.0, 0.0};
const std::vector<std::int16_t> kFloats16 = {8192, -32768, 32767, 1, -9830, 32767, -32768, 0};
// G.711 A-law codes and what they expand to.
const Bytes kAlaw = {0xD5, 0x55, 0xAA, 0x2A, 0xD4, 0x80, 0x00, 0xFF};
const std::vector<std::int16_t> kAlaw16 = {8, -8, 32256, -32256, 24, 5504, -5504, 848};

}  // namespace

// Every decoded form, plain and in the extensible record, mono and stereo:
// the 16-bit samples, the report with -v, and the high bytes with -8.
TEST(WavFormats, DecodedToSixteenBits) {
  const Bytes ulaw = fx::noise(8, 12);
  const auto ulaw16 = fx::samples16(fx::ulaw_expanded(ulaw));
  struct Case {
    const char* name;
    Bytes fmt;
    Bytes data;
    std::uint16_t channels;
    const char* report_tail;  // after the rate and the channels
    std::vector<std::int16_t> samples;
  } cases[] = {
      {"24-bit", fx::fmt_body(1, 1, 8000, 24), wide_le(k24, 3), 1, " 24-bit.", k24_top},
      {"24-bit stereo", fx::fmt_body(1, 2, 8000, 24), wide_le(k24, 3), 2, " 24-bit.", k24_top},
      {"32-bit", fx::fmt_body(1, 1, 8000, 32), wide_le(k32, 4), 1, " 32-bit.", k24_top},
      {"float", fx::fmt_body(3, 1, 8000, 32, 18), floats_le(kFloats, 4), 1, " Float.", kFloats16},
      {"double stereo", fx::fmt_body(3, 2, 8000, 64, 18), floats_le(kFloats, 8), 2, " Float.", kFloats16},
      {"a-law", fx::fmt_body(6, 1, 8000, 8, 18), kAlaw, 1, " A-law.", kAlaw16},
      {"a-law stereo", fx::fmt_body(6, 2, 8000, 8, 18), kAlaw, 2, " A-law.", kAlaw16},
      {"mu-law", fx::fmt_body(7, 1, 8000, 8, 18), ulaw, 1, "", ulaw16},
      {"extensible 24 in 32", fx::fmt_extensible(1, 2, 8000, 32, 24), wide_le(k32, 4), 2, " 32-bit.", k24_top},
      {"extensible 24", fx::fmt_extensible(1, 1, 8000, 24, 24), wide_le(k24, 3), 1, " 24-bit.", k24_top},
      {"extensible 16", fx::fmt_extensible(1, 1, 8000, 16, 16), fx::pcm16le(k24_top), 1, " 16-bit.", k24_top},
      {"extensible float", fx::fmt_extensible(3, 1, 8000, 32, 32), floats_le(kFloats, 4), 1, " Float.", kFloats16},
      {"extensible a-law", fx::fmt_extensible(6, 2, 8000, 8, 8), kAlaw, 2, " A-law.", kAlaw16},
  };
  for (const auto& c : cases) {
    const Bytes file = fx::wav_file({fx::fmt_chunk(c.fmt), {"fact", {8, 0, 0, 0}, std::nullopt, true},
                                     filler(), fx::data_chunk(c.data)});
    fx::Converted o = convert(file, {"-v"});
    EXPECT_EQ(o.run.status, 0) << c.name;
    EXPECT_EQ(o.run.err, "") << c.name;
    const unsigned float_bits = std::string(c.name).find("double") != std::string::npos ? 64 : 32;
    EXPECT_EQ(o.run.out, std::string("File type wav, speed 8000.") + (c.channels == 2 ? " Stereo detected." : "") +
                             c.report_tail + "\n" + fx::narrowing_line(c.report_tail, float_bits) +
                             // kFloats holds 2.0 and -2.0, clipped in every frame layout.
                             (std::string(c.report_tail) == " Float." ? "Clipped 2 samples beyond full scale.\n" : ""))
        << c.name;
    EXPECT_EQ(o.output, fx::pcm_output(c.channels, 8000, 16, fx::pcm16le(c.samples))) << c.name;
    EXPECT_EQ(convert(file, {"-8"}).output, fx::pcm_output(c.channels, 8000, 8, high_bytes(c.samples))) << c.name;
  }
  // 8-bit PCM in an extensible record is unsigned, as it is in a plain one.
  const Bytes u8 = fx::noise(300, 13);
  EXPECT_EQ(convert(fx::wav_file({fx::fmt_chunk(fx::fmt_extensible(1, 1, 8000, 8, 8)), fx::data_chunk(u8)})).output,
            fx::pcm_output(1, 8000, 8, u8));
}

// The file is read to its physical end in these forms too: bytes after the
// data that are not chunks (a size past the end) are converted as whole
// samples.
TEST(WavFormats, ReadToTheEndOfTheFileInWholeSamples) {
  const Bytes file = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 24)), filler(), fx::data_chunk(wide_le(k24, 3)),
                                   {"junk", {1, 2, 3, 4, 5, 6, 7}, 100u, true}});
  const Bytes after = fx::wav_parts(file).after;
  ASSERT_EQ(after.size(), 16u);
  std::vector<std::int16_t> want = k24_top;
  for (std::size_t i = 0; i + 3 <= after.size(); i += 3) {
    want.push_back(static_cast<std::int16_t>(after[i + 1] | (after[i + 2] << 8)));
  }
  EXPECT_EQ(convert(file).output, fx::pcm_output(1, 8000, 16, fx::pcm16le(want)));
}

// What the reader recognises but cannot decode is refused before the output
// exists: status 1, a line on standard error naming what was found.
TEST(WavFormats, OtherFormsAreRefused) {
  const Bytes data = fx::noise(400, 14);
  auto ext_adpcm = fx::fmt_extensible(2, 1, 8000, 4, 4);
  struct Case {
    const char* name;
    Bytes fmt;
    std::string found;
    bool invalid_tag;  // -v also says "Invalid WAVE format", as for any tag it does not know
  } cases[] = {
      {"3-bit IMA ADPCM", fx::fmt_body(0x11, 1, 8000, 3, 20, 256), "an IMA ADPCM WAVE file of 3 bits a sample, which sonvix does not read", false},
      {"IMA ADPCM, three channels", fx::fmt_body(0x11, 3, 8000, 4, 20, 768), "a WAVE file of 3 channels; sonvix reads 1 or 2", false},
      {"IMA ADPCM blocks too short for the headers", fx::fmt_body(0x11, 2, 8000, 4, 20, 7),
       "an IMA ADPCM WAVE file of 2-channel blocks of 7 bytes, too short for their headers", false},
      {"IMA ADPCM blocks beyond a pass", fx::fmt_body(0x11, 1, 8000, 4, 20, 4100),
       "an IMA ADPCM WAVE file of 1-channel blocks of 4100 bytes, which sonvix does not read", false},
      {"stereo GSM", fx::fmt_body(0x31, 2, 8000, 0, 20, 65), "a GSM 6.10 WAVE file of 2 channels; sonvix reads 1", false},
      {"GSM of 33-byte blocks", fx::fmt_body(0x31, 1, 8000, 0, 20, 33),
       "a GSM 6.10 WAVE file of 33-byte blocks (not 65), which sonvix does not read", false},
      {"MPEG", fx::fmt_body(0x50, 2, 8000, 0, 40), "a WAVE file of format tag 0x0050 (MPEG), which sonvix does not read", true},
      {"MP3", fx::fmt_body(0x55, 2, 8000, 0, 30), "a WAVE file of format tag 0x0055 (MPEG layer 3), which sonvix does not read", true},
      {"tag 0", fx::fmt_body(0, 1, 8000, 16), "a WAVE file of format tag 0x0000, which sonvix does not read", true},
      {"16-bit float", fx::fmt_body(3, 1, 8000, 16), "a WAVE file of 16-bit IEEE float, which sonvix does not read", false},
      {"12-bit PCM", fx::fmt_body(1, 1, 8000, 12), "a WAVE file of 12-bit PCM, which sonvix does not read", false},
      {"48-bit PCM", fx::fmt_body(1, 1, 8000, 48), "a WAVE file of 48-bit PCM, which sonvix does not read", false},
      {"16-bit a-law", fx::fmt_body(6, 1, 8000, 16), "a WAVE file of 16-bit A-law, which sonvix does not read", false},
      {"4-bit mu-law", fx::fmt_body(7, 1, 8000, 4), "a WAVE file of 4-bit mu-law, which sonvix does not read", false},
      {"three channels", fx::fmt_body(1, 3, 8000, 16), "a WAVE file of 3 channels; sonvix reads 1 or 2, and -k keeps them all", false},
      {"no channels", fx::fmt_body(1, 0, 8000, 16), "a WAVE file of 0 channels; sonvix reads 1 or 2", false},
      {"extensible of 18 bytes", fx::fmt_body(0xFFFE, 2, 8000, 24, 18),
       "a WAVE_FORMAT_EXTENSIBLE fmt chunk of 18 bytes; expected at least 40", false},
      {"extensible GUID", fx::fmt_extensible(1, 2, 8000, 24, 24, false),
       "a WAVE file of an extensible format with a subformat GUID of its own, which sonvix does not read", false},
      {"extensible ADPCM", ext_adpcm, "a WAVE file of extensible Microsoft ADPCM, which sonvix does not read", false},
      {"extensible six channels", fx::fmt_extensible(1, 6, 8000, 16, 16), "a WAVE file of 6 channels; sonvix reads 1 or 2, and -k keeps them all", false},
  };
  for (const auto& c : cases) {
    const Bytes file = fx::wav_file({fx::fmt_chunk(c.fmt), filler(), fx::data_chunk(data)});
    for (bool verbose : {false, true}) {
      fx::Converted o = convert(file, verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{});
      EXPECT_EQ(o.run.status, 1) << c.name;
      EXPECT_EQ(o.run.err, "sonvix: in.bin: " + c.found + "\n") << c.name;
      EXPECT_EQ(o.run.out, verbose && c.invalid_tag ? "Invalid WAVE format\n" : "") << c.name;
      EXPECT_FALSE(o.made_output) << c.name;
    }
  }
  // The last fmt chunk before the data decides; one after it is never read.
  const Bytes good_last = fx::wav_file({fx::fmt_chunk(fx::fmt_body(0x55, 1, 8000, 0, 30)),
                                        fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), fx::data_chunk(data)});
  EXPECT_EQ(convert(good_last).run.status, 0);
  const Bytes bad_after = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 8)), fx::data_chunk(data),
                                        fx::fmt_chunk(fx::fmt_body(0x55, 1, 8000, 0, 30))});
  EXPECT_EQ(convert(bad_after).run.status, 0);
  // A file that ends before any data chunk is refused as the same file with
  // one is.
  const fx::Converted no_data = convert(fx::wav_file({fx::fmt_chunk(fx::fmt_body(0x55, 1, 8000, 0, 30)), filler()}));
  EXPECT_EQ(no_data.run.status, 1);
  EXPECT_EQ(no_data.run.err, "sonvix: in.bin: a WAVE file of format tag 0x0055 (MPEG layer 3), which sonvix does not read\n");
  EXPECT_FALSE(no_data.made_output);
}

// Samples stored wider than 16 bits lose bits in every output: -v says how
// many are kept, and the probe notes it; 16-bit samples narrowed by -8 on
// request are not noted.
TEST(WavFormats, NarrowingIsSaid) {
  const Bytes s24 =
      fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 24)), filler(), fx::data_chunk(wide_le(k24, 3))});
  const Bytes s16 = fx::wav_file({fx::fmt_chunk(fx::fmt_body(1, 1, 8000, 16)), filler(), fx::data_chunk(fx::pcm16le(k24_top))});
  struct Case {
    const Bytes* file;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {&s24, {"-v"}, "Precision reduced from 24 to 16 bits.\n"},
      {&s24, {"-v", "-8"}, "Precision reduced from 24 to 8 bits.\n"},
      {&s24, {"-v", "-a"}, "Precision reduced from 24 to 16 bits.\n"},
      {&s24, {}, ""},
      {&s16, {"-v", "-8"}, ""},
  };
  for (const auto& c : cases) {
    const fx::Converted o = convert(*c.file, c.args);
    EXPECT_EQ(o.run.status, 0);
    const std::size_t nl = o.run.out.find('\n');
    EXPECT_EQ(nl == std::string::npos ? "" : o.run.out.substr(nl + 1), c.line) << c.args.size();
  }
}
