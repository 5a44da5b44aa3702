// Inputs for bench/compare.sh, made with the fixture builder, and the SNR of
// a decoded ADPCM result.
//
//   sonvix_bench_tool make KIND MEGABYTES OUT
//     raw8    8-bit unsigned raw samples
//     au16be  16-bit big-endian stereo AU
//     wav16st 16-bit stereo WAVE
//     ulaw    mu-law AU
//     wav16m  16-bit mono WAVE at 44100 Hz
//   sonvix_bench_tool snr INPUT.wav DECODED.raw
//     prints the SNR in dB of 16-bit little-endian DECODED against the
//     samples of INPUT (a WAVE file this tool made)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/harness.h"
#include "fixtures/wav.h"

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
  } else {
    std::fprintf(stderr, "unknown input kind %s\n", kind.c_str());
    return 2;
  }
  fx::write_file(out, file);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    return make(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "snr") == 0) return snr(argv[2], argv[3]);
  std::fprintf(stderr, "usage: sonvix_bench_tool make KIND MEGABYTES OUT | snr INPUT.wav DECODED.raw\n");
  return 2;
}
