// A chopped file cut at every position of its stream, in two and in three
// segments, joined by melstor behind an ordinary piece: the output always
// holds every member once and passes the independent readers.
#include <algorithm>
#include <cstdio>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

// Members of the chopped file: an empty one, one with an extra field and a
// file comment, one plain.
std::vector<test::ZipMember> long_members() {
  return {member("E.DAT", 0, 1), member("X.DAT", 9, 2, std::string("\xFE\xCA\x02\x00" "ab", 6), "c"),
          member("L.DAT", 20, 3)};
}

std::vector<test::ZipMember> piece_members() { return {member("P.DAT", 33, 4)}; }

// Joins piece X01.ZIP and the segments X00.ZIP, X00.Z01, ... into X.ZIP.
void join_and_check(const std::vector<std::string> &segments) {
  test::TempDir dir;
  test::write_file(dir / "X01.ZIP", test::build_zip(piece_members(), {"", "piece"}));
  for (size_t i = 0; i < segments.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i == 0 ? "X00.ZIP" : "X00.Z%02zu", i);
    test::write_file(dir / name, segments[i]);
  }
  auto before = listing(dir.path());
  test::RunResult r = run_on_c(test::melstor_bin(), dir.path(), {"X.ZIP"});
  expect_sound(r);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(added(before, listing(dir.path())), std::vector<std::string>{"X.ZIP"}) << r.out;
  EXPECT_EQ(listing(dir.path()).size(), before.size() + 1);
  static const std::string expected = [] {
    std::vector<test::ZipMember> all = piece_members();
    for (const auto &m : long_members()) all.push_back(m);
    return member_lines(all);
  }();
  EXPECT_EQ(test::read_zip(dir / "X.ZIP"), expected) << r.out;
}

size_t stream_length() {
  size_t n = 0;
  for (const std::string &s : test::build_chopped(long_members(), {}, "long")) n += s.size();
  return n;
}

// The cut positions are shared out over a few test cases that can run side
// by side; each takes every CHUNKS-th position.
constexpr size_t CHUNKS = 8;

class FaultsChopped : public ::testing::TestWithParam<size_t> {};

// The first segment holds at least the marker.
TEST_P(FaultsChopped, TwoSegmentsCutAtEveryPosition) {
  const size_t total = stream_length();
  for (size_t cut = 4 + GetParam(); cut < total; cut += CHUNKS) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    join_and_check(test::build_chopped(long_members(), {cut}, "long"));
  }
}

// A middle segment longer than one directory entry, at every place.
TEST_P(FaultsChopped, ThreeSegmentsCutAtEveryPosition) {
  const size_t total = stream_length();
  for (size_t cut = 4 + GetParam(); cut + 64 < total; cut += CHUNKS) {
    SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(cut + 64));
    join_and_check(test::build_chopped(long_members(), {cut, 64}, "long"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, FaultsChopped, ::testing::Range(size_t(0), CHUNKS));

// The chopped files above come from the test writer (test::build_chopped),
// which follows the programs' layout rules. Its segments, named as a split
// archive (X.z01, ..., X.zip), are read by Info-ZIP (joined by zip -s 0,
// then read) and 7-Zip, so that the layout the joiner is fed is the one the
// world reads, not a misreading shared by the writer and the joiner. Neither
// reads a local header cut by a segment end, which the layout allows and the
// joiner reads (the cuts above); 7-Zip reads no zeros inside the directory.
TEST(FaultsChoppedWriter, LayoutIsTheOneInfoZipAnd7ZipRead) {
  // The stream: marker 0-4, local records 4-39, 39-89 (header 39-80) and
  // 89-144, directory entries 144-195, 195-253 and 253-304, end record.
  const struct {
    const char *what;
    std::vector<size_t> sizes;
    bool seven_zip;
  } layouts[] = {
      {"cut in the data of the second member", {85}, true},
      {"cut in the data of the last member", {130}, true},
      {"directory starting the second segment", {144}, true},
      {"cut between two directory entries", {195}, true},
      {"directory pushed behind zeros into the third segment", {130, 64}, true},
      {"entry pushed behind zeros inside the directory", {200}, false},
  };
  std::vector<test::ZipMember> all = long_members();
  const std::string want = member_lines(all);
  for (const auto &l : layouts) {
    SCOPED_TRACE(l.what);
    const std::vector<std::string> segments = test::build_chopped(long_members(), l.sizes, "long");
    ASSERT_EQ(segments.size(), l.sizes.size() + 1);
    test::TempDir dir;
    ASSERT_TRUE(test::join_split_archive(segments, dir.path(), dir / "J.zip", "", l.seven_zip));
    EXPECT_EQ(test::read_zip(dir / "J.zip"), want);
  }
}

}  // namespace
}  // namespace faults
