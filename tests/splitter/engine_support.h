// Shared set-up of the engine tests: a scratch directory as the DOS current
// directory, the splitter's records, and a small reader of the ZIP records
// that the tests use to compare pieces with their source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "dos/dos.h"
#include "splitter/engine.h"
#include "tests/support/support.h"
#include "tests/support/zip_builder.h"

namespace engine_test {

inline std::string dos_path(const std::string &host) {
  std::string out = "C:";
  for (char c : host) out += c == '/' ? '\\' : c;
  return out;
}

inline uint32_t le16(const std::string &s, size_t at) {
  return uint32_t((unsigned char)s[at]) | uint32_t((unsigned char)s[at + 1]) << 8;
}
inline uint32_t le32(const std::string &s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// One central directory entry as found in an archive.
struct Entry {
  std::string name;
  uint32_t disk = 0, offset = 0, csize = 0;
  std::string record;   // the whole entry: 46 bytes, name, extra, comment
};

struct EndRecord {
  uint32_t this_disk = 0, cd_disk = 0, entries_here = 0, entries_total = 0, cd_size = 0,
           cd_offset = 0;
  std::string comment;
};

// End record: the last "PK\5\6" in `zip`.
inline EndRecord end_record(const std::string &zip) {
  EndRecord e;
  size_t at = zip.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > zip.size()) return e;
  e.this_disk = le16(zip, at + 4);
  e.cd_disk = le16(zip, at + 6);
  e.entries_here = le16(zip, at + 8);
  e.entries_total = le16(zip, at + 10);
  e.cd_size = le32(zip, at + 12);
  e.cd_offset = le32(zip, at + 16);
  e.comment = zip.substr(at + 22, le16(zip, at + 20));
  return e;
}

// Central entries of an ordinary archive, from the end record's offset.
inline std::vector<Entry> central_entries(const std::string &zip, size_t from, size_t count) {
  std::vector<Entry> out;
  size_t at = from;
  for (size_t i = 0; i < count && at + 46 <= zip.size(); ++i) {
    Entry e;
    size_t n = le16(zip, at + 28), x = le16(zip, at + 30), c = le16(zip, at + 32);
    e.name = zip.substr(at + 46, n);
    e.disk = le16(zip, at + 34);
    e.offset = le32(zip, at + 42);
    e.csize = le32(zip, at + 20);
    e.record = zip.substr(at, 46 + n + x + c);
    out.push_back(e);
    at += 46 + n + x + c;
  }
  return out;
}

inline std::vector<Entry> central_entries(const std::string &zip) {
  EndRecord e = end_record(zip);
  return central_entries(zip, e.cd_offset, e.entries_total);
}

// Local record (header, name, extra, data) at `at`, lengths from the header.
inline std::string local_record(const std::string &zip, size_t at) {
  if (at + 30 > zip.size()) return {};
  size_t len = 30 + le16(zip, at + 26) + le16(zip, at + 28) + le32(zip, at + 18);
  return zip.substr(at, len);
}

// A central entry with the two fields the splitter rewrites blanked.
inline std::string without_position(std::string record) {
  for (int i : {34, 35, 42, 43, 44, 45}) record[size_t(i)] = 0;
  return record;
}

// Scratch directory that is the DOS current directory, and the records.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dos::chdir(dos_path(dir_.path()).c_str()), 0);
    run_.disk_capacity = 1457664;
    run_.alloc_unit = 512;
    std::snprintf(run_.piece_temp_path, FIELD80, "%s\\DORVTEMP.ZIP", dos::current_dir().c_str());
    std::snprintf(run_.piece_temp_name, FIELD80, "DORVTEMP");
    std::snprintf(run_.current_dir, FIELD80, "%s", dos::current_dir().c_str());
  }
  // Writes the source archive `name`.ZIP and selects it.
  void use_zip(const std::string &bytes, const std::string &base = "ARCHIVE7") {
    source_ = bytes;
    test::write_file(dir_ / (base + ".ZIP"), bytes);
    std::snprintf(run_.zip_base, FIELD80, "%s", base.c_str());
    std::snprintf(run_.zip_path, FIELD80, "%s\\%s.ZIP", dos::current_dir().c_str(), base.c_str());
    run_.zip_length = int32_t(bytes.size());
  }
  std::string host(const std::string &name) const { return dir_ / name; }

  test::TempDir dir_;
  Settings settings_;
  RunValues run_;
  int skip_ = 0;
  std::string source_;
};

}  // namespace engine_test
