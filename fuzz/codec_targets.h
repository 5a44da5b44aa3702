// The body of the fuzz target of the decoders beyond Microsoft ADPCM (IMA
// ADPCM in WAVE blocks and ima4 packets, GSM 06.10, Creative ADPCM), shared with the test
// that replays the saved findings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "adpcm/creative.h"
#include "adpcm/gsm.h"
#include "adpcm/ima.h"
#include "targets.h"

namespace sonvix_fuzz {

// Any bytes under any geometry.
//   byte 0: the decoder: 0 IMA ADPCM WAVE blocks, 1 ima4, 2 GSM, 3 Creative
//   byte 1: channels, 0 to 8 (IMA; Creative 0 to 2)
//   bytes 2-3: block align, little-endian (IMA WAVE); Creative: byte 2 the pack, 1 to 3, or 0 for codec 0x200
//   bytes 4-5: room in samples, little-endian
//   byte 6: the bytes of each call when a stream is fed in pieces (times 7)
//   then the coded bytes.
inline constexpr std::size_t CODECS_PREFIX = 7;
inline constexpr std::int16_t SENTINEL = 0x5A5A;

inline void untouched_past(const std::vector<std::int16_t>& out, std::size_t used) {
  if (used > out.size()) fail("a decoder reported more samples than its room");
  for (std::size_t i = used; i < out.size(); ++i) {
    if (out[i] != SENTINEL) fail("a decoder wrote past the samples it reported");
  }
}

inline void codecs_one(const std::uint8_t* data, std::size_t size) {
  if (size < CODECS_PREFIX) return;
  const unsigned which = data[0] % 4;
  const std::size_t channels = data[1] % 9;
  const std::size_t align = data[2] | (data[3] << 8);
  const std::size_t room = data[4] | (data[5] << 8);
  const std::size_t piece = std::size_t{data[6]} * 7 + 1;
  // A copy of its own, so a read past it is caught.
  const std::vector<std::uint8_t> bytes(data + CODECS_PREFIX, data + size);
  std::vector<std::int16_t> out(room, SENTINEL);

  if (which == 0) {
    // All the blocks at once, against one block after another.
    const std::size_t n = sonvix::ima_wav_decode_blocks(bytes, align, channels, out);
    untouched_past(out, n * channels);
    std::vector<std::int16_t> one(room, SENTINEL);
    std::size_t frames = 0;
    for (std::size_t at = 0; align > 0 && at < bytes.size(); at += align) {
      const std::vector<std::uint8_t> block(bytes.begin() + static_cast<long>(at),
                                            bytes.begin() + static_cast<long>(std::min(bytes.size(), at + align)));
      const std::size_t got =
          sonvix::ima_wav_decode_block(block, channels, std::span(one).subspan(frames * channels));
      if (got > sonvix::ima_wav_frames_per_block(block.size(), channels)) fail("more frames than the block holds");
      frames += got;
      if (got < sonvix::ima_wav_frames_per_block(block.size(), channels)) break;
    }
    if (frames != n || one != out) fail("blocks at once differ from one block after another");
    return;
  }

  // A stream in pieces decodes as in one call, with room for all of it.
  std::vector<std::int16_t> whole;
  std::vector<std::int16_t> pieces;
  if (which == 1) {
    if (channels == 0) {
      std::vector<sonvix::ImaChannel> none;
      if (sonvix::ima4_decode(none, bytes, out) != 0) fail("ima4 decoded frames of no channel");
      return;
    }
    std::vector<sonvix::ImaChannel> state(channels);
    const std::size_t n = sonvix::ima4_decode(state, bytes, out);
    untouched_past(out, n * channels);
    const std::size_t set = sonvix::IMA4_PACKET_BYTES * channels;
    whole.assign(bytes.size() / set * sonvix::IMA4_PACKET_FRAMES * channels, 0);
    std::vector<sonvix::ImaChannel> a(channels), b(channels);
    whole.resize(sonvix::ima4_decode(a, bytes, whole) * channels);
    const std::size_t step = std::max<std::size_t>(1, piece / set) * set;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const std::vector<std::uint8_t> part(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(std::min(bytes.size(), at + step)));
      std::vector<std::int16_t> o(step / set * sonvix::IMA4_PACKET_FRAMES * channels);
      o.resize(sonvix::ima4_decode(b, part, o) * channels);
      pieces.insert(pieces.end(), o.begin(), o.end());
    }
  } else if (which == 3) {
    const unsigned pack = data[2] % 4;
    const std::size_t n = std::min<std::size_t>(channels % 3, 2);
    std::vector<sonvix::CreativeChannel> state(n), a(n), b(n);
    std::size_t refs = n, refs_a = n, refs_b = n;
    // Codec 0x200 has its own state; decoded with the packs' calls below.
    std::vector<sonvix::Creative16Channel> s16(n), a16(n), b16(n);
    const auto decode = [&](std::vector<sonvix::CreativeChannel>& st, std::size_t& r,
                            std::vector<sonvix::Creative16Channel>& st16, std::span<const std::uint8_t> in,
                            std::span<std::int16_t> o) {
      return pack == 0 ? sonvix::creative16_decode(st16, in, o) : sonvix::creative_decode(pack, st, r, in, o);
    };
    const std::size_t got = decode(state, refs, s16, bytes, out);
    untouched_past(out, got);
    // Whole frames, unless the bytes end inside the references.
    if (n != 0 && got % n != 0 && bytes.size() >= n) fail("Creative ADPCM decoded part of a frame");
    // Room for every byte's codes and the references.
    whole.assign(bytes.size() * 4 + n, 0);
    whole.resize(decode(a, refs_a, a16, bytes, whole));
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::vector<std::uint8_t> part(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(std::min(bytes.size(), at + piece)));
      std::vector<std::int16_t> o(part.size() * 4 + n);
      o.resize(decode(b, refs_b, b16, part, o));
      pieces.insert(pieces.end(), o.begin(), o.end());
    }
  } else {
    sonvix::GsmDecoder g;
    if (!g.ok()) return;
    const std::size_t n = g.decode(bytes, out);
    untouched_past(out, n);
    sonvix::GsmDecoder a, b;
    whole.assign(bytes.size() / sonvix::GSM_MS_BLOCK_BYTES * sonvix::GSM_MS_BLOCK_FRAMES, 0);
    whole.resize(a.decode(bytes, whole));
    const std::size_t step = std::max<std::size_t>(1, piece / sonvix::GSM_MS_BLOCK_BYTES) * sonvix::GSM_MS_BLOCK_BYTES;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const std::vector<std::uint8_t> part(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(std::min(bytes.size(), at + step)));
      std::vector<std::int16_t> o(step / sonvix::GSM_MS_BLOCK_BYTES * sonvix::GSM_MS_BLOCK_FRAMES);
      o.resize(b.decode(part, o));
      pieces.insert(pieces.end(), o.begin(), o.end());
    }
  }
  if (pieces != whole) fail("a stream in pieces decodes differently");
}

}  // namespace sonvix_fuzz
