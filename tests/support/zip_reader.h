// A small reader of the ZIP records for tests: little-endian fields of a
// byte string and the end of central directory record.
#pragma once

#include <cstdint>
#include <string>

namespace test {

inline uint32_t le16(const std::string &s, size_t at) {
  return uint32_t((unsigned char)s[at]) | uint32_t((unsigned char)s[at + 1]) << 8;
}
inline uint32_t le32(const std::string &s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }
inline void set16(std::string &s, size_t at, uint32_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
inline void set32(std::string &s, size_t at, uint32_t v) {
  set16(s, at, v & 0xFFFF);
  set16(s, at + 2, v >> 16);
}

struct EndRecord {
  uint32_t this_disk = 0, cd_disk = 0, entries_here = 0, entries_total = 0, cd_size = 0,
           cd_offset = 0;
  std::string comment;
  bool found = false;
};

// The last end record ("PK\5\6") of `zip`; `found` false when there is none.
inline EndRecord end_record(const std::string &zip) {
  EndRecord e;
  size_t at = zip.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > zip.size()) return e;
  e.found = true;
  e.this_disk = le16(zip, at + 4);
  e.cd_disk = le16(zip, at + 6);
  e.entries_here = le16(zip, at + 8);
  e.entries_total = le16(zip, at + 10);
  e.cd_size = le32(zip, at + 12);
  e.cd_offset = le32(zip, at + 16);
  e.comment = zip.substr(at + 22, le16(zip, at + 20));
  return e;
}

}  // namespace test
