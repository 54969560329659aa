// Shared set-up of the engine tests: a scratch directory as the DOS current
// directory, the splitter's records, and a small reader of the ZIP records
// that the tests use to compare pieces with their source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "dos/dos.h"
#include "splitter/assign.h"
#include "splitter/delivery.h"
#include "splitter/engine.h"
#include "splitter/piece_writer.h"
#include "splitter/scan.h"
#include "splitter/target_disk.h"
#include "splitter/work_list.h"
#include "tests/support/support.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_reader.h"

namespace engine_test {

using test::dos_path;

using test::end_record;
using test::EndRecord;
using test::le16;
using test::le32;

// One central directory entry as found in an archive.
struct Entry {
  std::string name;
  uint32_t disk = 0, offset = 0, csize = 0;
  std::string record;   // the whole entry: 46 bytes, name, extra, comment
};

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

// Every piece passes unzip -t and zipfile, and with the chopped file's
// segments (joined by Info-ZIP as a split archive S.z01 ... S.zip) they hold
// each member of `source` exactly once, with its CRC. Files lie in `dir`.
inline void expect_set_holds_source(const test::TempDir &dir, const std::string &source,
                                    const std::vector<std::string> &pieces,
                                    const std::vector<std::string> &segments) {
  std::multiset<std::string> got, want;
  std::istringstream all(test::python_zip_list(dir / source));
  for (std::string line; std::getline(all, line);) want.insert(line);
  std::vector<std::string> readable = pieces;
  if (!segments.empty()) {
    for (size_t i = 0; i < segments.size(); ++i) {
      std::string name = i + 1 == segments.size() ? "SPAN.zip" : "SPAN.z0" + std::to_string(i + 1);
      test::write_file(dir / name, test::read_file(dir / segments[i]));
    }
    test::tool("zip -q -s 0 " + test::quote(dir / "SPAN.zip") + " --out " + test::quote(dir / "JOINED.zip"));
    readable.push_back("JOINED.zip");
  }
  for (const std::string &p : readable) {
    SCOPED_TRACE(p);
    std::string list = test::read_zip(dir / p);
    EXPECT_FALSE(list.empty());
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) got.insert(line);
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

// Work lists in `dir`: the splitter's unique names (@P..., @S...) and the
// name /D keeps one under (NAME.prc).
inline std::vector<std::string> work_lists_in(const test::TempDir &dir) {
  std::vector<std::string> out;
  std::string listing;
  test::shell("ls -A '" + dir.path() + "'", &listing);
  std::istringstream names(listing);
  for (std::string n; std::getline(names, n);) {
    std::string lower = n;
    for (char &c : lower) c = char(std::tolower((unsigned char)c));
    if (n.rfind("@P", 0) == 0 || n.rfind("@S", 0) == 0 ||
        (lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".prc") == 0 ||
                              lower.compare(lower.size() - 4, 4, ".prb") == 0)))
      out.push_back(n);
  }
  return out;
}

// Scratch directory that is the DOS current directory, and the records.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dos::chdir(dos_path(dir_.path()).c_str()), 0);
    run_.disk_capacity = 1457664;
    run_.alloc_unit = 512;
    std::snprintf(run_.piece_temp_path, PATH_FIELD, "%s\\DORVTEMP.ZIP", dos::current_dir().c_str());
    std::snprintf(run_.piece_temp_name, PATH_FIELD, "DORVTEMP");
    std::snprintf(run_.current_dir, PATH_FIELD, "%s", dos::current_dir().c_str());
  }
  // Writes the source archive `name`.ZIP and selects it.
  void use_zip(const std::string &bytes, const std::string &base = "ARCHIVE7") {
    source_ = bytes;
    test::write_file(dir_ / (base + ".ZIP"), bytes);
    std::snprintf(run_.zip_base, PATH_FIELD, "%s", base.c_str());
    std::snprintf(run_.zip_path, PATH_FIELD, "%s\\%s.ZIP", dos::current_dir().c_str(), base.c_str());
    run_.zip_length = int32_t(bytes.size());
  }
  std::string host(const std::string &name) const { return dir_ / name; }

  test::TempDir dir_;
  Settings settings_;
  RunValues run_;
  TargetDisk disk_;
  std::string source_;
};

}  // namespace engine_test
