// Writes the example inputs into a folder, one of every format the program
// reads, with a list of how to convert each.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/au.h"
#include "fixtures/bytes.h"
#include "fixtures/harness.h"
#include "fixtures/iff.h"
#include "fixtures/small.h"
#include "fixtures/voc.h"
#include "fixtures/wav.h"

namespace {

struct Example {
  std::string name;
  std::string switches;  // for the conversion, besides -v
  fx::Bytes bytes;
};

// A 440 Hz tone as 8-bit samples: unsigned, or signed with `flip`.
fx::Bytes tone8(std::size_t frames, double rate, int channels = 1, bool flip = false) {
  fx::Bytes b;
  for (auto s : fx::sine(frames, 440, rate, 20000, channels)) {
    b.push_back(static_cast<std::uint8_t>(((s >> 8) + 128) ^ (flip ? 0x80 : 0)));
  }
  return b;
}

fx::Bytes text(const std::string& s) { return fx::Bytes(s.begin(), s.end()); }

std::vector<Example> examples() {
  std::vector<Example> list;
  list.push_back({"tone-u8.raw", "", tone8(11000, 11000)});
  list.push_back({"tone-s8.raw", "-s -r 8000", tone8(8000, 8000, 1, true)});
  list.push_back({"tone-ulaw.raw", "-u -r 8000", fx::ulaw_bytes(fx::sine(8000, 440, 8000, 20000))});

  fx::AuFile au;
  au.encoding = 1;
  au.rate = 8000;
  au.annotation = {'t', 'o', 'n', 'e', 0, 0, 0, 0};
  au.samples = fx::ulaw_bytes(fx::sine(8000, 440, 8000, 20000));
  list.push_back({"tone.au", "", fx::au_file(au)});

  list.push_back({"tone-stereo.aiff", "",
                  fx::iff_file("AIFF", {fx::text_chunk("NAME", "tone"), fx::comm_chunk(2, 22050, 16, 22050.0),
                                        fx::ssnd_chunk(fx::pcm16be(fx::sine(22050, 440, 22050, 20000, 2)))})});
  list.push_back({"tone.8svx", "",
                  fx::iff_file("8SVX", {fx::vhdr_chunk(8363, 0, 8364), fx::text_chunk("ANNO", "tone"),
                                        fx::body_chunk(tone8(8364, 8363, 1, true))})});

  const auto pcm = fx::pcm16le(fx::sine(22050, 440, 22050, 20000, 2));
  list.push_back({"tone-stereo.wav", "-m -8",
                  fx::pcm_wav(2, 22050, 16, pcm, {fx::info_list({{"INAM", "tone"}, {"ISFT", "sonvix"}})})});
  const auto coded = fx::adpcm_code(2, 22050, 16, pcm);
  list.push_back({"tone-adpcm.wav", "", fx::adpcm_wav(coded.fmt, coded.blocks)});
  list.push_back({"tone-to-adpcm.wav", "-a", fx::pcm_wav(2, 22050, 16, pcm)});

  list.push_back({"tone.voc", "",
                  fx::voc_file(fx::make_voc({fx::voc_block(5, text("tone")),
                                             fx::voc_sound(156, 0, fx::voc_tone(10000, 440, 10000)),
                                             fx::voc_terminator()}))});
  list.push_back({"tone-stereo.voc", "",
                  fx::voc_file(fx::make_voc({fx::voc_extended(0xE954, 0, 1),
                                             fx::voc_sound(0, 0, tone8(22053, 22053, 2)),
                                             fx::voc_terminator()}))});

  fx::Sndt sndt;
  sndt.rate = 8000;
  sndt.text = "tone";
  sndt.samples = tone8(8000, 8000);
  list.push_back({"tone.sndt", "", fx::sndt_file(sndt)});

  fx::Sndr sndr;
  sndr.rate = 11025;
  sndr.samples = tone8(11025, 11025);
  list.push_back({"tone.sndr", "", fx::sndr_file(sndr)});

  fx::Scrs scrs;
  scrs.rate = 9600;
  scrs.text = "tone";
  scrs.samples = tone8(9600, 9600);
  list.push_back({"tone.scrs", "", fx::scrs_file(scrs)});

  fx::Mod mod;
  mod.title = "tone";
  mod.orders = {0, 1};
  mod.samples = tone8(11000, 11000, 1, true);
  list.push_back({"tone.mod", "", fx::mod_file(mod)});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples folder\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  std::FILE* list = std::fopen((dir + "/examples.list").c_str(), "w");
  if (!list) {
    std::perror(dir.c_str());
    return 1;
  }
  for (const auto& e : examples()) {
    fx::write_file(dir + "/" + e.name, e.bytes);
    std::fprintf(list, "%s %s\n", e.name.c_str(), e.switches.c_str());
  }
  return std::fclose(list) == 0 ? 0 : 1;
}
