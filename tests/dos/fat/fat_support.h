// Shared helpers of the FAT drive tests: images made by the FAT tools, whole
// files through a Drive, files through mtools.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "dos/drive.h"
#include "tests/support/support.h"

namespace fattest {

inline std::string q(const std::string &s) { return "'" + s + "'"; }

// Runs an mtools command (MTOOLS_SKIP_CHECK set, long names shown) or another
// FAT tool on an image: 0, or 1 when it failed, which fails the test with the
// tool's output.
inline int mtools(const std::string &args, std::string *out = nullptr) {
  return test::run_tool("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + args, out) ? 0 : 1;
}

// `content` of one whole file through mtools' reader ("<missing>" when mcopy
// fails, which fails the test).
inline std::string mtools_read(const std::string &image, const std::string &dos_path,
                               const std::string &scratch) {
  if (mtools("mcopy -n -o -i " + q(image) + " " + q("::" + dos_path) + " " + q(scratch)) != 0)
    return "<missing>";
  return test::read_file(scratch);
}

inline bool mtools_write(const std::string &image, const std::string &host_file,
                         const std::string &dos_path) {
  return mtools("mcopy -o -i " + q(image) + " " + q(host_file) + " " + q("::" + dos_path)) == 0;
}

// Whole file through the drive; -1 with errno on the first failure.
inline int drive_write(dos::Drive &d, const std::string &path, const std::string &data,
                       long chunk = 4096) {
  auto f = d.open(path, dos::OpenMode::CreateTruncate);
  if (!f) return -1;
  for (long at = 0; at < long(data.size()); at += chunk) {
    long n = std::min<long>(chunk, long(data.size()) - at);
    if (f->pwrite(data.data() + at, n, at) != n) {
      int err = errno;
      f->close();
      errno = err;
      return -1;
    }
  }
  return f->close();
}

inline std::string drive_read(dos::Drive &d, const std::string &path) {
  auto f = d.open(path, dos::OpenMode::Read);
  if (!f) return "<missing>";
  std::string data(size_t(f->size()), '\0');
  long got = f->pread(data.data(), long(data.size()), 0);
  if (got != long(data.size())) return "<short>";
  return data;
}

// Bytes that differ from position to position, so misplaced sectors show.
inline std::string pattern_data(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

// fsck.fat -n and mdir both accept the image (each fails the test itself,
// with its output, when it does not).
inline ::testing::AssertionResult image_clean(const std::string &image) {
  const bool clean = test::fsck_image(image);
  test::mdir(image);
  if (!clean) return ::testing::AssertionFailure() << "fsck.fat -n finds " << image << " unclean";
  return ::testing::AssertionSuccess();
}

}  // namespace fattest
