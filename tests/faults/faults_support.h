// Helpers of the fault tests: either program run on a scratch drive C:, the
// checks every run must pass (no sanitizer report, no timeout), listings and
// checksums of the scratch directory, and byte surgery on small archives.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/zip_reader.h"
#include "tests/support/zip_builder.h"

namespace faults {

// Runs `program` with `dir` as drive C: and C:\ as the current directory.
inline test::RunResult run_on_c(const std::string &program, const std::string &dir,
                                const std::vector<std::string> &args, const std::string &keys = "",
                                const std::map<std::string, std::string> &env = {}) {
  test::RunOptions o;
  o.args = args;
  o.keys = keys;
  o.cwd = dir;
  o.env = env;
  o.env["DOS_DRIVE_C"] = dir;
  if (!o.env.count("DOS_CWD")) o.env["DOS_CWD"] = "C:\\";
  o.timeout_seconds = 60;
  return test::run(program, o);
}

// What every run must give, whatever its input: an exit of its own, no
// sanitizer report.
inline void expect_sound(const test::RunResult &r) {
  EXPECT_LT(r.exit_code, 128) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[test: killed after timeout]"), std::string::npos) << r.out;
}

using test::count;
using test::strace_program;

// Every plain file of `dir` with the CRC-32 of its content.
inline std::map<std::string, uint32_t> listing(const std::string &dir) {
  std::map<std::string, uint32_t> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      if (test::file_exists(path)) files[name] = test::crc32(test::read_file(path));
    }
    closedir(d);
  }
  return files;
}

// Every plain file of `dir` with its content.
inline std::map<std::string, std::string> contents(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (auto &[name, crc] : listing(dir)) files[name] = test::read_file(dir + "/" + name);
  return files;
}

// Names in `after` that are not in `before`.
inline std::vector<std::string> added(const std::map<std::string, uint32_t> &before,
                                      const std::map<std::string, uint32_t> &after) {
  std::vector<std::string> names;
  for (auto &[name, crc] : after)
    if (!before.count(name)) names.push_back(name);
  return names;
}

// Little-endian fields of an archive held as a string.
using test::le16;
using test::le32;
using test::set16;
using test::set32;

// Where the records of a well-formed archive lie.
struct ZipMap {
  size_t end = 0;                 // end record
  size_t cd = 0;                  // first central header
  std::vector<size_t> central;    // each central header
  std::vector<size_t> local;      // each local header, as the central headers name them
};

inline ZipMap map_zip(const std::string &zip) {
  ZipMap m;
  m.end = zip.rfind(std::string("PK\x05\x06", 4));
  m.cd = le32(zip, m.end + 16);
  for (size_t at = m.cd; at < m.end;
       at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32)) {
    m.central.push_back(at);
    m.local.push_back(le32(zip, at + 42));
  }
  return m;
}

// A stored member of `size` pseudo-random bytes.
inline test::ZipMember member(const std::string &name, uint32_t size, uint32_t seed,
                              const std::string &extra = "", const std::string &comment = "") {
  test::ZipMember m;
  m.name = name;
  m.data = test::pseudo_random(size, seed);
  m.extra = extra;
  m.comment = comment;
  return m;
}

// Four members of 50 000 bytes; pieces of 120 000 bytes hold two each.
inline std::string four_members() {
  return test::build_zip({member("A.DAT", 50000, 1), member("B.DAT", 50000, 2),
                          member("C.DAT", 50000, 3), member("D.DAT", 50000, 4)});
}

// An archive's members as Python's zipfile lists them ("name crc size"
// lines).
inline std::string zip_lines(const std::string &zip) {
  test::TempDir tmp;
  test::write_file(tmp / "R.ZIP", zip);
  return test::python_zip_list(tmp / "R.ZIP");
}
inline std::string member_lines(const std::vector<test::ZipMember> &members) {
  return zip_lines(test::build_zip(members));
}

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace faults
