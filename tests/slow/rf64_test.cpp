// -k on an input of 4.5 GB makes an RF64 file whose length ffmpeg and
// sndfile-info read right and whose last frames are the input's. Slow (it
// writes 9 GB), so not part of the default test run; .ci/run runs it:
//   build/tests/sonvix_rf64_tests
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/harness.h"

namespace {

constexpr std::uint64_t kDataBytes = 4'500'000'000;  // 750 million frames of 24-bit stereo
constexpr std::uint64_t kFrames = kDataBytes / 6;
constexpr std::size_t kHeader = 24;

std::string sh(const std::string& cmd, const fx::TempDir& d) {
  auto r = fx::run_shell(cmd, d.path());
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// A byte of the samples at `at`: a pattern that does not repeat in step
// with the frames, so the last frames could not match by chance.
std::uint8_t pattern(std::uint64_t at) { return static_cast<std::uint8_t>((at * 2654435761u) >> 13); }

std::vector<std::uint8_t> read_tail(const std::string& path, std::uint64_t from_end, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  const int fd = open(path.c_str(), O_RDONLY);
  const off_t size = lseek(fd, 0, SEEK_END);
  EXPECT_EQ(pread(fd, b.data(), n, size - static_cast<off_t>(from_end)), static_cast<ssize_t>(n));
  close(fd);
  return b;
}

}  // namespace

TEST(Rf64, AnInputPast4GiBMakesAnRf64FilePeersRead) {
  fx::TempDir d;
  // An AU file of 24-bit big-endian stereo at 48 kHz with its size unknown,
  // so the sound runs to the end of the file.
  {
    ASSERT_EQ(mkdir(d.file("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(d.file("out").c_str(), 0755), 0);
    const int fd = open(d.file("src/in.au").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::uint8_t header[kHeader] = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0, 0, 0, 4, 0, 0, 0xBB, 0x80, 0, 0, 0, 2};
    ASSERT_EQ(write(fd, header, kHeader), static_cast<ssize_t>(kHeader));
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t at = 0; at < kDataBytes; at += chunk.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), kDataBytes - at));
      for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern(at + i);
      ASSERT_EQ(write(fd, chunk.data(), n), static_cast<ssize_t>(n));
    }
    close(fd);
  }
  const auto run = fx::run_shell("\"$SONVIX\" src/in.au out/in.wav -k", d.path());
  ASSERT_EQ(run.status, 0) << run.err;
#ifdef SONVIX_BATCH_BIN
  // sonvix-batch takes the RF64 file for the complete output it would write.
  const auto again = fx::run_shell(std::string("'") + SONVIX_BATCH_BIN + "' -k -q src -o out --report -", d.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"outcome\":\"exists\""), std::string::npos) << again.out;
#endif
  // The input goes as soon as it has been read, to halve the disk it takes.
  unlink(d.file("src/in.au").c_str());

  // The last 1000 frames: the input's bytes of each sample reversed.
  const std::size_t n = 6000;
  const auto tail = read_tail(d.file("out/in.wav"), n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t at = kDataBytes - n + i;
    const std::uint64_t sample = at / 3 * 3;
    ASSERT_EQ(tail[i], pattern(sample + 2 - at % 3)) << "byte " << i << " of the last frames";
  }

  if (fx::have_tool("ffprobe")) {
    const std::string probe = sh("ffprobe -v error -show_entries stream=duration_ts,channels,sample_rate,bits_per_sample "
                                 "-of default=nw=1 out/in.wav", d);
    EXPECT_NE(probe.find("duration_ts=" + std::to_string(kFrames)), std::string::npos) << probe;
    EXPECT_NE(probe.find("bits_per_sample=24"), std::string::npos) << probe;
  } else {
    std::cout << "ffprobe not installed: its reading not checked\n";
  }
  if (fx::have_tool("sndfile-info")) {
    const std::string info = sh("sndfile-info out/in.wav", d);
    EXPECT_NE(info.find("Frames      : " + std::to_string(kFrames)), std::string::npos) << info;
  } else {
    std::cout << "sndfile-info not installed: its reading not checked\n";
  }
}
