// A chopped file cut at every position of its stream, in two and in three
// segments, joined by melstor behind an ordinary piece: the output always
// holds every member once and passes the independent readers.
#include <algorithm>
#include <cstdio>

#include "tests/faults/faults_support.h"

namespace faults {
namespace {

test::ZipMember member(const char *name, uint32_t size, uint32_t seed, const std::string &extra = "",
                       const std::string &comment = "") {
  test::ZipMember m;
  m.name = name;
  m.data = test::pseudo_random(size, seed);
  m.extra = extra;
  m.comment = comment;
  return m;
}

// Members of the chopped file: an empty one, one with an extra field and a
// file comment, one plain.
std::vector<test::ZipMember> long_members() {
  return {member("E.DAT", 0, 1), member("X.DAT", 9, 2, std::string("\xFE\xCA\x02\x00" "ab", 6), "c"),
          member("L.DAT", 20, 3)};
}

std::vector<test::ZipMember> piece_members() { return {member("P.DAT", 33, 4)}; }

// The chopped file of `members` with segment ends at the stream positions
// `cuts` (ascending; the 4 marker bytes count): directory entries never
// cross a segment end, the zero padding before them does not count in the
// directory size.
std::vector<std::string> chop(const std::vector<test::ZipMember> &members, std::vector<size_t> cuts,
                              const std::string &comment) {
  const std::string plain = test::build_zip(members);
  const ZipMap map = map_zip(plain);
  auto segment_of = [&](size_t at) {
    size_t s = 0;
    while (s < cuts.size() && cuts[s] <= at) ++s;
    return s;
  };
  auto segment_start = [&](size_t s) { return s == 0 ? size_t(0) : cuts[s - 1]; };
  auto segment_end = [&](size_t s) { return s < cuts.size() ? cuts[s] : std::string::npos; };

  std::string stream("PK\x07\x08", 4);
  stream += plain.substr(0, map.cd);
  size_t first_segment = 0, first_offset = 0, directory_size = 0;
  std::vector<size_t> entry_segments;
  for (size_t i = 0; i < map.central.size(); ++i) {
    size_t at = map.central[i];
    size_t next = i + 1 < map.central.size() ? map.central[i + 1] : map.end;
    std::string entry = plain.substr(at, next - at);
    while (stream.size() + entry.size() > segment_end(segment_of(stream.size())))
      stream.append(segment_end(segment_of(stream.size())) - stream.size(), '\0');
    size_t local = map.local[i] + 4;
    set16(entry, 34, uint32_t(segment_of(local)));
    set32(entry, 42, uint32_t(local - segment_start(segment_of(local))));
    if (i == 0) {
      first_segment = segment_of(stream.size());
      first_offset = stream.size() - segment_start(first_segment);
    }
    entry_segments.push_back(segment_of(stream.size()));
    directory_size += entry.size();
    stream += entry;
  }
  const size_t total = stream.size() + 22 + comment.size();
  while (!cuts.empty() && cuts.back() >= total) cuts.pop_back();
  const size_t last = cuts.size();
  std::string end("PK\x05\x06", 4);
  end.append(18, '\0');
  set16(end, 4, uint32_t(last));
  set16(end, 6, uint32_t(first_segment));
  set16(end, 8, uint32_t(std::count(entry_segments.begin(), entry_segments.end(), last)));
  set16(end, 10, uint32_t(entry_segments.size()));
  set32(end, 12, uint32_t(directory_size));
  set32(end, 16, uint32_t(first_offset));
  set16(end, 20, uint32_t(comment.size()));
  stream += end + comment;

  std::vector<std::string> segments;
  size_t from = 0;
  for (size_t cut : cuts) {
    segments.push_back(stream.substr(from, cut - from));
    from = cut;
  }
  segments.push_back(stream.substr(from));
  return segments;
}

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
  // zipfile tests the CRC of every member.
  static const std::string expected = [] {
    std::vector<test::ZipMember> all = piece_members();
    for (const auto &m : long_members()) all.push_back(m);
    return member_lines(all);
  }();
  EXPECT_EQ(test::python_zip_list(dir / "X.ZIP"), expected) << r.out;
}

size_t stream_length() {
  size_t n = 0;
  for (const std::string &s : chop(long_members(), {}, "long")) n += s.size();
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
    join_and_check(chop(long_members(), {cut}, "long"));
  }
}

// A middle segment longer than one directory entry, at every place.
TEST_P(FaultsChopped, ThreeSegmentsCutAtEveryPosition) {
  const size_t total = stream_length();
  for (size_t cut = 4 + GetParam(); cut + 64 < total; cut += CHUNKS) {
    SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(cut + 64));
    join_and_check(chop(long_members(), {cut, cut + 64}, "long"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, FaultsChopped, ::testing::Range(size_t(0), CHUNKS));

}  // namespace
}  // namespace faults
