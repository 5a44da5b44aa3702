// The seed corpora of the four fuzz targets, made by the fixture builder.
// make_seeds writes them out for libFuzzer; the regression test replays them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/codecs.h"
#include "fixtures/foreign.h"
#include "fixtures/iff.h"
#include "fixtures/small.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"

namespace sonvix_fuzz {

struct Seed {
  std::string target;  // run, decode, codec or codecs
  std::string name;
  fx::Bytes bytes;
};

namespace seed_detail {

using fx::Bytes;
using fx::VocBlock;

inline void add(std::vector<Seed>& s, const std::string& target, const std::string& name, Bytes bytes) {
  s.push_back({target, name, std::move(bytes)});
}

inline Bytes prefixed(std::vector<std::uint8_t> prefix, const Bytes& file) {
  Bytes b(prefix.begin(), prefix.end());
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

// One input file under a few switch sets: none, -v, -a -m with -v, -8 with
// -r 8000, and -s -u with -v after the names.
inline void run_seeds(std::vector<Seed>& s, const std::string& name, const Bytes& file) {
  const std::vector<std::vector<std::uint8_t>> prefixes = {
      {0x00, 0, 0, 0}, {0x04, 0, 0, 0}, {0x34, 0, 0, 0}, {0x48, 0, 0x40, 0x1F}, {0x87, 1, 0, 0}};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    add(s, "run", name + "-" + std::to_string(i), prefixed(prefixes[i], file));
  }
}

inline Bytes tone16(std::size_t frames, int channels) {
  return fx::pcm16le(fx::sine(frames, 440, 11025, 12000, channels));
}

}  // namespace seed_detail

inline std::vector<Seed> seeds() {
  using namespace seed_detail;
  std::vector<Seed> s;
  // Whole runs: every reader, the raw fallback, ADPCM in and out.
  run_seeds(s, "raw", fx::noise(400));
  run_seeds(s, "wav-pcm8", fx::pcm_wav(1, 8000, 8, fx::ramp(300)));
  run_seeds(s, "wav-pcm16-stereo",
            fx::pcm_wav(2, 22050, 16, tone16(200, 2), {fx::info_list({{"INAM", "seed"}, {"ICMT", "x"}})}));
  {
    const fx::AdpcmCoded mono = fx::adpcm_code(1, 11025, 16, tone16(1200, 1));
    run_seeds(s, "wav-adpcm-mono", fx::adpcm_wav(mono.fmt, mono.blocks));
    const fx::AdpcmCoded stereo = fx::adpcm_code(2, 8000, 16, tone16(700, 2));
    run_seeds(s, "wav-adpcm-stereo", fx::adpcm_wav(stereo.fmt, stereo.blocks));
    // The decoder's seeds: fmt length, output choice, fmt, then blocks.
    for (const auto* c : {&mono, &stereo}) {
      const Bytes head{static_cast<std::uint8_t>(c->fmt.size()), 0x40, 0x01};
      Bytes seed = prefixed(head, c->fmt);
      seed.insert(seed.end(), c->blocks.begin(), c->blocks.begin() + std::min<std::size_t>(c->blocks.size(), 1100));
      add(s, "decode", c == &mono ? "mono" : "stereo", seed);
    }
    Bytes eight = prefixed({static_cast<std::uint8_t>(mono.fmt.size()), 0x01, 0x00}, mono.fmt);
    eight.insert(eight.end(), mono.blocks.begin(), mono.blocks.begin() + 300);
    add(s, "decode", "mono-8bit", eight);
  }
  {
    fx::AuFile au;
    au.samples = fx::ulaw_bytes(fx::sine(300, 440, 8000, 8000));
    au.annotation = Bytes{'s', 'e', 'e', 'd', 0, 0, 0, 0};
    run_seeds(s, "au-ulaw", fx::au_file(au));
    au.magic = "dns.";
    au.encoding = 3;
    au.channels = 2;
    au.samples = fx::pcm16be(fx::sine(100, 440, 8000, 8000, 2));
    run_seeds(s, "au-le-pcm16", fx::au_file(au));
  }
  run_seeds(s, "aiff",
            fx::iff_file("AIFF", {fx::comm_chunk(2, 100, 16, 44100.0), fx::text_chunk("NAME", "seed"),
                                  fx::ssnd_chunk(fx::pcm16be(fx::sine(100, 440, 44100, 9000, 2)))}));
  run_seeds(s, "8svx",
            fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 0, 200), fx::text_chunk("ANNO", "seed"),
                                  fx::body_chunk(fx::noise(200))}));
  run_seeds(s, "voc",
            fx::voc_file(fx::make_voc({fx::voc_text("seed"), fx::voc_sound(166, 0, fx::voc_tone(200, 440, 11000)),
                                       fx::voc_extended(0xD414, 0, 1), fx::voc_silence(100, 166),
                                       fx::voc_continuation(fx::noise(40)), fx::voc_terminator()})));
  run_seeds(s, "sndt", fx::sndt_file({8000, "seed", true, fx::noise(200)}));
  run_seeds(s, "sndr", fx::sndr_file({11025, fx::noise(200)}));
  run_seeds(s, "scrs", fx::scrs_file({1, 9600, "seed", "SCRS", fx::noise(200)}));
  {
    fx::Mod mod;
    mod.orders = {0, 1};
    mod.samples = fx::noise(100);
    run_seeds(s, "mod", fx::mod_file(mod));
  }
  // The decodings beyond the first set: wide, float and A-law samples in
  // each container, the extensible record, AIFF-C, 8SVX halves and
  // Fibonacci delta, a Creative Voice block list with every block type, and
  // files refused for their signature.
  {
    const Bytes s24 = fx::noise(600, 3);
    run_seeds(s, "wav-pcm24-stereo", fx::pcm_wav(2, 22050, 24, s24));
    run_seeds(s, "wav-float",
              fx::wav_file({fx::fmt_chunk(fx::fmt_body(3, 1, 8000, 32, 18)), fx::data_chunk(fx::noise(400, 4))}));
    run_seeds(s, "wav-alaw",
              fx::wav_file({fx::fmt_chunk(fx::fmt_body(6, 2, 8000, 8, 18)), fx::data_chunk(fx::noise(300, 5))}));
    run_seeds(s, "wav-extensible",
              fx::wav_file({fx::fmt_chunk(fx::fmt_extensible(1, 2, 48000, 32, 24)), fx::data_chunk(fx::noise(480, 6))}));
    fx::AuFile au;
    au.encoding = 7;
    au.annotation = Bytes(8, 0);
    au.samples = fx::noise(400, 7);
    run_seeds(s, "au-double", fx::au_file(au));
    au.magic = "dns.";
    au.encoding = 4;
    au.channels = 2;
    run_seeds(s, "au-le-pcm24", fx::au_file(au));
    run_seeds(s, "aifc-sowt",
              fx::iff_file("AIFC", {fx::fver_chunk(), fx::aifc_comm_chunk(2, 100, 16, 22050.0, "sowt", ""),
                                    fx::ssnd_chunk(fx::noise(400, 8))}));
    run_seeds(s, "aifc-fl32",
              fx::iff_file("AIFC", {fx::fver_chunk(), fx::aifc_comm_chunk(1, 100, 32, 8000.0, "fl32", "32-bit float"),
                                    fx::ssnd_chunk(fx::noise(400, 9))}));
    run_seeds(s, "8svx-stereo",
              fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 0, 150), fx::chan_chunk(6), fx::body_chunk(fx::noise(301, 10))}));
    std::vector<std::int8_t> tone;
    for (int i = 0; i < 300; ++i) tone.push_back(static_cast<std::int8_t>((i * 7) % 120 - 60));
    Bytes fib = fx::fibonacci_code(tone, nullptr);
    const Bytes fib_mono = fib;
    fib.insert(fib.end(), fib_mono.begin(), fib_mono.end());
    run_seeds(s, "8svx-fibonacci", fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 1), fx::body_chunk(fib_mono)}));
    run_seeds(s, "8svx-fibonacci-stereo",
              fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 1), fx::chan_chunk(6), fx::body_chunk(fib)}));
    run_seeds(s, "voc-blocks",
              fx::voc_file(fx::make_voc({fx::voc_new_format(22050, 16, 2, 4, fx::noise(200, 11)), fx::voc_marker(3),
                                         fx::voc_silence(20, 0), fx::voc_text("later"), fx::voc_repeat(2),
                                         fx::voc_continuation(fx::noise(64, 12)), fx::voc_end_repeat(),
                                         fx::voc_new_format(22050, 8, 1, 6, fx::noise(30, 13)), fx::voc_terminator()})));
    VocBlock short_length = fx::voc_new_format(8000, 16, 1, 4, fx::noise(300, 14));
    short_length.length = static_cast<std::uint32_t>(short_length.body.size() - 8);
    run_seeds(s, "voc-length-short", fx::voc_file(fx::make_voc({short_length, fx::voc_terminator()})));
    run_seeds(s, "voc-alaw", fx::voc_file(fx::make_voc({fx::voc_new_format(8000, 8, 1, 6, fx::noise(300, 15)),
                                                        fx::voc_continuation(fx::noise(50, 16)), fx::voc_terminator()})));
    {
      // NIST SPHERE: a 1024-byte text header, then 16-bit stereo samples.
      std::string head = "NIST_1A\n   1024\nsample_count -i 100\nsample_n_bytes -i 2\nchannel_count -i 2\n"
                         "sample_byte_format -s2 10\nsample_rate -i 16000\nsample_coding -s3 pcm\nend_head\n";
      Bytes sph(head.begin(), head.end());
      sph.resize(1024, ' ');
      const Bytes samples = fx::noise(400, 17);
      sph.insert(sph.end(), samples.begin(), samples.end());
      run_seeds(s, "sph", sph);
    }
    const auto foreign = fx::foreign_files();
    for (std::size_t i = 0; i < foreign.size(); ++i) {
      add(s, "run", "foreign-" + std::to_string(i), prefixed({0x04, 0, 0, 0}, foreign[i].bytes));
    }
  }
  // One file past a whole pass, so the loop's later passes are reached.
  add(s, "run", "raw-two-passes", prefixed({0x00, 0, 0, 0}, fx::noise(16384 + 200)));

  // The codec's seeds: shape, rate / 256, split lengths, then PCM.
  add(s, "codec", "mono16", prefixed({0x00, 43, 2, 10, 200}, tone16(1500, 1)));
  add(s, "codec", "stereo16", prefixed({0x01, 31, 1, 60}, tone16(900, 2)));
  add(s, "codec", "mono8", prefixed({0x02, 86, 3, 1, 2, 3}, fx::noise(1200)));
  add(s, "codec", "stereo8-short", prefixed({0x03, 255, 0}, fx::noise(21)));
  Bytes square;
  for (int i = 0; i < 800; ++i) square.insert(square.end(), {0xFF, static_cast<std::uint8_t>(i & 16 ? 0x7F : 0x80)});
  add(s, "codec", "square", prefixed({0x00, 43, 1, 90}, square));

  // The other decoders' seeds: decoder, channels, block align, room, piece,
  // then the coded bytes. IMA blocks with sensible headers, a short last
  // block, ima4 packet sets, GSM blocks; and whole files of each for the
  // run target, for when the readers take them.
  {
    Bytes ima = fx::noise(256 * 3 + 41, 21);
    Bytes stereo = fx::noise(512 * 2 + 21, 22);
    for (std::size_t at = 0; at < ima.size(); at += 256) ima[at + 2] %= 89, ima[at + 3] = 0;
    for (std::size_t at = 0; at < stereo.size(); at += 512) stereo[at + 2] %= 89, stereo[at + 6] %= 89;
    add(s, "codecs", "ima-mono", prefixed({0, 1, 0x00, 0x01, 0x00, 0x10, 9}, ima));
    add(s, "codecs", "ima-stereo-cut", prefixed({0, 2, 0x00, 0x02, 0x31, 0x04, 0}, stereo));
    add(s, "codecs", "ima-align-tiny", prefixed({0, 2, 7, 0, 0x00, 0x01, 0}, fx::noise(40, 23)));
    add(s, "codecs", "ima4-stereo", prefixed({1, 2, 0, 0, 0x00, 0x04, 12}, fx::noise(34 * 2 * 5 + 3, 24)));
    add(s, "codecs", "gsm", prefixed({2, 1, 0, 0, 0x00, 0x08, 20}, fx::noise(65 * 5 + 30, 25)));
    run_seeds(s, "wav-ima", fx::ima_wav(2, 11025, 512, 0, stereo));
    run_seeds(s, "aifc-ima4", fx::ima4_aifc(1, 22050, fx::noise(34 * 6, 26)));
    run_seeds(s, "aifc-ima4-stereo", fx::ima4_aifc(2, 8000, fx::noise(34 * 2 * 5 + 9, 28)));
    run_seeds(s, "wav-ima-mono", fx::ima_wav(1, 8000, 256, 0, ima));
    run_seeds(s, "wav-gsm", fx::gsm_wav(8000, fx::noise(65 * 4, 27)));
    add(s, "codecs", "creative-4-stereo", prefixed({3, 2, 1, 0, 0x00, 0x04, 3}, fx::noise(300, 29)));
    add(s, "codecs", "creative-26-mono", prefixed({3, 1, 2, 0, 0x00, 0x02, 0}, fx::noise(200, 30)));
    add(s, "codecs", "creative-2-stereo-tight", prefixed({3, 2, 3, 0, 0x07, 0x00, 1}, fx::noise(90, 31)));
    add(s, "codecs", "creative-16-stereo", prefixed({3, 2, 0, 0, 0x00, 0x04, 2}, fx::noise(300, 36)));
  }
  // The 64-bit WAVE forms: RF64 (and BW64) with ds64, Wave64 with GUID
  // chunks and 8-byte alignment, PCM and IMA ADPCM; Creative ADPCM in
  // Creative Voice blocks of each pack.
  {
    const Bytes pcm = tone16(150, 2);
    const fx::Chunk fmt = fx::fmt_chunk(fx::fmt_body(1, 2, 22050, 16));
    const fx::Chunk list = fx::info_list({{"INAM", "seed"}});
    run_seeds(s, "rf64", fx::rf64_file({fmt, fx::data_chunk(pcm), list}));
    run_seeds(s, "bw64-past-end", fx::rf64_file({fmt, list, fx::data_chunk(pcm)}, 0x100000000ULL + 40, "BW64"));
    run_seeds(s, "w64", fx::w64_file({fmt, list, fx::data_chunk(fx::noise(301, 32)), {"levl", Bytes(20, 1), std::nullopt, true}}));
    const Bytes ima = fx::noise(256 * 3, 33);
    run_seeds(s, "w64-ima", fx::w64_file({fx::fmt_chunk(fx::wav_parts(fx::ima_wav(1, 8000, 256, 0, ima)).fmt),
                                          fx::data_chunk(ima)}));
    run_seeds(s, "rf64-ima", fx::rf64_file({fx::fmt_chunk(fx::wav_parts(fx::ima_wav(2, 11025, 512, 0, ima)).fmt),
                                            fx::data_chunk(ima)}));
    const Bytes tone = fx::voc_tone(400, 440, 10000);
    run_seeds(s, "voc-creative4",
              fx::voc_file(fx::make_voc({fx::voc_sound(156, 1, fx::creative_code(1, 1, tone).bytes),
                                         fx::voc_silence(10, 156), fx::voc_continuation(fx::noise(40, 34)),
                                         fx::voc_terminator()})));
    run_seeds(s, "voc-creative2-stereo",
              fx::voc_file(fx::make_voc({fx::voc_extended(0xD414, 3, 1), fx::voc_sound(156, 3, fx::creative_code(3, 2, tone).bytes),
                                         fx::voc_terminator()})));
    run_seeds(s, "voc-creative16-stereo",
              fx::voc_file(fx::make_voc({fx::voc_new_format(22050, 4, 2, 0x200,
                                                            fx::creative16_code(2, fx::sine(300, 440, 22050, 20000, 2)).bytes),
                                         fx::voc_continuation(fx::noise(30, 37)), fx::voc_terminator()})));
    run_seeds(s, "voc-creative26-type9",
              fx::voc_file(fx::make_voc({fx::voc_new_format(22050, 3, 1, 2, fx::creative_code(2, 1, tone).bytes),
                                         fx::voc_new_format(22050, 3, 1, 2, fx::noise(30, 35)), fx::voc_terminator()})));
  }
  return s;
}

}  // namespace sonvix_fuzz
