#include "cli/switches.h"

namespace sonvix_switches {

std::uint16_t rate_modulo(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Only the value modulo 65536 survives, so keep just that while reading:
  // a long run of digits can never overflow.
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFFu;
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  return static_cast<std::uint16_t>(value);
}

bool rate_whole(const char* text, std::uint16_t& rate) {
  if (*text == '\0') return false;
  std::uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    if (value > 65535) return false;
  }
  rate = static_cast<std::uint16_t>(value);
  return true;
}

Taken take(int letter, const char* arg, RateRule rule, sonvix_options& o) {
  switch (letter) {
    case 'r':
    case 'R':
      if (rule == RateRule::modulo) {
        o.rate = rate_modulo(arg);
      } else if (!rate_whole(arg, o.rate)) {
        return Taken::bad_rate;
      }
      return Taken::taken;
    case 's':
    case 'S':
      o.raw_encoding = SONVIX_ENC_SIGNED;
      return Taken::taken;
    case 'u':
    case 'U':
      o.raw_encoding = SONVIX_ENC_ULAW;
      return Taken::taken;
    case '8':
      o.force_8bit = 1;
      return Taken::taken;
    case 'm':
    case 'M':
      o.force_mono = 1;
      return Taken::taken;
    case 'a':
    case 'A':
      o.adpcm_out = 1;
      return Taken::taken;
    case 'p':
    case 'P':
      o.preserve = 1;
      return Taken::taken;
    default:
      return Taken::other;
  }
}

}  // namespace sonvix_switches
