// Disk assignment: diskettes filled in descending cost order, the member
// list, carried-over fills, the long-member file's diskettes and the limits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

// Runs the scan and the assignment on an archive built for the test, then reads the diskette of
// each member back from the work list. It also keeps what was printed and the names of the lists,
// so that a test can check them after the job is gone.
class EngineAssign : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The engine runs its sorts through COMSPEC. It belongs to the whole process and one test
    // points it elsewhere, so it is set again before each test.
    setenv("COMSPEC", test::doscmd_bin(), 1);
    settings_.chop_long_auto = 1;
  }
  // Members FILEnnnn.DAT of the given costs (their headers take 100 bytes).
  void use_costs(const std::vector<uint32_t> &costs) {
    std::vector<uint32_t> sizes;
    // A name of 12 characters costs 30 + 12 bytes in the local header and 46 + 12 in the central
    // directory, 100 in all. A cost below 100 would wrap round to a huge size.
    for (uint32_t c : costs) sizes.push_back(c - 100);
    use_zip(test::build_zip(test::members_of_sizes(sizes)));
  }
  // Scan and assignment; the diskette of every member in ordinal order.
  std::vector<int> assign(SplitJob &job, int *result = nullptr) {
    // The lists must have their names before these are copied for the checks.
    job.lists.name();
    work_list_ = job.lists.work();
    sorted_list_ = job.lists.sorted();
    testing::internal::CaptureStdout();
    int r = scan_members(job);
    // Assignment needs the lists of a successful scan; after a failed one its result is passed on
    // unchanged.
    if (r == 0) r = assign_disks(job);
    printed_ = testing::internal::GetCapturedStdout();
    if (result) *result = r;
    std::vector<int> disks;
    std::istringstream list(test::read_file(host(work_list_)));
    // The diskette number is read from the four characters after the first 17; stoi skips leading
    // blanks and stops at the first character that is no digit.
    for (std::string line; std::getline(list, line);) disks.push_back(std::stoi(line.substr(17, 4)));
    return disks;
  }
  // Scan and assignment of a fresh job; its result.
  int assign_result() {
    SplitJob job(settings_, run_, disk_);
    // Starts at -1 so that a result never set cannot be taken for success.
    int result = -1;
    assign(job, &result);
    return result;
  }
  std::string printed_;
  std::string work_list_, sorted_list_;  // names of the last job's lists
};

TEST_F(EngineAssign, DiskettesTakeTheLargestMembersThatStillFit) {
  // A diskette must hold its costs plus 22 bytes. In the first row 70000 + 30000 + 22 fills
  // diskette 1, and 50000 + 40000 + 10000 + 22 rounds up to 100352 on diskette 2. In the second,
  // equal costs are taken from the highest ordinal down, so the first member is left for diskette
  // 2. In the third, both members would fit exactly but for the 512 bytes already used.
  struct Case {
    const char *what;
    std::vector<uint32_t> costs;
    int32_t capacity, fill;
    std::vector<int> disks;
    int32_t disk_count;
    const char *message;
  } cases[] = {
      {"70/50/40/30/10", {70000, 50000, 40000, 30000, 10000}, 100352, 0, {1, 2, 2, 1, 2}, 2,
       "Zbyvajici kapacita posledni (2.) diskety: 0 B (zaplneno 100 352 B)\n"},
      {"equal costs in ordinal order", {30000, 30000, 30000}, 60022, 0, {2, 1, 1}, 2,
       "(2.) diskety: 29 814 B (zaplneno 30 208 B)\n"},
      {"initial fill counts on diskette 1", {40000, 30000}, 70022, 512, {1, 2}, 2,
       "(2.) diskety: 39 814 B (zaplneno 30 208 B)\n"},
      {"carried fill leaves no room on diskette 1", {40000, 30000}, 100352, 99840, {2, 2}, 2,
       "(2.) diskety: 30 208 B (zaplneno 70 144 B)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_costs(c.costs);
    run_.disk_capacity = c.capacity;
    // The assignment writes the new fill back to run_, so each case has to set its own.
    run_.disk_fill = c.fill;
    SplitJob job(settings_, run_, disk_);
    int result = -1;
    EXPECT_EQ(assign(job, &result), c.disks);
    EXPECT_EQ(result, 0) << printed_;
    EXPECT_EQ(job.disk_count, c.disk_count);
    EXPECT_NE(printed_.find(c.message), std::string::npos) << printed_;
    EXPECT_FALSE(test::file_exists(host(sorted_list_)));
  }
}

TEST_F(EngineAssign, MemberListPlacesListedMembersFirst) {
  // Names count from 0, so FILE0004.DAT is the fifth member, of cost 10000. Placed first, it
  // shares diskette 1 with the 70000; 50000 and 40000 go to diskette 2, and 30000 fits on neither
  // and needs a third. Without a match the result is the usual 1, 2, 2, 1, 2.
  struct Case {
    const char *what;
    std::string list;
    std::vector<int> disks;
    bool used;
  } cases[] = {
      {"listed small member first", "FILE0004.DAT\r\n", {1, 2, 2, 3, 1}, true},
      // Backslashes: ListPathWithBackslashMatchesTheMemberName.
      {"lower case", "file0004.dat\r\n", {1, 2, 2, 3, 1}, true},
      // The last line counts however it ends.
      {"last line ended by a lone LF", "OTHER.DAT\nFILE0004.DAT\n", {1, 2, 2, 3, 1}, true},
      {"last line ended by a lone CR", "OTHER.DAT\rFILE0004.DAT\r", {1, 2, 2, 3, 1}, true},
      {"last line without line end", "OTHER.DAT\r\nFILE0004.DAT", {1, 2, 2, 3, 1}, true},
      {"empty lines only", "\r\n\n", {1, 2, 2, 1, 2}, false},
      {"leading blank matches nothing", " FILE0004.DAT\r\n", {1, 2, 2, 1, 2}, false},
      {"name of no member", "OTHER.DAT\r\n", {1, 2, 2, 1, 2}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_costs({70000, 50000, 40000, 30000, 10000});
    run_.disk_capacity = 100352;
    run_.disk_fill = 0;
    test::write_file(host("ARCHIVE7.LST"), c.list);
    run_.use_member_list = 1;
    std::snprintf(run_.member_list_path, PATH_FIELD, "ARCHIVE7.LST");
    SplitJob job(settings_, run_, disk_);
    EXPECT_EQ(assign(job), c.disks);
    EXPECT_EQ(printed_.find("\nseznam-pouzito: FILE0004.DAT...") != std::string::npos, c.used)
        << printed_;
  }
  // A list that cannot be opened is dropped for this archive.
  use_costs({70000, 50000});
  std::snprintf(run_.member_list_path, PATH_FIELD, "MISSING.LST");
  run_.use_member_list = 1;
  SplitJob job(settings_, run_, disk_);
  assign(job);
  // The switch is cleared in run_ itself, not just in the job.
  EXPECT_EQ(run_.use_member_list, 0);
}

TEST_F(EngineAssign, ListPathWithBackslashMatchesTheMemberName) {
  std::vector<test::ZipMember> members = test::members_of_sizes({70000, 10000}, "DIR/F");
  use_zip(test::build_zip(members));
  // The two members do not fit together, so their order shows. Without a match the larger would
  // take diskette 1; the listed F0001 takes it instead, giving 2, 1.
  run_.disk_capacity = 75000;
  test::write_file(host("ARCHIVE7.LST"), "dir\\f0001.dat\r\n");
  run_.use_member_list = 1;
  std::snprintf(run_.member_list_path, PATH_FIELD, "ARCHIVE7.LST");
  SplitJob job(settings_, run_, disk_);
  EXPECT_EQ(assign(job), (std::vector<int>{2, 1}));
}

TEST_F(EngineAssign, LongMemberFileDiskettes) {
  // The first row leaves 100352 - 50176 = 50176 bytes on diskette 1. Of the 200026 bytes, 149850
  // remain, one full diskette and 49498 more, which round up to 49664. In the last row 310026
  // bytes start on the empty diskette 1, fill three and leave 8970, rounded up to 9216. The last
  // diskette's number is disk_count plus extra_disks.
  struct Case {
    const char *what;
    std::vector<uint32_t> costs;
    int32_t disk_count, extra_disks, spill_room;
    bool fresh;
    const char *message;
  } cases[] = {
      // 50000 + 22 rounds to 50176; 200000 + 22 + 4 more spill onto two diskettes.
      {"long file spills over two more diskettes", {50000, 200000}, 1, 2, 50176, false,
       "(3.) diskety: 50 688 B (zaplneno 49 664 B)\n"},
      {"no room for the marker: a diskette of its own", {100330, 150000}, 1, 2, 100352, true,
       "(3.) diskety: 50 176 B (zaplneno 50 176 B)\n"},
      {"every member over-long", {150000, 160000}, 1, 3, 100352, false,
       "(4.) diskety: 91 136 B (zaplneno 9 216 B)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_costs(c.costs);
    run_.disk_capacity = 100352;
    run_.disk_fill = 0;
    SplitJob job(settings_, run_, disk_);
    int result = -1;
    assign(job, &result);
    EXPECT_EQ(result, 0) << printed_;
    EXPECT_EQ(job.disk_count, c.disk_count);
    EXPECT_EQ(job.extra_disks, c.extra_disks);
    EXPECT_EQ(job.spill_room, c.spill_room);
    EXPECT_EQ(job.long_on_fresh_disk, c.fresh);
    EXPECT_NE(printed_.find(c.message), std::string::npos) << printed_;
  }
}

TEST_F(EngineAssign, ArchiveCopiedWholeCountsItsOwnLength) {
  // One member of cost 70000; the archive carries a stub of 20000 bytes.
  struct Case {
    const char *what;
    int32_t capacity;
    bool whole;
  } cases[] = {{"stub and all fit", 100352, true}, {"only the piece fits", 80384, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_zip(test::build_zip(test::members_of_sizes({70000 - 100}), {std::string(20000, 'M'), ""}));
    run_.disk_capacity = c.capacity;
    run_.disk_fill = 0;
    SplitJob job(settings_, run_, disk_);
    int result = -1;
    assign(job, &result);
    EXPECT_EQ(result, 0) << printed_;
    EXPECT_EQ(job.whole_archive, c.whole);
    EXPECT_EQ(job.disk_count, 1);
    // The fill carried over is the room the archive (or its piece) takes.
    EXPECT_EQ(run_.disk_fill, c.whole ? round_up(int32_t(source_.size()), 512) : round_up(70022, 512));
    job.lists.finish(run_.zip_base);
  }
}

TEST_F(EngineAssign, SetsBeyondNinetyNinePiecesAreRefused) {
  use_costs(std::vector<uint32_t>(100, 1000));
  // One member takes 1000 + 22 bytes and two would take 2022, so each of the 100 members needs its
  // own diskette, one more than a set may have.
  run_.disk_capacity = 1100;
  EXPECT_EQ(assign_result(), ENGINE_REPORTED);
  EXPECT_NE(printed_.find("vice nez 99"), std::string::npos) << printed_;
  EXPECT_FALSE(test::file_exists(host(work_list_)));
}

TEST_F(EngineAssign, ArchiveOfTwoGigabytesIsRefusedUnread) {
  use_zip("");
  // The size is 2147483648, one more than a signed 32-bit number holds. Extending the empty file
  // only sets its length; it contains no valid archive, so the refusal has to come from the size.
  ASSERT_EQ(::truncate(host("ARCHIVE7.ZIP").c_str(), 0x80000000L), 0);
  EXPECT_EQ(assign_result(), ENGINE_REPORTED);
  EXPECT_NE(printed_.find("2 GB"), std::string::npos) << printed_;
  EXPECT_FALSE(test::file_exists(host(work_list_)));
}

TEST_F(EngineAssign, FailingSortIsReported) {
  use_costs({70000, 50000});
  run_.disk_capacity = 100022;
  // With no interpreter to run, the sort cannot start. This gives a result of its own, not
  // ENGINE_REPORTED, and the work list must still be removed.
  setenv("COMSPEC", "/nonexistent/doscmd", 1);
  EXPECT_EQ(assign_result(), ENGINE_SORT_FAILED);
  EXPECT_FALSE(test::file_exists(host(work_list_)));
}

}  // namespace
}  // namespace engine_test
