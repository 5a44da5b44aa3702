// sonvix-batch's pure parts, alone: the progress line's fitting, the
// failures kept for the summary, output naming, CSV quoting, UTF-8 checking,
// names on the terminal, the check of an output found at its name, the
// -r rules of the two programs, and the shards: Slurm's array variables,
// the split by bytes and the walk's order that --summarize rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch/console.h"
#include "batch/existing.h"
#include "batch/merge.h"
#include "batch/fixity.h"
#include "batch/report.h"
#include "batch/shard.h"
#include "batch/summary.h"
#include "batch/walk.h"
#include "cli/switches.h"

namespace {

using namespace batch;

TEST(BatchUnits, ProgressLineFitsItsWidth) {
  ProgressState p;
  p.done = 5;
  p.total = 10;
  p.elapsed = 1;
  const std::string head = progress_line(p, 200);
  const std::size_t fixed = head.size();
  struct Case {
    std::string current;
    unsigned width;
    std::string tail;  // what follows the fixed part
  } cases[] = {
      {"a/b.au", 200, "a/b.au"},
      // Cut from the front, the end kept, "..." where the cut is.
      {"archive/disk1/long-name.au", static_cast<unsigned>(fixed + 1 + 10), "...name.au"},
      // A character outside ASCII takes two columns and is never split.
      {"caf\xc3\xa9.au", static_cast<unsigned>(fixed + 1 + 8), "caf\xc3\xa9.au"},
      {"caf\xc3\xa9.au", static_cast<unsigned>(fixed + 1 + 7), "....au"},
      {"x\xe6\x97\xa5\xe6\x9c\xac.au", static_cast<unsigned>(fixed + 1 + 8), "x\xe6\x97\xa5\xe6\x9c\xac.au"},
      {"xx\xe6\x97\xa5\xe6\x9c\xac.au", static_cast<unsigned>(fixed + 1 + 8), "...\xe6\x9c\xac.au"},
      {"xx\xe6\x97\xa5\xe6\x9c\xac.au", static_cast<unsigned>(fixed + 1 + 7), "....au"},
      // Control characters are escaped before the fitting.
      {"new\nline", 200, "new\\nline"},
      // No room: the fixed part itself is cut, and nothing follows.
      {"x.au", 10, ""},
  };
  for (const Case& c : cases) {
    p.current = c.current;
    const std::string line = progress_line(p, c.width);
    EXPECT_LE(columns(line), c.width - 1) << c.current;
    if (c.width > fixed + 1) {
      EXPECT_EQ(line.substr(0, fixed), head) << c.current;
      EXPECT_EQ(line.substr(fixed), c.tail) << c.current << " in " << c.width;
    } else {
      EXPECT_EQ(line, head.substr(0, c.width - 1));
    }
  }
}

TEST(BatchUnits, FailuresKeepTheFirstInWalkOrder) {
  Failures f(3);
  for (const std::uint32_t i : {7u, 2u, 9u, 1u, 5u, 3u}) f.add(i, std::to_string(i));
  EXPECT_EQ(f.total(), 6u);
  EXPECT_EQ(f.lines(), (std::vector<std::string>{"1", "2", "3"}));
  Failures none(0);
  none.add(1, "x");
  EXPECT_EQ(none.total(), 1u);
  EXPECT_TRUE(none.lines().empty());

  FirstNames a, b;
  for (const std::uint32_t i : {4u, 8u}) a.add(i, "a" + std::to_string(i), 3);
  for (const std::uint32_t i : {1u, 9u, 6u}) b.add(i, "b" + std::to_string(i), 3);
  a.merge(b, 3);
  EXPECT_EQ(a.count, 5u);
  ASSERT_EQ(a.first.size(), 3u);
  EXPECT_EQ(a.first[0].second, "b1");
  EXPECT_EQ(a.first[1].second, "a4");
  EXPECT_EQ(a.first[2].second, "b6");
}

TEST(BatchUnits, OutputNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.au", "a.wav"},          {"disk/a.b.aiff", "disk/a.b.wav"}, {"noext", "noext.wav"},
      {".hidden", ".hidden.wav"}, {"dir.x/file", "dir.x/file.wav"},  {"a.WAV", "a.wav"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(output_name(in), out) << in;
  // --keep-extension: sources that share a name keep apart.
  const std::pair<const char*, const char*> kept[] = {
      {"a.au", "a.au.wav"}, {"disk/a.b.aiff", "disk/a.b.aiff.wav"}, {"noext", "noext.wav"}, {"a.wav", "a.wav.wav"}};
  for (const auto& [in, out] : kept) EXPECT_EQ(output_name(in, true), out) << in;
}

// The data chunk is found by its chunk walk, wherever other chunks put it,
// also in RF64 where ds64 holds its size.
TEST(BatchUnits, DataChunkFoundByWalkingTheChunks) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const auto chunk = [&](const std::string& id, const std::string& body) {
    return id + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
  };
  const std::string fmt = chunk("fmt ", std::string(16, 'f'));
  const auto riff = [&](const std::string& form, const std::string& chunks) {
    return form + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
  };
  std::string ds64 = "ds64" + le32(28) + le32(0) + le32(0) + le32(6) + le32(0) + std::string(12, '\0');
  struct Case {
    const char* what;
    std::string file;
    std::optional<ByteRange> want;
  } cases[] = {
      {"plain", riff("RIFF", fmt + chunk("data", "abcd")), ByteRange{44, 4}},
      {"LIST and an odd chunk first", riff("RIFF", fmt + chunk("LIST", "INFOx") + chunk("bext", "123") + chunk("data", "ab")),
       ByteRange{70, 2}},
      {"cut short", riff("RIFF", fmt + "data" + le32(100) + "abc"), ByteRange{44, 3}},
      {"RF64", riff("RF64", ds64 + fmt + "data" + le32(UINT32_MAX) + "abcdef"), ByteRange{80, 6}},
      {"no data chunk", riff("RIFF", fmt), std::nullopt},
      {"a chunk past the end", riff("RIFF", "LIST" + le32(UINT32_MAX) + fmt + chunk("data", "ab")), std::nullopt},
      {"not WAVE", "FORM" + le32(4) + "AIFF", std::nullopt},
  };
  for (const Case& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(c.file.data(), 1, c.file.size(), f);
    std::fflush(f);
    const auto got = find_data_chunk(fileno(f), c.file.size());
    std::fclose(f);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->at, c.want->at) << c.what;
      EXPECT_EQ(got->size, c.want->size) << c.what;
    }
  }
}

// A manifest that an earlier run left may be replaced; anything else not.
TEST(BatchUnits, ManifestLines) {
  const std::string digest(64, 'a');
  EXPECT_EQ(manifest_line(digest, "d/x.wav"), digest + "  d/x.wav\n");
  EXPECT_EQ(manifest_line(digest, "a\\b\nc\rd"), "\\" + digest + "  a\\\\b\\nc\\rd\n");
  EXPECT_TRUE(is_manifest_line(digest + "  x"));
  EXPECT_TRUE(is_manifest_line("\\" + digest + "  x\\n"));
  EXPECT_FALSE(is_manifest_line(digest + " x"));
  EXPECT_FALSE(is_manifest_line(std::string(64, 'A') + "  x"));
  EXPECT_FALSE(is_manifest_line("{\"record\":\"run\"}"));
}

TEST(BatchUnits, CsvQuotingAndUtf8) {
  const std::pair<const char*, const char*> csv[] = {
      {"plain", "plain"},  {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"", ""},
  };
  for (const auto& [in, out] : csv) EXPECT_EQ(csv_field(in), out) << in;

  const std::pair<std::string, bool> utf8[] = {
      {"ascii", true},          {"caf\xc3\xa9", true},       {"caf\xe9", false},
      {"\xc0\xaf", false},      {"\xe0\x80\xaf", false},     {"\xed\xa0\x80", false},  // overlong, surrogate
      {"\xf4\x8f\xbf\xbf", true}, {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false},      // cut short
  };
  for (const auto& [in, ok] : utf8) EXPECT_EQ(valid_utf8(in), ok) << in;
}

TEST(BatchUnits, NamesOnTheTerminal) {
  EXPECT_EQ(display_name("a\x1b[31mb\n\t\r\x7f"), "a\\x1b[31mb\\n\\t\\r\\x7f");
  EXPECT_EQ(display_name("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");
}

// The report's two forms print the one rounding of seconds.
TEST(BatchUnits, SecondsRoundAlikeInBothForms) {
  EXPECT_DOUBLE_EQ(report_seconds(0.0425), 0.043);
  EXPECT_DOUBLE_EQ(report_seconds(0.0424999), 0.042);
  Record r;
  r.probed = true;
  r.outcome = Outcome::RECOGNISED;
  r.info.kind = SONVIX_RECOGNISED;
  r.info.rate = 8000;
  r.info.frames = 340;  // 0.0425 s
  std::snprintf(r.info.format, sizeof r.info.format, "au");
  const std::string csv = csv_record(r, "x.au");
  EXPECT_NE(csv.find(",0.043,"), std::string::npos) << csv;
  EXPECT_NE(json_record(r, "x.au").find("\"seconds\":0.043,"), std::string::npos);
  EXPECT_EQ(csv_header().rfind("input,output,outcome,", 0), 0u);
}

TEST(BatchUnits, AdpcmFactFramesCountWhatTheDecoderMakes) {
  // Found by converting files of these lengths: a mono short block holds an
  // even number of frames, the two of its header at least.
  struct Case {
    std::uint64_t frames;
    std::uint16_t channels;
    std::uint64_t fact;
  } cases[] = {{300, 1, 300}, {499, 1, 498}, {500, 1, 500}, {501, 1, 502}, {503, 1, 502}, {1001, 1, 1002},
               {499, 2, 499}, {501, 2, 502}, {503, 2, 503}, {1000, 2, 1000}};
  for (const Case& c : cases) EXPECT_EQ(adpcm_fact_frames(c.frames, c.channels, 500), c.fact) << c.frames;
}

TEST(BatchUnits, AnOutputFoundIsThisRunsOnlyWhenItsFormAndLengthAre) {
  sonvix_info want{};
  want.frames = 1000;
  want.output = {1, 2, 16, 4, 0, 22050, 4000};
  WaveFacts same;
  same.format_tag = 1;
  same.channels = 2;
  same.bits = 16;
  same.block_align = 4;
  same.rate = 22050;
  same.data_bytes = 4000;
  EXPECT_EQ(compare_output(same, want), "");
  const auto with = [&](auto change) {
    WaveFacts w = same;
    change(w);
    return compare_output(w, want);
  };
  EXPECT_EQ(with([](WaveFacts& w) { w.channels = 1; }),
            "an output with other switches stands at the name: 1 channel, this run writes 2");
  EXPECT_EQ(with([](WaveFacts& w) { w.bits = 8; }),
            "an output with other switches stands at the name: 8 bits, this run writes 16");
  EXPECT_EQ(with([](WaveFacts& w) { w.format_tag = 2; }),
            "an output with other switches stands at the name: ADPCM, this run writes PCM");
  EXPECT_EQ(with([](WaveFacts& w) { w.rate = 8000; }),
            "an output with other switches stands at the name: rate 8000, this run writes 22050");
  EXPECT_EQ(with([](WaveFacts& w) { w.data_bytes = 3996; }),
            "an incomplete output stands at the name: 3996 data bytes, this run writes 4000");
  EXPECT_EQ(with([](WaveFacts& w) { w.problem = "it has no data chunk"; }),
            "an output that is not a complete WAVE file stands at the name: it has no data chunk");
  // More than a WAVE file holds: what the 4 GiB stop left is never done.
  sonvix_info huge = want;
  huge.output.data_bytes = 5000000000ull;
  same.data_bytes = 4294967256ull;
  EXPECT_EQ(compare_output(same, huge).rfind("an output stopped early stands at the name: ", 0), 0u);
}

TEST(BatchUnits, RateRulesOfTheTwoPrograms) {
  using namespace sonvix_switches;
  const std::pair<const char*, int> whole[] = {{"0", 0}, {"65535", 65535}, {"8000", 8000},
                                               {"65536", -1}, {"-1", -1}, {" 8000", -1}, {"8k", -1}, {"", -1}};
  for (const auto& [text, want] : whole) {
    sonvix_options o{};
    const Taken t = take('r', text, RateRule::whole, o);
    EXPECT_EQ(t, want < 0 ? Taken::bad_rate : Taken::taken) << text;
    if (want >= 0) {
      EXPECT_EQ(o.rate, want) << text;
    }
  }
  const std::pair<const char*, int> modulo[] = {{"65536", 0}, {" -1", 65535}, {"8k", 8}, {"x", 0}, {"70000", 4464}};
  for (const auto& [text, want] : modulo) {
    sonvix_options o{};
    EXPECT_EQ(take('R', text, RateRule::modulo, o), Taken::taken);
    EXPECT_EQ(o.rate, want) << text;
  }
  sonvix_options o{};
  for (const char c : std::string("sS8mMaA")) EXPECT_EQ(take(c, nullptr, RateRule::whole, o), Taken::taken) << c;
  EXPECT_EQ(take('u', nullptr, RateRule::whole, o), Taken::taken);
  EXPECT_EQ(o.raw_encoding, SONVIX_ENC_ULAW);
  EXPECT_EQ(take('v', nullptr, RateRule::whole, o), Taken::other);
}

// K is the task's place from the array's first ID; an array with a step or
// a list of IDs would leave shards without a task, and is refused.
TEST(BatchUnits, SlurmArrayVariablesGiveTheShard) {
  struct Case {
    std::map<std::string, std::string> env;
    std::uint64_t k, n;
    const char* error;  // a part of it; nullptr for none
  } cases[] = {
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "3"}}, 2, 4, nullptr},
      {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, 0, 1, nullptr},
      {{{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, 2, 4, nullptr},
      {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"}}, 3, 4, nullptr},
      {{}, 0, 0, "SLURM_ARRAY_TASK_ID is not set"},
      {{{"SLURM_ARRAY_TASK_ID", "1"}}, 0, 0, "neither SLURM_ARRAY_TASK_COUNT nor SLURM_ARRAY_TASK_MAX"},
      {{{"SLURM_ARRAY_TASK_ID", "x1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0, "'x1', not a number"},
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4 "}}, 0, 0, "not a number"},
      {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "6"}, {"SLURM_ARRAY_TASK_STEP", "2"}}, 0, 0, "do not take every ID from 0 to 6"},
      {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 0, "outside its array"},
      {{{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "2"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, 0, 0,
       "outside its array"},
  };
  for (const Case& c : cases) {
    std::uint64_t k = 99, n = 99;
    const std::string error = slurm_shard(
        [&](const char* name) { return c.env.count(name) ? c.env.at(name).c_str() : nullptr; }, k, n);
    if (!c.error) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(k, c.k);
      EXPECT_EQ(n, c.n);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Largest first, each to the lightest shard; files of one size in the order
// of their hashes; more shards than files leave the last ones empty.
TEST(BatchUnits, SplitByBytes) {
  struct Case {
    std::vector<std::uint64_t> sizes, hashes;
    std::uint64_t n;
    std::vector<std::uint64_t> shards;
  } cases[] = {
      {{10, 7, 5, 3, 3}, {1, 2, 3, 5, 4}, 2, {0, 1, 1, 1, 0}},
      {{5, 5, 5}, {9, 3, 6}, 2, {0, 0, 1}},
      {{0, 0, 0, 0}, {1, 2, 3, 4}, 2, {0, 1, 0, 1}},  // empty files spread by count
      {{4, 4}, {1, 2}, 1000000000000ull, {0, 1}},
      {{}, {}, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(assign_by_bytes(c.sizes, c.hashes, c.n), c.shards);

  // Sizes over three orders of magnitude: the heaviest shard stays close
  // to the mean.
  std::vector<std::uint64_t> sizes, hashes;
  std::uint64_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    sizes.push_back(1000 + (x >> 33) % 1000000);
    hashes.push_back(x);
  }
  const auto shard = assign_by_bytes(sizes, hashes, 8);
  std::vector<std::uint64_t> load(8);
  for (std::size_t i = 0; i < sizes.size(); ++i) load[shard[i]] += sizes[i];
  const double mean = static_cast<double>(std::accumulate(load.begin(), load.end(), std::uint64_t{0})) / 8;
  EXPECT_LE(static_cast<double>(*std::max_element(load.begin(), load.end())), 1.01 * mean);
}

// Folders are walked one level at a time, so "a/x" comes before "a b/x";
// a folder the walk could not read comes where its files would; SOURCEs in
// their order; names from --files-from after them.
TEST(BatchUnits, WalkOrderOfReportedInputs) {
  const std::vector<std::string> sources = {"z", "arch/", "one.au"};
  const std::vector<std::string> in_order = {"z/a/x.au", "z/a/y/b.au", "z/a b/x.au", "z/a-b", "z/b",
                                             "arch/a.au", "arch/sub", "arch/sub/c.au", "one.au", "list/a b",
                                             "list/a/b"};
  for (std::size_t i = 0; i + 1 < in_order.size(); ++i) {
    EXPECT_LT(walk_key(sources, in_order[i]), walk_key(sources, in_order[i + 1]))
        << in_order[i] << " before " << in_order[i + 1];
  }
}

}  // namespace
