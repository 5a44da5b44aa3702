// The probe chain and the byte readers the readers share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/foreign.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/wav.h"
#include "common/byte_reader.h"
#include "formats/sound_info.h"

using namespace sonvix;
using fx::Bytes;

namespace {
std::vector<long> seen_at;  // where each fake reader found the input

ReadResult wanders_and_declines(SoundInfo& info) {
  seen_at.push_back(std::ftell(info.input));
  std::fseek(info.input, 100, SEEK_SET);
  info.rate = 1234;  // left behind for those after it
  info.type_name = "half";
  return Read::declined;
}
ReadResult reads_and_declines(SoundInfo& info) {
  seen_at.push_back(std::ftell(info.input));
  char b[7];
  if (std::fread(b, 1, sizeof b, info.input) != sizeof b) return Read::declined;
  info.encoding = ENC_SIGNED;
  return Read::declined;
}
ReadResult recognises(SoundInfo& info) {
  seen_at.push_back(std::ftell(info.input));
  info.type_name = "fake";
  return Read::recognised;
}
ReadResult ends_the_run(SoundInfo& info) {
  seen_at.push_back(std::ftell(info.input));
  return ReadResult::fatal(1, "stop\n");
}

struct Input {
  Bytes data = fx::noise(300);
  std::FILE* f = fmemopen(data.data(), data.size(), "rb");
  ~Input() { std::fclose(f); }
};
}  // namespace

TEST(ProbeChain, EveryReaderStartsAtOffsetZeroAndNothingIsReset) {
  Input in;
  SoundInfo info;
  info.input = in.f;
  seen_at.clear();
  const Reader chain[] = {wanders_and_declines, reads_and_declines, recognises, wanders_and_declines};
  EXPECT_EQ(probe_chain(info, chain).kind, Read::recognised);
  EXPECT_EQ(seen_at, (std::vector<long>{0, 0, 0}));
  EXPECT_STREQ(info.type_name, "fake");
  EXPECT_EQ(info.rate, 1234);
  EXPECT_EQ(info.encoding, ENC_SIGNED);
}

TEST(ProbeChain, RawDataWhenAllDeclineStartsAtZero) {
  Input in;
  SoundInfo info;
  info.input = in.f;
  seen_at.clear();
  const Reader chain[] = {reads_and_declines, wanders_and_declines};
  EXPECT_EQ(probe_chain(info, chain).kind, Read::declined);
  EXPECT_EQ(std::ftell(in.f), 0);
  // A declining reader's fields stay, the type name included.
  EXPECT_STREQ(info.type_name, "half");
}

TEST(ProbeChain, AReaderCanEndTheRun) {
  Input in;
  SoundInfo info;
  info.input = in.f;
  seen_at.clear();
  const Reader chain[] = {ends_the_run, recognises};
  const ReadResult r = probe_chain(info, chain);
  EXPECT_EQ(r.kind, Read::fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(seen_at.size(), 1u);
}

TEST(ByteOrder, SwapAndReadLong) {
  EXPECT_EQ(swap_long(0x11223344u), 0x44332211u);
  Bytes snd = {0x2E, 0x73, 0x6E, 0x64, 0xAA, 0xBB};
  std::FILE* f = fmemopen(snd.data(), snd.size(), "rb");
  EXPECT_EQ(read_long(f, 0), 0x646E732Eu);
  std::rewind(f);
  EXPECT_EQ(read_long(f, 1), 0x2E736E64u);
  // Two bytes left: the missing ones count as 0.
  EXPECT_EQ(read_long(f, 0), 0x0000BBAAu);
  std::fseek(f, 4, SEEK_SET);
  EXPECT_EQ(read_long(f, 1), 0xAABB0000u);
  std::fclose(f);
}

TEST(ByteReader, PastTheEndYieldsZeroAndRemembers) {
  Bytes b = {0x01, 0x02, 0x03};
  ByteReader r(b);
  EXPECT_EQ(r.u16be(), 0x0102);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u16le(), 0x0003);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u32le(), 0u);
  ByteReader s(b);
  s.skip(4);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.remaining(), 0u);
  ByteReader t(b);
  EXPECT_FALSE(t.fourcc("ABCD"));
  Bytes id = {'d', 'a', 't', 'a', 0x10, 0, 0, 0};
  ByteReader u(id);
  EXPECT_TRUE(u.fourcc("data"));
  EXPECT_EQ(u.u32le(), 16u);
  EXPECT_TRUE(u.ok());
}

TEST(StreamReader, SizeLeavesTheStreamWhereItWas) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const Bytes b = fx::noise(300);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::rewind(f);
  StreamReader in(f);
  in.skip(7);
  EXPECT_EQ(in.size(), 300);
  EXPECT_EQ(in.tell(), 7);
  EXPECT_EQ(in.u8(), b[7]);
  std::fclose(f);

  // A pipe has no length to find, and what it holds is still to be read.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  close(fds[1]);
  std::FILE* p = fdopen(fds[0], "rb");
  StreamReader piped(p);
  EXPECT_EQ(piped.size(), -1);
  EXPECT_EQ(piped.u8(), 'a');
  EXPECT_EQ(piped.u8(), 'b');
  EXPECT_TRUE(piped.ok());
  std::fclose(p);
}

// After every reader has declined, a file that starts like a format none of
// them reads is refused, before any output exists; bytes that only come near
// such a start are raw data as ever.
TEST(ForeignFormats, RefusedByTheirSignatures) {
  for (const auto& f : fx::foreign_files()) {
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-v"}}) {
      const fx::Converted c = fx::convert(f.bytes, args, "song.bin");
      EXPECT_EQ(c.run.status, 1) << f.name;
      EXPECT_EQ(c.run.out, "") << f.name;
      EXPECT_EQ(c.run.err, "sonvix: song.bin: " + f.name + ", which sonvix does not read\n") << f.name;
      EXPECT_FALSE(c.made_output) << f.name;
    }
  }
  for (const Bytes& b : fx::near_signatures()) {
    const fx::Converted c = fx::convert(b);
    EXPECT_EQ(c.run.status, 0) << std::string(b.begin(), b.begin() + 4);
    EXPECT_EQ(c.output, fx::pcm_output(1, 11000, 8, b)) << std::string(b.begin(), b.begin() + 4);
  }
}

TEST(ForeignFormats, OnlyWhenEveryReaderDeclined) {
  // The IFF reader leaves chunk IDs in the header as it walks; the file's
  // own first bytes are what the signatures are looked for in.
  const Bytes no_data = fx::iff_file("AIFF", {fx::IffChunk("fLaC", fx::noise(150))});
  const fx::Converted c = fx::convert(no_data);
  EXPECT_EQ(c.run.status, 0);
  EXPECT_EQ(c.output, fx::pcm_output(1, 11000, 8, fx::flip_sign(no_data)));
  // A reader that recognises the file wins over any signature further on.
  Bytes au = fx::au_file({".snd", {}, 0xFFFFFFFF, 2, 8000, 1, {}, fx::noise(200)});
  EXPECT_EQ(fx::convert(au).run.status, 0);
  // A signature at the start of a file whose reader declined: refused.
  Bytes riff_avi = fx::pcm_wav(1, 8000, 8, fx::noise(200));
  std::memcpy(riff_avi.data() + 8, "AVI ", 4);
  EXPECT_EQ(fx::convert(riff_avi).run.err, "sonvix: in.bin: a RIFF file of form \"AVI \", which sonvix does not read\n");
}
