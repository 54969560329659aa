// Piece writer: ordinary pieces and the spanned long-member file, each
// compared with its source record by record and read by independent readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <sstream>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

class EngineWriter : public EngineTest {
 protected:
  // Scans the source, then replaces the work list by one with the given
  // diskette numbers (-1: over-long), in central-directory order.
  void prepare(const std::vector<int> &disks) {
    job_.lists.name();
    settings_.chop_long_auto = 1;
    ASSERT_EQ(scan_members(job_), 0);
    std::vector<Entry> entries = central_entries(source_, job_.cd_offset, disks.size());
    ASSERT_EQ(entries.size(), disks.size());
    std::string list;
    for (size_t i = 0; i < disks.size(); ++i) {
      char line[300];
      std::snprintf(line, sizeof line, "%.9d %.6d %.3d %s\r\n", 1, int(i), disks[i],
                    entries[i].name.c_str());
      list += line;
    }
    test::write_file(host(job_.lists.work()), list);
  }
  int write(int32_t piece, int32_t first_room = 0) {
    EXPECT_EQ(job_.table.load(job_.lists.work(), true), 0);
    job_.zip = dos::fopen(run_.zip_path, "rb");
    EXPECT_TRUE(job_.zip);
    // The name the delivery gives the piece.
    EXPECT_TRUE(name_piece(job_, piece < 0 ? 0 : piece));
    int result = write_piece(job_, piece, first_room);
    if (job_.zip) dos::fclose(job_.zip);
    job_.zip = nullptr;
    return result;
  }
  std::string piece() { return test::read_file(host("DORVTEMP.ZIP")); }

  // The piece holds exactly the named members of the source, record for record.
  void check_piece(const std::vector<std::string> &names) {
    std::string bytes = piece();
    std::map<std::string, Entry> by_name;
    for (const Entry &e : central_entries(source_)) by_name[e.name] = e;
    EndRecord end = end_record(bytes);
    EXPECT_EQ(end.this_disk, 0u);
    EXPECT_EQ(end.cd_disk, 0u);
    EXPECT_EQ(end.entries_here, names.size());
    EXPECT_EQ(end.entries_total, names.size());
    EXPECT_EQ(end.comment, end_record(source_).comment);
    std::vector<Entry> entries = central_entries(bytes);
    ASSERT_EQ(entries.size(), names.size());
    size_t cd_size = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const Entry &e = entries[i];
      const Entry &src = by_name[names[i]];
      EXPECT_EQ(e.name, names[i]);
      EXPECT_EQ(e.disk, 0u);
      EXPECT_EQ(local_record(bytes, e.offset), local_record(source_, src.offset)) << e.name;
      EXPECT_EQ(without_position(e.record), without_position(src.record)) << e.name;
      cd_size += e.record.size();
    }
    EXPECT_EQ(end.cd_size, cd_size);
    EXPECT_EQ(bytes.size(), end.cd_offset + cd_size + 22 + end.comment.size());

    // Independent readers: same members, same CRCs as the source.
    std::string src_list = test::python_zip_list(host("ARCHIVE7.ZIP"));
    std::string want;
    std::istringstream lines(src_list);
    for (std::string line; std::getline(lines, line);)
      for (const std::string &n : names)
        if (line.compare(0, n.size() + 1, n + " ") == 0) want += line + "\n";
    // A piece without members, too: Info-ZIP calls it empty.
    EXPECT_EQ(test::read_zip(host("DORVTEMP.ZIP")), want);
  }

  SplitJob job_{settings_, run_, disk_};
};

TEST_F(EngineWriter, OrdinaryPiecesHoldTheirMembersByteForByte) {
  struct Case {
    const char *what;
    test::ZipLayout layout;
    std::vector<int> disks;
  } cases[] = {
      {"plain", {}, {1, 2, 1, 2, 2, 1}},
      {"self-extracting stub and comment", {std::string(3000, 'S') + "PK", "set comment"}, {2, 1, 1, 2, 1, 2}},
      {"one piece of all", {"", "c"}, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto members = test::members_of_sizes({5000, 300, 0, 12000, 7, 64});
    members[1].extra = std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);
    members[3].comment = "member comment";
    use_zip(test::build_zip(members, c.layout));
    prepare(c.disks);
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      testing::internal::CaptureStdout();
      ASSERT_EQ(write(n), 0);
      std::string out = testing::internal::GetCapturedStdout();
      std::vector<std::string> names;
      for (size_t i = 0; i < c.disks.size(); ++i)
        if (c.disks[i] == n) names.push_back(members[i].name);
      char dest[32];
      std::snprintf(dest, sizeof dest, "ARCHIV%.2d.ZIP", n);
      EXPECT_EQ(out, std::string(dest) + ": " + std::string(names.size(), '+') + "AK\n");
      EXPECT_STREQ(job_.dest_name, dest);
      check_piece(names);
    }
    EXPECT_EQ(test::read_file(host("ARCHIVE7.ZIP")), source_);
  }
}

TEST_F(EngineWriter, PieceWithoutMembersIsEndRecordAndComment) {
  use_zip(test::build_zip(test::members_of_sizes({100, 200}), {"", "the comment"}));
  prepare({2, 2});
  ASSERT_EQ(write(1), 0);
  EXPECT_EQ(piece().size(), 22u + 11u);
  check_piece({});
}

TEST_F(EngineWriter, PieceOfMoreThan2000Members) {
  std::vector<uint32_t> sizes(2600, 3);
  auto members = test::members_of_sizes(sizes);
  use_zip(test::build_zip(members));
  std::vector<int> disks(sizes.size(), 1);
  disks[0] = 2;
  prepare(disks);
  testing::internal::CaptureStdout();
  ASSERT_EQ(write(1), 0);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> names;
  for (size_t i = 1; i < members.size(); ++i) names.push_back(members[i].name);
  check_piece(names);
}

TEST_F(EngineWriter, InfoZipArchiveSplitsIntoReadablePieces) {
  test::write_file(host("one.txt"), std::string(20000, 'x') + test::pseudo_random(5000, 1));
  test::write_file(host("two.bin"), test::pseudo_random(30000, 2));
  test::write_file(host("three.txt"), "short text\n");
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && zip -q -X src.zip one.txt two.bin three.txt && "
                        "mv src.zip ARCHIVE7.ZIP"), 0);
  use_zip(test::read_file(host("ARCHIVE7.ZIP")));
  prepare({1, 2, 1});
  ASSERT_EQ(write(1), 0);
  check_piece({"one.txt", "three.txt"});
  ASSERT_EQ(write(2), 0);
  check_piece({"two.bin"});
}

// Walks a long-member file as the joiner would and checks every record
// against the source.
struct Spanned {
  int paddings = 0;
  int exact_ends = 0;
  std::vector<Entry> entries;
  EndRecord end;
};

Spanned check_spanned(const std::string &bytes, const std::string &source, uint32_t first_room,
                      uint32_t capacity) {
  Spanned out;
  auto seg_start = [&](uint32_t i) { return i == 0 ? 0 : first_room + (i - 1) * capacity; };
  auto seg_of = [&](size_t pos) {
    return pos < first_room ? 0u : uint32_t((pos - first_room) / capacity + 1);
  };
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x07\x08", 4));
  std::map<std::string, Entry> by_name;
  for (const Entry &e : central_entries(source)) by_name[e.name] = e;
  out.end = end_record(bytes);
  size_t pos = seg_start(out.end.cd_disk) + out.end.cd_offset;
  size_t cd_size = 0;
  std::vector<uint32_t> entry_segments;
  for (uint32_t i = 0; i < out.end.entries_total; ++i) {
    if (bytes.compare(pos, 4, std::string("PK\x01\x02", 4)) != 0) {
      size_t next = seg_start(seg_of(pos) + 1);
      EXPECT_EQ(bytes.substr(pos, next - pos), std::string(next - pos, '\0')) << "padding";
      ++out.paddings;
      pos = next;
    }
    std::vector<Entry> one = central_entries(bytes, pos, 1);
    if (one.empty()) {
      ADD_FAILURE() << "no entry at " << pos;
      return out;
    }
    const Entry &e = one[0];
    size_t end = pos + e.record.size();
    EXPECT_EQ(seg_of(pos), seg_of(end - 1)) << "entry crosses a segment end: " << e.name;
    if (end == seg_start(seg_of(pos) + 1)) ++out.exact_ends;
    const Entry &src = by_name[e.name];
    EXPECT_EQ(local_record(bytes, seg_start(e.disk) + e.offset), local_record(source, src.offset))
        << e.name;
    EXPECT_EQ(without_position(e.record), without_position(src.record)) << e.name;
    out.entries.push_back(e);
    entry_segments.push_back(seg_of(pos));
    cd_size += e.record.size();
    pos = end;
  }
  EXPECT_EQ(bytes.compare(pos, 4, std::string("PK\x05\x06", 4)), 0) << "end record at " << pos;
  EXPECT_EQ(out.end.this_disk, seg_of(pos));
  // Zeros between the last local record and a directory pushed ahead.
  size_t locals_end = 4;
  for (const Entry &e : out.entries)
    locals_end = std::max(locals_end, seg_start(e.disk) + e.offset +
                                          local_record(bytes, seg_start(e.disk) + e.offset).size());
  size_t dir_at = seg_start(out.end.cd_disk) + out.end.cd_offset;
  if (dir_at > locals_end) {
    EXPECT_EQ(bytes.substr(locals_end, dir_at - locals_end), std::string(dir_at - locals_end, '\0'));
    ++out.paddings;
  }
  uint32_t here = 0;
  for (uint32_t seg : entry_segments) here += seg == out.end.this_disk ? 1 : 0;
  EXPECT_EQ(out.end.entries_here, here);
  EXPECT_EQ(out.end.cd_size, cd_size);
  EXPECT_EQ(out.end.comment, end_record(source).comment);
  return out;
}

// The segments as a split archive (S.z01, S.z02, ..., S.zip last), read by
// the world's readers of split archives: Info-ZIP zip joins them into one
// archive, which every reader then takes, and 7-Zip tests them as they are.
// Neither takes an end record cut by a segment end; Info-ZIP wants the end
// record not alone in the last segment, 7-Zip no zeros inside the
// directory: `info_zip` and `seven_zip` say which of them a layout is for.
void read_as_split_archive(const test::TempDir &dir, const std::string &bytes, size_t first_room,
                           size_t capacity, bool info_zip = true, bool seven_zip = true) {
  test::shell("rm -f " + test::quote(dir.path()) + "/SPAN.*");
  std::vector<std::string> segments;
  for (size_t at = 0; at < bytes.size(); at += segments.size() == 1 ? first_room : capacity)
    segments.push_back(bytes.substr(at, segments.empty() ? first_room : capacity));
  for (size_t i = 0; i < segments.size(); ++i) {
    char name[32];
    if (i + 1 == segments.size())
      std::snprintf(name, sizeof name, "SPAN.zip");
    else
      std::snprintf(name, sizeof name, "SPAN.z%.2d", int(i + 1));
    test::write_file(dir / name, segments[i]);
  }
  if (seven_zip) test::tool("7z t -bd " + test::quote(dir / "SPAN.zip"));
  if (info_zip) {
    test::tool("zip -q -s 0 " + test::quote(dir / "SPAN.zip") + " --out " + test::quote(dir / "JOINED.zip"));
    EXPECT_FALSE(test::read_zip(dir / "JOINED.zip").empty());
    std::remove((dir / "JOINED.zip").c_str());
  }
}

TEST_F(EngineWriter, LongMemberFileRecordsSegmentsAndOffsets) {
  // Local records of 496, 200 and 135 bytes (names of 12 characters): with
  // the marker the first ends at 500, the second at 700, past first_room 600.
  auto members = test::members_of_sizes({496 - 42, 200 - 42, 135 - 42, 5000});
  use_zip(test::build_zip(members, {"", "long comment"}));
  run_.disk_capacity = 1000;
  prepare({-1, -1, -1, 1});
  testing::internal::CaptureStdout();
  ASSERT_EQ(write(-1, 600), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ARCHIV00.ZIP: +++AK\n");
  Spanned s = check_spanned(piece(), source_, 600, 1000);
  ASSERT_EQ(s.entries.size(), 3u);
  struct Want {
    uint32_t disk, offset;
  } want[] = {{0, 4}, {0, 500}, {1, 100}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.entries[i].disk, want[i].disk) << i;
    EXPECT_EQ(s.entries[i].offset, want[i].offset) << i;
  }
  EXPECT_EQ(s.end.entries_total, 3u);
  read_as_split_archive(dir_, piece(), 600, 1000);
}

TEST_F(EngineWriter, LongMemberDirectoryEntriesNeverCrossASegmentEnd) {
  // Three local records of 142 bytes after the marker: the directory starts
  // at 430, its entries are 58 bytes long.
  const uint32_t dir = 430, len = 58;
  // Which readers of split archives take the layout (see
  // read_as_split_archive): neither an end record cut by a segment end.
  enum Readers { NONE = 0, INFO_ZIP = 1, SEVEN_ZIP = 2, BOTH = 3 };
  struct Case {
    const char *what;
    uint32_t first_room;
    int paddings, exact_ends;
    uint32_t cd_disk, cd_offset, this_disk, entries_here;
    uint32_t capacity = 100000;
    int readers = BOTH;
  } cases[] = {
      {"first entry ends exactly at the segment end", dir + len, 0, 1, 0, dir, 1, 2},
      {"first entry pushed into the next segment", dir + 20, 1, 0, 1, 0, 1, 3},
      {"second entry padded", dir + len + 30, 1, 0, 0, dir, 1, 2, 100000, INFO_ZIP},
      {"end record cut by the segment end", dir + 3 * len + 10, 0, 0, 0, dir, 0, 3, 100000, NONE},
      {"directory begins a segment", dir, 0, 0, 1, 0, 1, 3},
      // Segments of 100 bytes take one entry each: the directory spans three.
      {"every entry pushed into a segment of its own", dir + 20, 3, 0, 1, 0, 3, 1, 100, INFO_ZIP},
      {"every entry ends a segment", dir + len, 0, 3, 0, dir, 3, 0, len, SEVEN_ZIP},
      // The end record never stands alone in a segment: a directory that
      // would end exactly at a segment end starts the next one as a whole,
      // and, when it began in an earlier segment, its last entry does.
      {"directory ending exactly at the segment end starts the next", dir + 3 * len, 1, 0, 1, 0, 1, 3},
      {"last entry of a directory begun earlier ending a segment", dir + len, 1, 1, 0, dir, 2, 1, 2 * len,
       INFO_ZIP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_zip(test::build_zip(test::members_of_sizes({100, 100, 100})));
    run_.disk_capacity = int32_t(c.capacity);
    prepare({-1, -1, -1});
    testing::internal::CaptureStdout();
    ASSERT_EQ(write(-1, int32_t(c.first_room)), 0);
    testing::internal::GetCapturedStdout();
    Spanned s = check_spanned(piece(), source_, c.first_room, c.capacity);
    EXPECT_EQ(s.paddings, c.paddings);
    EXPECT_EQ(s.exact_ends, c.exact_ends);
    EXPECT_EQ(s.end.cd_disk, c.cd_disk);
    EXPECT_EQ(s.end.cd_offset, c.cd_offset);
    EXPECT_EQ(s.end.this_disk, c.this_disk);
    EXPECT_EQ(s.end.entries_here, c.entries_here);
    EXPECT_EQ(s.end.entries_total, 3u);
    read_as_split_archive(dir_, piece(), c.first_room, c.capacity, c.readers & INFO_ZIP, c.readers & SEVEN_ZIP);
  }
}

TEST_F(EngineWriter, FirstSegmentOfOnlyTheMarkerPutsTheFirstMemberIntoTheNext) {
  use_zip(test::build_zip(test::members_of_sizes({100, 100})));
  run_.disk_capacity = 1000;
  prepare({-1, -1});
  testing::internal::CaptureStdout();
  ASSERT_EQ(write(-1, 4), 0);
  testing::internal::GetCapturedStdout();
  Spanned s = check_spanned(piece(), source_, 4, 1000);
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[0].disk, 1u);
  EXPECT_EQ(s.entries[0].offset, 0u);
  EXPECT_EQ(s.entries[1].disk, 1u);
  EXPECT_EQ(s.entries[1].offset, 142u);
  read_as_split_archive(dir_, piece(), 4, 1000);
}

}  // namespace
}  // namespace engine_test
