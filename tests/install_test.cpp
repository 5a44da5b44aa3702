// What a user gets besides the program: version, manual page, completion,
// installed tree and package.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "fixtures/harness.h"

namespace {
std::string project_version() {
  std::ifstream f(SONVIX_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream s;
  s << f.rdbuf();
  std::smatch m;
  std::string text = s.str();
  if (!std::regex_search(text, m, std::regex(R"(project\(sonvix VERSION ([0-9.]+))"))) return "?";
  return m[1];
}

std::string last_line(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}
}  // namespace

TEST(Version, UsageTextEndsWithTheProjectVersion) {
  fx::TempDir d;
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"--version"}}) {
    auto r = fx::run_sonvix(args, d.path());
    // Help and version requests stay usage errors, as scripts may expect.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err), "sonvix " + project_version());
  }
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (!fx::have_tool("groff")) GTEST_SKIP() << "groff not installed";
  fx::TempDir d;
  auto r = fx::run_shell("groff -man -Tutf8 -ww '" SONVIX_BUILD_DIR "/sonvix.1'", d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "INPUT FORMATS", "OUTPUT",
                              "EXIT STATUS", "EXAMPLES"}) {
    // groff emboldens headings by overstriking; strip that before looking.
    std::string plain = std::regex_replace(r.out, std::regex(".\b"), "");
    EXPECT_NE(plain.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
  }
  EXPECT_NE(r.out.find(project_version()), std::string::npos);
}

TEST(Completion, LoadsAndOffersTheSwitches) {
  if (!fx::have_tool("bash")) GTEST_SKIP() << "bash not installed";
  fx::TempDir d;
  const std::string file = SONVIX_SOURCE_DIR "/completions/sonvix.bash";
  EXPECT_EQ(fx::run_shell("bash -n '" + file + "'", d.path()).status, 0);
  d.write("take.au", {1});
  auto r = fx::run_shell("bash -c 'source \"" + file +
                             "\"; complete -p sonvix; "
                             "COMP_WORDS=(sonvix -); COMP_CWORD=1; _sonvix; echo \"${COMPREPLY[*]}\"; "
                             "COMP_WORDS=(sonvix ta); COMP_CWORD=1; _sonvix; echo \"${COMPREPLY[*]}\"'",
                         d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "complete -F _sonvix sonvix\n-r -s -u -v -8 -m -a -R -S -U -V -M -A\ntake.au\n");
}

TEST(Install, TreeHoldsTheThreeFilesAndTheProgramWorks) {
  fx::TempDir d;
  auto r = fx::run_shell("cmake --install '" SONVIX_BUILD_DIR "' --prefix prefix >/dev/null", d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"bin/sonvix", "share/man/man1/sonvix.1", "share/bash-completion/completions/sonvix"}) {
    EXPECT_TRUE(fx::file_exists(d.file("prefix/") + f)) << f;
  }
  fx::Bytes in = fx::noise(300);
  d.write("in.raw", in);
  r = fx::run_shell("prefix/bin/sonvix in.raw out.wav -r 8000", d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fx::read_file(d.file("out.wav")), fx::pcm_output(1, 8000, 8, in));
}

TEST(Install, DebianPackageHoldsTheSameFiles) {
  if (!fx::have_tool("cpack") || !fx::have_tool("dpkg-deb")) GTEST_SKIP() << "cpack or dpkg-deb missing";
  fx::TempDir d;
  auto r = fx::run_shell("cpack -G DEB --config '" SONVIX_BUILD_DIR "/CPackConfig.cmake' -B pkg >/dev/null && "
                         "dpkg-deb -c pkg/*.deb",
                         d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"./usr/bin/sonvix", "./usr/share/man/man1/sonvix.1",
                        "./usr/share/bash-completion/completions/sonvix"}) {
    EXPECT_NE(r.out.find(f), std::string::npos) << f;
  }
}
