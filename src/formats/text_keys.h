// The RIFF INFO fields and the text keys they stand for, one table both
// ways: the WAVE reader names the INFO fields it finds by it, and -p writes
// each key of any format to its INFO field. "annotation" has no field of
// its own and goes to ICMT with the comments.
#pragma once

#include <cstring>
#include <string_view>

namespace sonvix {

struct InfoKey {
  char id[5];
  const char* key;
};

inline constexpr InfoKey info_keys[] = {
    {"INAM", "title"},     {"IART", "author"},        {"ICOP", "copyright"}, {"ICMT", "comment"},
    {"ICRD", "date"},      {"ISFT", "software"},      {"IGNR", "genre"},     {"IPRD", "album"},
    {"ITRK", "track"},     {"IKEY", "keywords"},      {"ISBJ", "subject"},   {"IENG", "engineer"},
    {"ITCH", "technician"}, {"ISRC", "source"},       {"IMED", "medium"},    {"ILNG", "language"},
    {"ICMS", "commissioned"}, {"ISTR", "performer"},
};

// The key of an INFO field; nullptr for a field not in the table.
inline const char* info_key(std::string_view id) {
  for (const InfoKey& k : info_keys) {
    if (id == k.id) return k.key;
  }
  return nullptr;
}

// The INFO field a key goes to; nullptr for one that has none. A key that
// is itself an INFO field's ID (an unnamed field of a WAVE input) goes back
// to it.
inline const char* info_id(std::string_view key) {
  if (key == "annotation") return "ICMT";
  for (const InfoKey& k : info_keys) {
    if (key == k.key) return k.id;
  }
  return nullptr;
}

// Whether a key is an INFO field's ID as a WAVE input names a field not in
// the table: "I" and three capitals or digits.
inline bool is_info_id(std::string_view key) {
  if (key.size() != 4 || key[0] != 'I') return false;
  for (char c : key.substr(1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace sonvix
