// Inputs for bench/compare.sh, made with the fixture builder, and the SNR of
// a decoded ADPCM result.
//
//   sonvix_bench_tool make KIND MEGABYTES OUT
//     raw8    8-bit unsigned raw samples
//     au16be  16-bit big-endian stereo AU
//     wav16st 16-bit stereo WAVE
//     ulaw    mu-law AU
//     wav16m  16-bit mono WAVE at 44100 Hz
//     wavf32  32-bit float stereo WAVE (little-endian)
//     auf64   64-bit float stereo AU (big-endian)
//     wav24   24-bit stereo WAVE
//     alaw    A-law AU
//     voc4    Creative 4-bit ADPCM Creative Voice File (mono, 22050 Hz)
//   sonvix_bench_tool snr INPUT.wav DECODED.raw
//     prints the SNR in dB of 16-bit little-endian DECODED against the
//     samples of INPUT (a WAVE file this tool made)
//   sonvix_bench_tool time ROUNDS NAME CMD [NAME CMD]...
//     runs the commands in alternating rounds (A B C A B C ...), each once
//     a round after the files and folders named out.* are removed, and
//     prints a line per run: round, name, wall seconds, CPU seconds of the
//     command, its peak resident KiB. A command holding none of the
//     shell's special characters is run directly, any other by sh -c,
//     and then a run of "sh -c :" in the same round, named "(shell)", is
//     printed too, for the shell's own time to be taken off. With
//     SONVIX_BENCH_COLD=1 in the environment, the page cache is written
//     back and dropped before every run (root only), so that each run
//     reads its input from the disk.
//   sonvix_bench_tool measure [-s|-u] FILE...
//     reads each file through a handle (raw data as 8-bit unsigned, -s
//     signed, -u mu-law) and prints a line of its measures: name, flatness,
//     windows, peak and RMS dBFS, DC offset, silence, samples at full
//     scale, flags; what bench/calibrate.sh tabulates
//   sonvix_bench_tool tree COUNT DIR [links]
//     COUNT one-second files of nine kinds in turn (AU, AIFF, 8SVX, WAVE
//     PCM and ADPCM, Creative Voice), 100 to a folder below DIR; with
//     "links", only the first nine are written and the rest are hard
//     links to them: names to walk and probe, at little cost in disk
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"
#include "sonvix/sonvix.h"

namespace {

// Two tones and some noise as 16-bit samples, `bytes` bytes of them
// little-endian: something like music, which every codec treats fairly.
fx::Bytes music16le(std::size_t bytes, int channels) {
  fx::Bytes b(bytes);
  std::uint32_t x = 12345;
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::size_t frame = i / 2 / static_cast<std::size_t>(channels);
    const double t = static_cast<double>(frame) / 44100;
    const double v = 9000 * std::sin(2 * pi * 440 * t) + 5000 * std::sin(2 * pi * 1234.5 * t + (i / 2) % 2) +
                     static_cast<double>(static_cast<std::int32_t>(x >> 21) - 1024);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
    b[i] = static_cast<std::uint8_t>(s);
    b[i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  return b;
}

int make(const std::string& kind, std::size_t megabytes, const std::string& out) {
  const std::size_t n = megabytes * 1000 * 1000;
  fx::Bytes file;
  if (kind == "raw8") {
    fx::Bytes s = music16le(2 * n, 1);
    file.resize(n);
    for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(s[2 * i + 1] ^ 0x80);
  } else if (kind == "au16be") {
    fx::AuFile au;
    au.encoding = 3;
    au.rate = 44100;
    au.channels = 2;
    au.samples = fx::swap_pairs(music16le(n, 2));
    au.data_size = static_cast<std::uint32_t>(n);
    file = fx::au_file(au);
  } else if (kind == "wav16st") {
    file = fx::pcm_wav(2, 44100, 16, music16le(n, 2));
  } else if (kind == "ulaw") {
    fx::AuFile au;
    au.encoding = 1;
    au.rate = 8000;
    au.samples = fx::noise(n, 99);  // every byte is a mu-law code
    au.data_size = static_cast<std::uint32_t>(n);
    file = fx::au_file(au);
  } else if (kind == "wav16m") {
    file = fx::pcm_wav(1, 44100, 16, music16le(n, 1));
  } else if (kind == "wavf32" || kind == "auf64" || kind == "wav24") {
    // The tones at 0.9 of full scale in the wider forms, with every low bit
    // of the 24-bit form and every fraction of the floats in use.
    const std::size_t width = kind == "wavf32" ? 4 : kind == "auf64" ? 8 : 3;
    const std::size_t count = n / width;
    const fx::Bytes s = music16le(2 * count, 2);
    fx::Bytes d(count * width);
    std::uint32_t x = 99;
    for (std::size_t i = 0; i < count; ++i) {
      x = x * 1664525 + 1013904223;
      const auto v = static_cast<std::int16_t>(s[2 * i] | s[2 * i + 1] << 8);
      const double value = (v + static_cast<double>(x >> 8) / 16777216.0) * 0.9 / 32768.0;
      std::uint64_t bits;
      if (width == 4) bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
      else if (width == 8) bits = std::bit_cast<std::uint64_t>(value);
      else bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * 8388607.0))) & 0xFFFFFF;
      for (std::size_t k = 0; k < width; ++k) {
        d[i * width + k] = static_cast<std::uint8_t>(bits >> (8 * (width == 8 ? 7 - k : k)));
      }
    }
    if (kind == "auf64") {
      fx::AuFile au;
      au.encoding = 7;
      au.rate = 44100;
      au.channels = 2;
      au.samples = d;
      au.data_size = static_cast<std::uint32_t>(d.size());
      file = fx::au_file(au);
    } else {
      const std::uint16_t tag = width == 4 ? 3 : 1;
      file = fx::wav_file({fx::fmt_chunk(fx::fmt_body(tag, 2, 44100, static_cast<std::uint16_t>(8 * width))),
                           fx::data_chunk(d)});
    }
  } else if (kind == "voc4") {
    // Creative 4-bit ADPCM, 8-bit mono at 22050 Hz, about n bytes of codes:
    // a sound block, then continuation blocks of 8 MB, as a recording too
    // long for one block's 24-bit length is stored.
    const fx::Bytes s = music16le(4 * n, 1);
    fx::Bytes u(2 * n);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(s[2 * i + 1] ^ 0x80);
    const fx::Bytes codes = fx::creative_code(1, 1, u).bytes;
    constexpr std::size_t kBlock = 8 << 20;
    fx::Voc voc;
    for (std::size_t at = 0; at < codes.size(); at += kBlock) {
      const fx::Bytes part(codes.begin() + static_cast<long>(at),
                           codes.begin() + static_cast<long>(std::min(codes.size(), at + kBlock)));
      voc.blocks.push_back(at == 0 ? fx::voc_sound(211, 1, part) : fx::voc_continuation(part));
    }
    voc.blocks.push_back(fx::voc_terminator());
    file = fx::voc_file(voc);
  } else if (kind == "alaw") {
    fx::AuFile au;
    au.encoding = 27;
    au.rate = 8000;
    au.samples = fx::noise(n, 98);  // every byte is an A-law code
    au.data_size = static_cast<std::uint32_t>(n);
    file = fx::au_file(au);
  } else {
    std::fprintf(stderr, "unknown input kind %s\n", kind.c_str());
    return 2;
  }
  fx::write_file(out, file);
  return 0;
}

// One second of each of the nine kinds of tree.
fx::Bytes one_second(std::size_t kind) {
  switch (kind) {
    case 0: {
      fx::AuFile au;
      au.annotation = fx::Bytes(4, 0);  // a 28-byte header, the least some readers take
      au.samples = fx::ulaw_bytes(fx::samples16(music16le(16000, 1)));
      au.data_size = 8000;
      return fx::au_file(au);
    }
    case 1: {
      fx::AuFile au;
      au.encoding = 3;
      au.rate = 22050;
      au.channels = 2;
      au.annotation = fx::Bytes(4, 0);
      au.samples = fx::swap_pairs(music16le(4 * 22050, 2));
      au.data_size = 4 * 22050;
      return fx::au_file(au);
    }
    case 2:
      return fx::iff_file("AIFF", {fx::comm_chunk(1, 11025, 16, 11025.0),
                                   fx::ssnd_chunk(fx::swap_pairs(music16le(2 * 11025, 1)))});
    case 3: {
      fx::Bytes s8 = music16le(2 * 2 * 16000, 2);
      fx::Bytes b;
      for (std::size_t i = 1; i < s8.size(); i += 2) b.push_back(s8[i]);
      return fx::iff_file("AIFF", {fx::comm_chunk(2, 16000, 8, 16000.0), fx::ssnd_chunk(b)});
    }
    case 4: {
      fx::Bytes s8 = music16le(2 * 8363, 1);
      fx::Bytes b;
      for (std::size_t i = 1; i < s8.size(); i += 2) b.push_back(s8[i]);
      return fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 0, 8363), fx::body_chunk(b)});
    }
    case 5: {
      fx::Bytes s8 = music16le(2 * 11025, 1);
      fx::Bytes b;
      for (std::size_t i = 1; i < s8.size(); i += 2) b.push_back(static_cast<std::uint8_t>(s8[i] ^ 0x80));
      return fx::pcm_wav(1, 11025, 8, b);
    }
    case 6:
      return fx::pcm_wav(2, 22050, 16, music16le(4 * 22050, 2));
    case 7: {
      const auto coded = fx::adpcm_code(1, 22050, 16, music16le(2 * 22050, 1));
      return fx::adpcm_wav(coded.fmt, coded.blocks);
    }
    default: {
      fx::Bytes s8 = music16le(2 * 10000, 1);
      fx::Bytes b;
      for (std::size_t i = 1; i < s8.size(); i += 2) b.push_back(static_cast<std::uint8_t>(s8[i] ^ 0x80));
      return fx::voc_file(fx::make_voc({fx::voc_sound(156, 0, b), fx::voc_terminator()}));
    }
  }
}

int tree(std::size_t count, const std::string& dir, bool links) {
  static const char* const ext[] = {"au", "au", "aiff", "aiff", "8svx", "wav", "wav", "wav", "voc"};
  static const char* const kind[] = {"ulaw", "s16", "mono", "stereo", "svx", "u8", "s16", "adpcm", "voc"};
  std::vector<fx::Bytes> files;
  for (std::size_t k = 0; k < 9; ++k) files.push_back(one_second(k));
  mkdir(dir.c_str(), 0777);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string folder = dir + "/" + std::to_string(i / 100);
    if (i % 100 == 0) mkdir(folder.c_str(), 0777);
    char name[64];
    std::snprintf(name, sizeof name, "/%06zu-%s.%s", i, kind[i % 9], ext[i % 9]);
    const std::string path = folder + name;
    if (links && i >= 9) {
      if (link(first[i % 9].c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return 1;
      }
    } else {
      fx::write_file(path, files[i % 9]);
      first.push_back(path);
    }
  }
  return 0;
}

int snr(const std::string& input, const std::string& decoded) {
  const fx::Bytes in = fx::read_file(input);
  const fx::Bytes dec = fx::read_file(decoded);
  if (in.size() < 44) return 2;
  const std::size_t samples = std::min(in.size() - 44, dec.size()) / 2;
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double x = static_cast<std::int16_t>(in[44 + 2 * i] | (in[45 + 2 * i] << 8));
    const double y = static_cast<std::int16_t>(dec[2 * i] | (dec[2 * i + 1] << 8));
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  std::printf("%.2f\n", noise == 0 ? INFINITY : 10 * std::log10(signal / noise));
  return 0;
}

// Removes what the last run wrote.
void remove_outputs() {
  glob_t g;
  if (glob("out.*", 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
      std::error_code ec;
      std::filesystem::remove_all(g.gl_pathv[i], ec);
    }
  }
  globfree(&g);
}

// Writes back and drops the page cache when the runs are to read from the
// disk; false when the system will not.
bool settle(bool cold) {
  if (!cold) return true;
  sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool ok = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

bool needs_shell(const std::string& cmd) { return cmd.find_first_of("<>|;&$'\"*?(){}`~") != std::string::npos; }

// One run: wall and CPU seconds and peak KiB of the command.
struct Timed {
  double wall = 0, cpu = 0;
  long peak = 0;
  bool ok = false;
};
Timed run_once(const std::string& cmd) {
  std::vector<std::string> words;
  if (needs_shell(cmd)) {
    words = {"/bin/sh", "-c", cmd};
  } else {
    std::istringstream in(cmd);
    for (std::string w; in >> w;) words.push_back(w);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Timed t;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  t.peak = use.ru_maxrss;
  t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return t;
}

int time_rounds(int rounds, int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> cmds;
  bool shell = false;
  for (int i = 0; i + 1 < argc; i += 2) {
    cmds.emplace_back(argv[i], argv[i + 1]);
    shell = shell || needs_shell(argv[i + 1]);
  }
  if (shell) cmds.emplace_back("(shell)", "/bin/sh -c :");
  const char* cold_env = std::getenv("SONVIX_BENCH_COLD");
  const bool cold = cold_env && std::strcmp(cold_env, "1") == 0;
  // One untimed round first: caches and the page cache settle.
  for (const auto& [name, cmd] : cmds) {
    remove_outputs();
    if (!settle(cold)) {
      std::fprintf(stderr, "the page cache cannot be dropped (/proc/sys/vm/drop_caches)\n");
      return 1;
    }
    if (!run_once(cmd).ok) {
      std::fprintf(stderr, "failed: %s\n", cmd.c_str());
      return 1;
    }
  }
  for (int r = 1; r <= rounds; ++r) {
    for (const auto& [name, cmd] : cmds) {
      remove_outputs();
      if (!settle(cold)) return 1;
      const Timed t = run_once(cmd);
      if (!t.ok) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        return 1;
      }
      std::printf("%d\t%s\t%.6f\t%.6f\t%ld\t%d\n", r, name.c_str(), t.wall, t.cpu, t.peak,
                  needs_shell(cmd) && name != "(shell)" ? 1 : 0);
    }
  }
  remove_outputs();
  return 0;
}

int measure(int argc, char** argv) {
  sonvix_options o;
  sonvix_options_init(&o);
  int at = 0;
  if (at < argc && std::strcmp(argv[at], "-s") == 0) o.raw_encoding = SONVIX_ENC_SIGNED, ++at;
  if (at < argc && std::strcmp(argv[at], "-u") == 0) o.raw_encoding = SONVIX_ENC_ULAW, ++at;
  std::vector<std::int16_t> frames;
  for (; at < argc; ++at) {
    sonvix_info info;
    sonvix_reader* r = sonvix_open(argv[at], &o, &info, {nullptr, nullptr});
    if (!r) {
      std::printf("%s\t-\t%s\n", argv[at], info.reason);
      continue;
    }
    sonvix_meter* m = sonvix_meter_new(info.channels, info.output.bits, info.frames);
    frames.resize(65536u * info.channels);
    for (std::int64_t n; (n = sonvix_read_s16(r, frames.data(), 65536)) > 0;) {
      sonvix_meter_add_s16(m, frames.data(), static_cast<std::size_t>(n));
    }
    sonvix_measures x;
    sonvix_meter_get(m, &x);
    sonvix_meter_free(m);
    sonvix_close(r);
    std::string flags;
    const char* names[] = {"silent", "clipped", "dc_offset", "noise_like"};
    for (unsigned b = 0; b < 4; ++b) {
      if (!(x.flags & (1u << b))) continue;
      if (!flags.empty()) flags += ';';
      flags += names[b];
    }
    std::printf("%s\t%.3f\t%u\t%.2f\t%.1f\t%.1f\t%.4f\t%.3f\t%llu\t%s\n", argv[at], x.flatness, x.windows, x.swapped, x.peak_dbfs,
                x.rms_dbfs, x.dc_offset, x.silence, static_cast<unsigned long long>(x.clipped_samples),
                flags.empty() ? "-" : flags.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argc - 2, argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    return make(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "snr") == 0) return snr(argv[2], argv[3]);
  if (argc >= 5 && argc % 2 == 1 && std::strcmp(argv[1], "time") == 0) {
    return time_rounds(std::atoi(argv[2]), argc - 3, argv + 3);
  }
  if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "links") == 0)) && std::strcmp(argv[1], "tree") == 0) {
    return tree(std::strtoull(argv[2], nullptr, 10), argv[3], argc == 5);
  }
  std::fprintf(stderr,
               "usage: sonvix_bench_tool make KIND MEGABYTES OUT | snr INPUT.wav DECODED.raw | "
               "time ROUNDS NAME CMD... | tree COUNT DIR [links]\n");
  return 2;
}
