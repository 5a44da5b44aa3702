// The conversion switches (-r -s -u -8 -m -a -p and their upper-case forms),
// read the same way by sonvix and sonvix-batch. Each program keeps its own
// rule for the -r value.
#pragma once

#include <cstdint>

#include "sonvix/sonvix.h"

namespace sonvix_switches {

// The switches' letters as getopt takes them.
inline constexpr char kLetters[] = "r:R:sSuU8mMaApP";

enum class RateRule {
  modulo,  // sonvix: like atoi, kept modulo 65536, never an error
  whole,   // sonvix-batch: a whole number from 0 to 65535, else an error
};

enum class Taken {
  other,     // not a conversion switch
  taken,     // applied to the options
  bad_rate,  // -r's value breaks the rule (RateRule::whole only)
};

// Applies switch `letter` (as getopt returned it, with its argument) to `o`.
Taken take(int letter, const char* arg, RateRule rule, sonvix_options& o);

// The -r value under RateRule::modulo: blanks and tabs skipped, an optional
// sign, then decimal digits up to the first other character, kept modulo
// 65536 as they are read.
std::uint16_t rate_modulo(const char* text);

// The -r value under RateRule::whole: digits only, 0 to 65535.
bool rate_whole(const char* text, std::uint16_t& rate);

}  // namespace sonvix_switches
