// Shared set-up of the joiner tests: melstor run in a scratch C: drive, a
// reader of the ZIP records to compare a joined archive with its sources,
// and the names of a chopped file's segments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_reader.h"

namespace joiner_test {

inline const char *const BANNER = "\nMelstor 2.5 - spojeni dilcich ZIPu do jednoho.\n\n";

// The CRC check's line at the end of a run.
inline std::string crc_summary(long checked, long failed = 0, long not_checked = 0) {
  return "Kontrola CRC: zkontrolovano " + std::to_string(checked) + " clenu, chybnych " +
         std::to_string(failed) + ", nezkontrolovano " + std::to_string(not_checked) + ".\n";
}

using test::end_record;
using test::EndRecord;
using test::le16;
using test::le32;
using test::set16;
using test::set32;

// One central entry, with the local record it points at.
struct Entry {
  std::string name;
  uint32_t disk = 0, offset = 0;
  std::string central;   // 46 bytes, name, extra, comment; disk and offset zeroed
  std::string local;     // 30 bytes, name, extra, the compressed data and,
                         // with bit 3, the data descriptor
};

// Central entries from the end record's directory offset.
inline std::vector<Entry> entries(const std::string &zip) {
  std::vector<Entry> out;
  EndRecord e = end_record(zip);
  size_t at = e.cd_offset;
  for (uint32_t i = 0; i < e.entries_total && at + 46 <= zip.size(); ++i) {
    Entry x;
    size_t n = le16(zip, at + 28), m = le16(zip, at + 30), c = le16(zip, at + 32);
    x.name = zip.substr(at + 46, n);
    x.disk = le16(zip, at + 34);
    x.offset = le32(zip, at + 42);
    x.central = zip.substr(at, 46 + n + m + c);
    set16(x.central, 34, 0);
    set32(x.central, 42, 0);
    size_t lo = x.offset;
    if (lo + 30 <= zip.size()) {
      size_t len = 30 + le16(zip, lo + 26) + le16(zip, lo + 28) + le32(zip, at + 20);
      // A descriptor starts with its signature when the CRC follows it.
      if (le16(zip, at + 8) & 0x0008)
        len += zip.compare(lo + len, 4, "PK\x07\x08") == 0 && le32(zip, lo + len + 4) == le32(zip, at + 16)
                   ? 16
                   : 12;
      x.local = zip.substr(lo, len);
    }
    out.push_back(x);
    at += 46 + n + m + c;
  }
  return out;
}

// The central and local records of `joined` equal those of `sources` taken
// in order, but for offsets and disk numbers.
inline void expect_same_records(const std::vector<std::string> &sources, const std::string &joined) {
  std::vector<Entry> want;
  for (const std::string &s : sources)
    for (const Entry &e : entries(s)) want.push_back(e);
  std::vector<Entry> got = entries(joined);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].disk, 0u);
    EXPECT_EQ(got[i].central, want[i].central);
    EXPECT_EQ(got[i].local, want[i].local);
  }
}

// Names of the central entries of `zip`, in their order.
inline std::vector<std::string> central_names(const std::string &zip) {
  std::vector<std::string> out;
  for (const Entry &e : entries(zip)) out.push_back(e.name);
  return out;
}

// The local records of `zip` lie one behind the other from its first byte
// on, in the order of the central entries: a reader of the stream meets
// the members in the order of the directory, and nothing between them.
inline void expect_local_order_is_central(const std::string &zip) {
  size_t at = 0;
  for (const Entry &e : entries(zip)) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.offset, at);
    at = e.offset + e.local.size();
  }
  EXPECT_EQ(at, end_record(zip).cd_offset);
}

// Each entry of `joined` has the central entry and local record of the
// entry of its name among `sources` (but for offset and disk number), and
// each of theirs is in `joined` once.
inline void expect_same_records_by_name(const std::vector<std::string> &sources, const std::string &joined) {
  std::map<std::string, Entry> want;
  for (const std::string &s : sources)
    for (const Entry &e : entries(s)) want[e.name] = e;
  const std::vector<Entry> got = entries(joined);
  EXPECT_EQ(got.size(), want.size());
  for (const Entry &e : got) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(want.count(e.name), 1u);
    EXPECT_EQ(e.disk, 0u);
    EXPECT_EQ(e.central, want[e.name].central);
    EXPECT_EQ(e.local, want[e.name].local);
    want.erase(e.name);
  }
}

// Sectors that hold `name` on a FAT12 image (from its boot sector and the
// clusters mshowfat lists).
inline std::vector<long> sectors_of(const std::string &img, const std::string &name) {
  const std::string boot = test::read_file(img).substr(0, 512);
  const long spc = (unsigned char)boot[13], reserved = le16(boot, 14), fats = (unsigned char)boot[16];
  const long root = le16(boot, 17), fat_size = le16(boot, 22);
  const long data = reserved + fats * fat_size + (root * 32 + 511) / 512;
  const std::string out = test::mtools("mshowfat -i " + test::quote(img) + " ::" + name);
  std::vector<long> sectors;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    long first = std::atol(out.c_str() + at + 1), last = first;
    size_t dash = out.find('-', at), close = out.find('>', at);
    if (dash < close) last = std::atol(out.c_str() + dash + 1);
    for (long c = first; c <= last; ++c)
      for (long k = 0; k < spc; ++k) sectors.push_back(data + (c - 2) * spc + k);
  }
  return sectors;
}

// Hard-disk names of a chopped file's segments: S00.ZIP, S00.Z01, ...
inline std::string segment_name(const std::string &stem, size_t i) {
  if (i == 0) return stem + "00.ZIP";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02u", unsigned(i));
  return stem + "00.Z" + digits;
}

class JoinerTest : public ::testing::Test {
 protected:
  // `program` with the scratch directory as C:, C:\ current, plus `env`.
  test::RunResult run_on_c(const char *program, const std::vector<std::string> &args,
                           const std::string &keys, const std::map<std::string, std::string> &env) {
    test::RunOptions o;
    o.args = args;
    o.keys = keys;
    o.cwd = dir_.path();
    o.env = {{"DOS_DRIVE_C", dir_.path()}, {"DOS_CWD", "C:\\"}};
    for (auto &kv : env) o.env[kv.first] = kv.second;
    return test::run(program, o);
  }
  test::RunResult melstor(const std::vector<std::string> &args, const std::string &keys = "",
                          const std::map<std::string, std::string> &env = {}) {
    return run_on_c(test::melstor_bin(), args, keys, env);
  }
  void put(const std::string &name, const std::string &data) { test::write_file(dir_ / name, data); }
  std::string get(const std::string &name) { return test::read_file(dir_ / name); }
  // The archive passes unzip -t, 7z t and Python's zipfile, and has members.
  void expect_valid(const std::string &name) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(test::read_zip(dir_ / name).empty());
  }
  // Names in the scratch directory that start with "MELS": work files left.
  std::vector<std::string> work_files(const std::string &sub = "") {
    std::vector<std::string> out;
    if (DIR *d = opendir((sub.empty() ? dir_.path() : dir_ / sub).c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name).rfind("MELS", 0) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  test::TempDir dir_;
};

}  // namespace joiner_test
