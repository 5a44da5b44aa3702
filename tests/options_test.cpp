// The -r value and the switch scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

using namespace sonvix;

TEST(ParseRate, FollowsAtoiModulo65536) {
  struct Case {
    const char* text;
    std::uint16_t rate;
  } cases[] = {
      {"8000", 8000},   {"70000", 4464},    {"65536", 0},  {"65535", 65535},
      {"-1", 65535},    {"+22050", 22050},  {" \t8000", 8000}, {"8000Hz", 8000},
      {"x", 0},         {"", 0},            {"0", 0},      {"-", 0},
      {"99999999999", static_cast<std::uint16_t>(99999999999ULL % 65536)},
      {"\n8000", 0},  // only blanks and tabs lead
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.rate) << '"' << c.text << '"';
}

namespace {
struct Scan {
  CommandLine cl;
  std::vector<std::string> rest;
};

Scan scan(std::vector<std::string> args) {
  args.insert(args.begin(), "sonvix");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Scan s;
  // getopt's own diagnostics are not what this test looks at.
  testing::internal::CaptureStderr();
  scan_options(static_cast<int>(args.size()), argv.data(), s.cl);
  testing::internal::GetCapturedStderr();
  for (int i = optind; i < static_cast<int>(args.size()); ++i) s.rest.push_back(argv[static_cast<std::size_t>(i)]);
  return s;
}
}  // namespace

TEST(ScanOptions, EveryLetterAndItsUpperCase) {
  for (const char* group : {"-sv8ma", "-Sv8MA"}) {
    Scan s = scan({group, "-r8000", "in", "out"});
    EXPECT_EQ(s.cl.options.raw_encoding, SONVIX_ENC_SIGNED) << group;
    EXPECT_EQ(s.cl.options.verbose, 1);
    EXPECT_EQ(s.cl.options.rate, 8000);
    EXPECT_EQ(s.cl.options.force_8bit, 1);
    EXPECT_EQ(s.cl.options.force_mono, 1);
    EXPECT_EQ(s.cl.options.adpcm_out, 1);
    EXPECT_EQ(s.cl.usage_error, false);
    EXPECT_EQ(s.rest, (std::vector<std::string>{"in", "out"}));
  }
  EXPECT_EQ(scan({"-R", "9000"}).cl.options.rate, 9000);
  EXPECT_EQ(scan({"-U"}).cl.options.raw_encoding, SONVIX_ENC_ULAW);
  EXPECT_EQ(scan({"-V"}).cl.options.verbose, 1);
}

TEST(ScanOptions, LaterOfSignedAndMuLawWins) {
  EXPECT_EQ(scan({"-s", "-u"}).cl.options.raw_encoding, SONVIX_ENC_ULAW);
  EXPECT_EQ(scan({"-u", "-s"}).cl.options.raw_encoding, SONVIX_ENC_SIGNED);
}

TEST(ScanOptions, NamesMayStandAnywhere) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"in.au", "out.wav", "-v", "-r", "8000"},
           {"-v", "-r", "8000", "in.au", "out.wav"},
           {"in.au", "-v", "out.wav", "-r8000"},
       }) {
    Scan s = scan(args);
    EXPECT_EQ(s.rest, (std::vector<std::string>{"in.au", "out.wav"}));
    EXPECT_EQ(s.cl.options.rate, 8000);
    EXPECT_EQ(s.cl.options.verbose, 1);
  }
}

TEST(ScanOptions, RateTakesTheNextArgumentWhateverItLooksLike) {
  Scan s = scan({"-r", "in.au", "out.wav"});
  EXPECT_EQ(s.cl.options.rate, 0);
  EXPECT_EQ(s.rest, (std::vector<std::string>{"out.wav"}));
}

TEST(ScanOptions, DoubleDashEndsTheOptions) {
  Scan s = scan({"--", "-v", "out.wav"});
  EXPECT_EQ(s.cl.options.verbose, 0);
  EXPECT_EQ(s.rest, (std::vector<std::string>{"-v", "out.wav"}));
}

TEST(ScanOptions, UnknownLetterOrMissingValueIsAUsageError) {
  EXPECT_EQ(scan({"-x", "in", "out"}).cl.usage_error, true);
  EXPECT_EQ(scan({"in", "out", "-r"}).cl.usage_error, true);
  // The scan goes on past the bad letter.
  Scan s = scan({"-x", "-v", "in", "out"});
  EXPECT_EQ(s.cl.usage_error, true);
  EXPECT_EQ(s.cl.options.verbose, 1);
}
