// What a user gets besides the program: version, manual page, completion,
// installed tree and package, and the library a C program builds against.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixtures/au.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"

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
            "complete -F _sonvix sonvix\n-r -s -u -v -8 -m -a -k -p -R -S -U -V -M -A -K -P\ntake.au\n");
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
                        "./usr/share/bash-completion/completions/sonvix", "./usr/include/sonvix/sonvix.h",
                        "/pkgconfig/sonvix.pc", "/cmake/sonvix/sonvixConfig.cmake"}) {
    EXPECT_NE(r.out.find(f), std::string::npos) << f;
  }
}

namespace {
// A C program that converts its first argument to its second through the
// installed library and sums up the result; its texts go where the
// program's do.
const char* const consumer_c = R"(#include <stdio.h>
#include <sonvix/sonvix.h>

int main(int argc, char** argv) {
  sonvix_options options;
  sonvix_result result;
  const sonvix_sink out = {sonvix_write_file, stdout};
  const sonvix_sink err = {sonvix_write_file, stderr};
  int status;
  if (argc != 3) return 2;
  sonvix_options_init(&options);
  options.verbose = 1;
  status = sonvix_convert(argv[1], argv[2], &options, out, err, &result);
  printf("%s: %s, %u Hz, %u channels, %llu data bytes, sonvix %s\n", sonvix_status_text(status),
         result.info.format, (unsigned)result.info.rate, (unsigned)result.info.channels,
         (unsigned long long)result.data_bytes, sonvix_version());
  return status;
}
)";

const char* const consumer_cmake = R"(cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES C)
find_package(sonvix 0.3 REQUIRED)
add_executable(consumer consumer.c)
set_target_properties(consumer PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(consumer PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(consumer PRIVATE sonvix::sonvix)
)";

// The example of the README's "Using the library": its indented lines from
// the first #include to the closing brace of main.
std::string readme_example() {
  std::ifstream f(SONVIX_SOURCE_DIR "/README.md");
  std::string line, code;
  bool in_section = false;
  while (std::getline(f, line)) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Using the library";
    if (!in_section || (code.empty() && line.rfind("    #include", 0) != 0)) continue;
    code += (line.size() > 4 ? line.substr(4) : "") + "\n";
    if (line == "    }") break;
  }
  return code;
}

// A 16-bit stereo AU file with an annotation.
fx::AuFile stereo_au() {
  fx::AuFile au;
  au.encoding = 3;
  au.rate = 22050;
  au.channels = 2;
  au.annotation = {'h', 'i', 0, 0};
  au.samples = fx::noise(4000);
  return au;
}

// The build tree installed into `d`/prefix. Returns the library folder, or
// "" with the reason in `skip` when a C program cannot be built against it
// here.
std::string install_tree(const fx::TempDir& d, std::string& skip) {
#ifdef SONVIX_SANITIZED
  skip = "the library is built with sanitizers, which a plain C program cannot link";
  return "";
#endif
  for (const char* tool : {"cmake", "cc", "pkg-config"}) {
    if (!fx::have_tool(tool)) {
      skip = std::string(tool) + " not installed";
      return "";
    }
  }
  auto r = fx::run_shell("cmake --install '" SONVIX_BUILD_DIR "' --prefix prefix >/dev/null", d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return d.file("prefix/" SONVIX_INSTALL_LIBDIR);
}

// The words before a command that finds the installed sonvix.pc and, for a
// shared library, lets the loader find it too.
std::string with_installed(const std::string& libdir) {
  return "PKG_CONFIG_PATH='" + libdir + "/pkgconfig' LD_LIBRARY_PATH='" + libdir + "' && " +
         "export PKG_CONFIG_PATH LD_LIBRARY_PATH && ";
}
}  // namespace

TEST(Install, CProgramBuildsAgainstTheTreeThroughCMakeAndPkgConfig) {
  fx::TempDir d;
  std::string skip;
  const std::string libdir = install_tree(d, skip);
  if (libdir.empty()) GTEST_SKIP() << skip;
  for (const std::string& f : {d.file("prefix/include/sonvix/sonvix.h"), libdir + "/pkgconfig/sonvix.pc",
                               libdir + "/cmake/sonvix/sonvixConfig.cmake"}) {
    EXPECT_TRUE(fx::file_exists(f)) << f;
  }
  const bool shared = fx::file_exists(libdir + "/libsonvix.so");
  EXPECT_TRUE(shared || fx::file_exists(libdir + "/libsonvix.a"));
  if (shared && fx::have_tool("nm")) {
    // Only the C API leaves the shared library.
    auto r = fx::run_shell("nm -D --defined-only '" + libdir + "/libsonvix.so' | awk '{print $3}' | grep -v '^sonvix_'",
                           d.path());
    EXPECT_EQ(r.out, "");
  }

  const fx::AuFile au = stereo_au();
  d.write("in.au", fx::au_file(au));
  const fx::Converted expected = fx::convert(fx::au_file(au), {"-v"});
  ASSERT_EQ(expected.run.status, 0);
  ASSERT_EQ(expected.output, fx::pcm_output(2, 22050, 16, fx::swap_pairs(au.samples)));
  const std::string summary = expected.run.out + "converted: au, 22050 Hz, 2 channels, 4000 data bytes, sonvix " +
                              project_version() + "\n";
  d.write("consumer.c", fx::Bytes(consumer_c, consumer_c + std::strlen(consumer_c)));
  d.write("CMakeLists.txt", fx::Bytes(consumer_cmake, consumer_cmake + std::strlen(consumer_cmake)));
  struct Way {
    const char* name;
    const char* build;
    const char* program;
  } ways[] = {
      {"cmake", "cmake -S . -B build -DCMAKE_PREFIX_PATH=\"$PWD/prefix\" >/dev/null && cmake --build build >/dev/null",
       "build/consumer"},
      {"pkg-config",
       "cc -std=c99 -Wall -Wextra -Wpedantic -Werror consumer.c -o consumer-pc $(pkg-config --cflags --libs sonvix)",
       "./consumer-pc"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    auto r = fx::run_shell(with_installed(libdir) + w.build, d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = std::string("out-") + w.name + ".wav";
    r = fx::run_shell(with_installed(libdir) + w.program + " in.au " + out, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, summary);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fx::read_file(d.file(out)), expected.output);
  }
}

TEST(Install, ReadmeExampleBuildsAndConverts) {
  fx::TempDir d;
  std::string skip;
  const std::string libdir = install_tree(d, skip);
  if (libdir.empty()) GTEST_SKIP() << skip;
  const std::string example = readme_example();
  ASSERT_NE(example.find("sonvix_convert"), std::string::npos) << "no example in the README";
  d.write("app.c", fx::Bytes(example.begin(), example.end()));
  const fx::AuFile au = stereo_au();
  d.write("in.au", fx::au_file(au));
  // Built as the README says, with the warnings of our own code.
  auto r = fx::run_shell(with_installed(libdir) +
                             "cc -std=c99 -Wall -Wextra -Wpedantic -Werror app.c -o app "
                             "$(pkg-config --cflags --libs sonvix) && ./app in.au out.wav",
                         d.path());
  const fx::Converted adpcm = fx::convert(fx::au_file(au), {"-a"});
  ASSERT_EQ(adpcm.run.status, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "converted: " + std::to_string(fx::wav_parts(adpcm.output).data.size()) + " data bytes\n");
  EXPECT_EQ(fx::read_file(d.file("out.wav")), adpcm.output);
}
