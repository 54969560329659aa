// Member scan: work-list lines, costs, over-long marking and the archives
// the scan refuses.
#include <gtest/gtest.h>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

// Builds small archives in memory, hands them to the fixture as the source ZIP and runs the member
// scan on them. A scan that succeeds leaves its result in two places that must agree: the text
// work list on disk, and the counts, totals and places in the SplitJob. The tests compare both
// with values computed by hand from the ZIP record sizes. For archives that are refused they check
// the result code, and that no work list is left behind. Tests that loop over cases build a fresh
// SplitJob each time, so counts and places from one archive do not reach the next.
class EngineScan : public EngineTest {
 protected:
  // The lists must be named before the scan, because the scan writes its lines to the file that
  // lists.work() names.
  int scan(SplitJob &job) {
    job.lists.name();
    return scan_members(job);
  }
};

TEST_F(EngineScan, WritesOneLinePerMemberInDirectoryOrder) {
  std::vector<test::ZipMember> members(3);
  members[0].name = "a.txt";
  members[0].data = std::string(100, 'a');
  members[1].name = "Dir/b.txt";
  members[1].data = std::string(200, 'b');
  members[1].extra = std::string("\x99\x99\x00\x00", 4);
  members[1].comment = "hi";
  members[2].name = "c.txt";  // same size as a.txt: lines differ in ordinal and name only
  members[2].data = std::string(100, 'c');
  use_zip(test::build_zip(members, {"", "archive comment"}));
  SplitJob job(settings_, run_, disk_);
  ASSERT_EQ(scan(job), 0);
  // A cost is the local record plus the central entry. A.TXT takes 30 + 5 + 100 and 46 + 5,
  // together 186. DIR/B.TXT takes 30 + 9 + 4 + 200 and 46 + 9 + 4 + 2, together 304: the extra
  // field counts twice, the member comment once. Names are listed in upper case.
  EXPECT_EQ(test::read_file(host(job.lists.work())),
            "000000186 000000 000 A.TXT\r\n"
            "000000304 000001 000 DIR/B.TXT\r\n"
            "000000186 000002 000 C.TXT\r\n");
  EXPECT_EQ(job.member_count, 3);
  EXPECT_EQ(job.fitting_count, 3);
  EXPECT_EQ(job.long_total, 0);
  // Every piece repeats the archive comment, so the overhead is the 22-byte end record plus the 15
  // characters of "archive comment".
  EXPECT_EQ(job.piece_overhead, 22 + 15);
  EXPECT_EQ(test::read_file(host("ARCHIVE7.ZIP")), source_);
  // Where each member was found, for the piece writer.
  std::vector<Entry> entries = central_entries(source_);
  ASSERT_EQ(job.places.size(), entries.size());
  // Central entries lie back to back, so adding up the record lengths from cd_offset must give the
  // position of each one.
  size_t at = job.cd_offset;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(size_t(job.places[i].central), at) << i;
    EXPECT_EQ(size_t(job.places[i].central_length), entries[i].record.size()) << i;
    EXPECT_EQ(uint32_t(job.places[i].local), entries[i].offset) << i;
    at += entries[i].record.size();
  }
}

// A member with bit 3 costs its descriptor too (16 bytes with the signature,
// 12 without), so that no piece runs over; in the long-member file it goes
// without the descriptor. A stub put in front of the archive is added to
// every offset.
TEST_F(EngineScan, DataDescriptorsCountInTheCost) {
  std::vector<test::ZipMember> members = test::members_of_sizes({100, 100, 100, 5000});
  // The first member keeps its flags and serves as the reference cost; the other three get bit 3,
  // and the third goes without the descriptor signature.
  for (size_t i = 1; i < members.size(); ++i) members[i].flags = 0x0008;
  members[2].descriptor_signature = false;
  const std::string stub = "MZ" + std::string(998, 's');
  use_zip(test::build_zip(members, {stub, "", false}));
  run_.disk_capacity = 3000;
  settings_.chop_long_auto = 1;
  SplitJob job(settings_, run_, disk_);
  ASSERT_EQ(scan(job), 0);
  // Comes to 200, so the list must show 200, 216 and 212 for the three small members. The long one
  // costs 200 - 100 + 5000 + 16 = 5116, which is over the 3000-byte capacity and gets -001.
  const int32_t plain = 30 + 12 + 100 + 46 + 12;  // FILEnnnn.DAT
  const int32_t long_cost = plain - 100 + 5000 + 16;
  char want[200];
  std::snprintf(want, sizeof want,
                "%09d 000000 000 FILE0000.DAT\r\n%09d 000001 000 FILE0001.DAT\r\n"
                "%09d 000002 000 FILE0002.DAT\r\n%09d 000003 -001 FILE0003.DAT\r\n",
                plain, plain + 16, plain + 12, long_cost);
  EXPECT_EQ(test::read_file(host(job.lists.work())), want);
  // The 16 descriptor bytes come off again here, while the 4-byte marker that opens the
  // long-member file is added: 5116 - 16 + 22 + 4 = 5126.
  EXPECT_EQ(job.long_total, long_cost - 16 + job.piece_overhead + 4);
  // The offsets stored in this archive leave out the 1000-byte stub. The first member's stored
  // offset of 0 therefore has to become 1000 in places, and cd_offset likewise has to be a
  // position in the whole file.
  EXPECT_EQ(job.offset_base, int32_t(stub.size()));
  EXPECT_EQ(job.places[0].local, int32_t(stub.size()));
  EXPECT_EQ(size_t(job.cd_offset), source_.size() - 22 - 4 * (46 + 12));
}

TEST_F(EngineScan, CostCountsTheLocalRecordAsItStands) {
  // A member of 100 bytes named FILE0000.DAT (12) with a central extra
  // field of 9 bytes: the central entry takes 46 + 12 + 9, the local record
  // 30 + 12 + its own extra length + 100.
  struct Case {
    const char *what;
    size_t local_extra;
  } cases[] = {{"local longer", 13}, {"local shorter", 2}, {"equal", 9}, {"local none", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto members = test::members_of_sizes({100});
    members[0].extra = std::string(9, 'c');
    members[0].local_extra = std::string(c.local_extra, 'l');
    use_zip(test::build_zip(members));
    SplitJob job(settings_, run_, disk_);
    ASSERT_EQ(scan(job), 0);
    // Comes to 209 plus the local extra length: 222, 211, 218 and 209 for the four cases. A scan
    // that took the central length of 9 for both records would give 218 throughout and pass just
    // the equal case.
    const long cost = 30 + 12 + long(c.local_extra) + 100 + 46 + 12 + 9;
    EXPECT_EQ(std::stol(test::read_file(host(job.lists.work()))), cost);
  }
}

TEST_F(EngineScan, OverLongTestUsesOverheadAndReserves) {
  // One member FILE0000.DAT of cost 30 + 12 + 1000 + 46 + 12.
  const int32_t cost = 1100;
  // The limit is inclusive: 1100 + 22 = 1122 bytes fit a capacity of 1122 but not one of 1121. A
  // reserve is taken from the capacity first. The 512 bytes for PKUNZIP count against a member
  // only when every diskette carries it, since otherwise a later diskette still has the full room.
  struct Case {
    const char *what;
    int reserve_kind, every_disk;
    int32_t unzip_reserve, capacity;
    bool over_long;
  } cases[] = {
      {"cost and overhead fill the diskette exactly", 0, 0, 0, cost + 22, false},
      {"one byte short", 0, 0, 0, cost + 21, true},
      {"PKsfx reserve", 2, 0, 0, cost + 22 + 1000, true},
      {"PKsfx reserve fits", 2, 0, 0, cost + 22 + 15770, false},
      {"Junior reserve", 3, 0, 0, cost + 22 + 3001, true},
      {"PKUNZIP on every diskette", 1, 1, 512, cost + 22 + 511, true},
      {"PKUNZIP on the first diskette only", 1, 0, 512, cost + 22, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_zip(test::build_zip(test::members_of_sizes({1000})));
    run_.reserve_kind = ReserveKind(c.reserve_kind);
    run_.reserve_every_disk = c.every_disk;
    run_.unzip_reserve = c.unzip_reserve;
    run_.disk_capacity = c.capacity;
    settings_.chop_long_auto = 1;
    SplitJob job(settings_, run_, disk_);
    ASSERT_EQ(scan(job), 0);
    std::string list = test::read_file(host(job.lists.work()));
    // The diskette number starts at column 17, after nine digits, a space, six digits and a space.
    // Four characters cover "-001" as well as "000" with the space behind it.
    EXPECT_EQ(list.substr(17, 4), c.over_long ? "-001" : "000 ") << list;
    EXPECT_EQ(job.fitting_count, c.over_long ? 0 : 1);
    EXPECT_EQ(job.long_total, c.over_long ? cost + job.piece_overhead + 4 : 0);
  }
}

TEST_F(EngineScan, SelfExtractorStubIsSteppedOver) {
  auto members = test::members_of_sizes({300, 700});
  // The stub ends in "PK", so the real signature follows half of a false one; a search that skips
  // too far after a partial match would miss it.
  use_zip(test::build_zip(members, {std::string(5000, 'M') + "PK", ""}));
  SplitJob job(settings_, run_, disk_);
  ASSERT_EQ(scan(job), 0);
  EXPECT_EQ(job.member_count, 2);
  // Here the stored offsets already include the stub, so cd_offset must equal the end record's
  // field with nothing added. That field is at byte 16 of the last 22, as the archive has no
  // comment.
  EXPECT_EQ(job.cd_offset, int32_t(le32(source_, source_.size() - 22 + 16)));
  EXPECT_GT(job.cd_offset, 5000);
}

TEST_F(EngineScan, RefusesArchivesItCannotSplitSafely) {
  auto descriptor = test::members_of_sizes({100, 200});
  descriptor[1].flags = 0x0008;
  std::string sentinel = test::build_zip(test::members_of_sizes({100}));
  // ZIP64 marks the compressed size of the central entry as 0xFFFFFFFF.
  size_t cen = le32(sentinel, sentinel.size() - 22 + 16);
  sentinel.replace(cen + 20, 4, "\xFF\xFF\xFF\xFF");
  std::string bad_offset = test::build_zip(test::members_of_sizes({100, 100}));
  // Byte 42 of a central entry begins its local header offset. The first member's offset is 0, so
  // the change makes it 7, inside that member's own header, where no signature stands.
  size_t cen2 = le32(bad_offset, bad_offset.size() - 22 + 16);
  bad_offset[cen2 + 42] = 7;  // first entry's local header offset points into nothing
  std::string cut_comment = test::build_zip(test::members_of_sizes({100}), {"", "comment"});
  // The end record still announces 7 comment bytes, but 4 remain.
  cut_comment.resize(cut_comment.size() - 3);
  std::string far_directory = test::build_zip(test::members_of_sizes({100}));
  // Stored low byte first, this is 0x7FFFFFF0: still positive as a signed 32-bit number, yet so
  // near the maximum that adding a record length to it could overflow.
  far_directory.replace(far_directory.size() - 22 + 16, 4, "\xF0\xFF\xFF\x7F");
  std::vector<test::ZipMember> long_name(1), max_name(1);
  // The two names sit on either side of the limit: 208 bytes are accepted, 209 refused.
  long_name[0].name = std::string(209, 'N');
  max_name[0].name = std::string(208, 'N');
  struct Case {
    const char *what;
    std::string zip;
    int result;
  } cases[] = {
      {"only an end record", test::build_zip({}), ENGINE_BAD_FORMAT},
      {"data descriptor", test::build_zip(descriptor), ENGINE_DONE},
      {"ZIP64 size", sentinel, ENGINE_BAD_FORMAT},
      {"local header offset wrong", bad_offset, ENGINE_BAD_FORMAT},
      {"name of 209 bytes", test::build_zip(long_name), ENGINE_BAD_FORMAT},
      {"name of 208 bytes", test::build_zip(max_name), ENGINE_DONE},
      {"no ZIP at all", std::string(3000, 'x'), ENGINE_BAD_FORMAT},
      {"archive comment cut short", cut_comment, ENGINE_BAD_FORMAT},
      {"directory offset past the end", far_directory, ENGINE_BAD_FORMAT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    use_zip(c.zip);
    SplitJob job(settings_, run_, disk_);
    EXPECT_EQ(scan(job), c.result);
    // A refusal must leave no work list, even when the fault shows up after some members were
    // read.
    EXPECT_EQ(test::file_exists(host(job.lists.work())), c.result == ENGINE_DONE);
    EXPECT_EQ(test::read_file(host("ARCHIVE7.ZIP")), c.zip);
    // A list left by an accepted case could make the existence check of a following refused case
    // fail.
    dos::remove(job.lists.work());
  }
}

// A ZIP64 block whose sizes fit the 32-bit fields, the fields holding the
// mark: the member is taken, its cost the local record as it stands (the
// block included). A size beyond them needs ZIP64, which a piece set cannot
// carry: refused with its own message.
TEST_F(EngineScan, Zip64SizesThatFitAreTakenOthersNeedZip64) {
  // Builds a 20-byte extra field: tag 1, data length 16, then the uncompressed and the compressed
  // size as 8-byte numbers, low byte first. The order matters, because the reader tells the two
  // sizes apart by position.
  auto block = [](uint64_t usize, uint64_t csize) {
    std::string b("\x01\x00\x10\x00", 4);
    for (uint64_t v : {usize, csize})
      for (int i = 0; i < 8; ++i) b += char((v >> (8 * i)) & 0xFF);
    return b;
  };
  struct Case {
    const char *what;
    bool central_block;  // the central entry's sizes in a block too
    uint64_t usize;
    int result;
  } cases[] = {
      {"local block", false, 100, ENGINE_DONE},
      {"local and central blocks", true, 100, ENGINE_DONE},
      {"uncompressed size of 5 GiB", true, 5ull << 30, ENGINE_NEEDS_ZIP64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto members = test::members_of_sizes({100, 200});
    members[0].local_extra = block(c.usize, 100);
    if (c.central_block) members[0].extra = block(c.usize, 100);
    std::string zip = test::build_zip(members);
    // The directory position is read before the size fields are overwritten. Those writes replace
    // bytes in place, so it stays valid.
    const size_t cen = le32(zip, zip.size() - 22 + 16);
    // With no stub, the first local header starts at byte 0, and its compressed and uncompressed
    // sizes are at 18 and 22. In a central entry the same pair is at 20 and 24.
    for (size_t field : {size_t(18), size_t(22)}) test::set32(zip, field, 0xFFFFFFFF);
    if (c.central_block)
      for (size_t field : {cen + 20, cen + 24}) test::set32(zip, field, 0xFFFFFFFF);
    use_zip(zip);
    SplitJob job(settings_, run_, disk_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan(job), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string message = "\nSoubor " + std::string(run_.zip_path) +
                                " potrebuje ZIP64 (vice nez 4 GB nebo 65 535 clenu), nelze jej rozdelit!\n";
    EXPECT_EQ(test::count(out, message), c.result == ENGINE_NEEDS_ZIP64 ? 1 : 0) << out;
    EXPECT_EQ(test::file_exists(host(job.lists.work())), c.result == ENGINE_DONE);
    if (c.result == ENGINE_DONE) {
      // The local record is 30 + 12 + 20 + 100 = 162 bytes and the central entry 58, or 78 with a
      // block, so the cost is 220 or 240. The 0xFFFFFFFF marks must not enter the sum.
      const long cost = 30 + 12 + 20 + 100 + 46 + 12 + (c.central_block ? 20 : 0);
      EXPECT_EQ(std::stol(test::read_file(host(job.lists.work()))), cost);
      EXPECT_EQ(job.places[0].local_length, 30 + 12 + 20 + 100);
    }
    dos::remove(job.lists.work());
  }
}

TEST_F(EngineScan, RefusesMoreMembersThanTheListAllows) {
  // One member more than the 32767 allowed. The members are empty and named by their index, so the
  // count is what gets the archive refused.
  std::vector<test::ZipMember> members(32768);
  for (size_t i = 0; i < members.size(); ++i) members[i].name = std::to_string(i);
  use_zip(test::build_zip(members));
  SplitJob job(settings_, run_, disk_);
  testing::internal::CaptureStdout();
  // This result goes with a message the scan has printed itself, so the output is checked along
  // with the code.
  EXPECT_EQ(scan(job), ENGINE_REPORTED);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vice nez 32767 clenu"), std::string::npos) << out;
  EXPECT_FALSE(test::file_exists(host(job.lists.work())));
}

}  // namespace
}  // namespace engine_test
