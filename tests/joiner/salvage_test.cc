// The salvage walk over archives with parts that cannot be read: members
// found by the central directory where it reads whole, else by their local
// records (sizes from the header or the descriptor), lost ones named or
// counted; and a piece on a worn diskette taken member by member.
#include "joiner/salvage.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

// An archive in memory whose bytes in `holes` (from, to) cannot be read.
class MemorySource : public joiner::SalvageSource {
 public:
  MemorySource(std::string bytes, std::vector<std::pair<size_t, size_t>> holes)
      : bytes_(std::move(bytes)), holes_(std::move(holes)) {}
  int64_t size() const override { return int64_t(bytes_.size()); }
  bool read(int64_t pos, void *out, size_t n) override {
    if (pos < 0 || pos + int64_t(n) > size()) return false;
    for (const auto &h : holes_)
      if (size_t(pos) < h.second && h.first < size_t(pos) + n) return false;
    std::memcpy(out, bytes_.data() + pos, n);
    return true;
  }

 private:
  std::string bytes_;
  std::vector<std::pair<size_t, size_t>> holes_;
};

joiner::SalvagePlan plan(const std::string &zip, std::vector<std::pair<size_t, size_t>> holes) {
  MemorySource src(zip, std::move(holes));
  return joiner::plan_salvage(src, joiner::piece_frame(joiner::find_piece_end(src)));
}

std::vector<std::string> names(const joiner::SalvagePlan &p) {
  std::vector<std::string> out;
  for (const joiner::SalvageMember &m : p.members) out.push_back(m.name);
  return out;
}

// Reads fail in units of SALVAGE_UNIT bytes: a hole at byte `at` loses the
// whole unit around it. Six records of 3042 bytes from 0 on; the directory
// at 18252, the first entry 658 bytes long (a comment), the others 58; the
// end record at 19200.
TEST(SalvageWalk, ByTheDirectoryOrByTheLocalRecords) {
  std::vector<test::ZipMember> members = test::members_of_sizes({3000, 3000, 3000, 3000, 3000, 3000});
  members[0].comment = std::string(600, 'c');
  const std::string zip = test::build_zip(members, {"", "comment"});
  const std::vector<Entry> entries = joiner_test::entries(zip);
  ASSERT_EQ(test::end_record(zip).cd_offset, 18252u);
  std::vector<std::string> all;
  for (const Entry &e : entries) all.push_back(e.name);
  auto but = [&](std::initializer_list<size_t> out) {
    std::vector<std::string> v;
    for (size_t i = 0; i < all.size(); ++i)
      if (std::find(out.begin(), out.end(), i) == out.end()) v.push_back(all[i]);
    return v;
  };
  const size_t data3 = 9300, header2 = 6100, header1 = 3100;
  const size_t entry0 = 18300, entries01 = 18500, entries1_5 = 19210;  // the last with the end record
  struct Case {
    const char *what;
    std::vector<size_t> holes;
    bool by_directory;
    std::vector<std::string> found;     // planned, in file order
    std::vector<std::string> lost;
    long unnamed;
  } cases[] = {
      {"nothing lost", {}, true, all, {}, 0},
      // A hole in the data is met when the member is read, after the plan.
      {"a member's data", {data3}, true, all, {}, 0},
      {"a local header", {header2}, true, but({2}), {all[2]}, 0},
      // Without the directory whole: every member by its record.
      {"the directory's first entry", {entry0}, false, all, {}, 0},
      {"the end record", {entries1_5}, false, all, {}, 0},
      // A header and the directory: an entry read names the member lost
      // and gives the place of the next record.
      {"a header and the first entries", {header2, entries01}, false, but({2}), {all[2]}, 0},
      // The end record counts a member that no entry read names.
      {"another header and the first entries", {header1, entries01}, false, but({1}), {}, 1},
      // Without the end record the walk ends at the header it cannot read:
      // one lost at least.
      {"a header and the end record", {header2, entries1_5}, false, {all[0], all[1]}, {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<size_t, size_t>> holes;
    for (size_t at : c.holes) holes.push_back({at, at + 1});
    const joiner::SalvagePlan p = plan(zip, holes);
    EXPECT_EQ(p.by_directory, c.by_directory);
    EXPECT_EQ(names(p), c.found);
    EXPECT_EQ(p.lost, c.lost);
    EXPECT_EQ(p.lost_unnamed, c.unnamed);
    for (const joiner::SalvageMember &m : p.members) {
      SCOPED_TRACE(m.name);
      auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.name == m.name; });
      ASSERT_NE(e, entries.end());
      EXPECT_EQ(m.local, int64_t(e->offset));
      EXPECT_EQ(zip.substr(size_t(m.local), size_t(m.length)), e->local);
      // The directory's entry, or one made from the local header that says
      // what the directory's does.
      std::string central(m.central.begin(), m.central.end());
      set16(central, 34, 0);
      set32(central, 42, 0);
      if (m.from_directory) {
        EXPECT_EQ(central, e->central);
      } else {
        EXPECT_EQ(central.substr(46), e->name);
        for (size_t field : {10, 12, 14}) EXPECT_EQ(test::le16(central, field), test::le16(e->central, field));
        for (size_t field : {16, 20, 24}) EXPECT_EQ(test::le32(central, field), test::le32(e->central, field));
      }
    }
  }
}

// Members whose sizes only their descriptor holds (a streaming writer),
// found by their local records: the descriptor, with or without its
// signature, is where the size it holds ends the data.
TEST(SalvageWalk, DescriptorsGiveTheSizesOfStreamedMembers) {
  std::vector<test::ZipMember> members = test::members_of_sizes({600, 0, 1800, 300});
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].flags = 0x0008;
    members[i].descriptor_signature = i % 2 == 0;
  }
  // A long first entry keeps the unit of the end record off the records.
  members[0].comment = std::string(1200, 'c');
  const std::string zip = test::build_zip(members);
  const std::vector<Entry> entries = joiner_test::entries(zip);
  for (auto holes : {std::vector<std::pair<size_t, size_t>>{}, {{zip.size() - 5, zip.size() - 4}}}) {
    SCOPED_TRACE(holes.size());
    const joiner::SalvagePlan p = plan(zip, holes);
    ASSERT_EQ(p.members.size(), members.size());
    EXPECT_TRUE(p.lost.empty());
    for (size_t i = 0; i < members.size(); ++i) {
      const joiner::SalvageMember &m = p.members[i];
      EXPECT_EQ(zip.substr(size_t(m.local), size_t(m.length)), entries[i].local);
      EXPECT_EQ(m.csize, members[i].data.size());
      EXPECT_EQ(m.crc, test::crc32(members[i].data));
    }
  }
}

// A stub put in front of an archive whose offsets do not count it: the
// directory's offsets are moved by what lies in front, and without the
// directory the walk begins at the first local header.
TEST(SalvageWalk, AStubInFront) {
  std::vector<test::ZipMember> members = test::members_of_sizes({900, 1100, 700});
  const std::string stub(3000, 'S');
  const std::string zip = test::build_zip(members, {stub, "", false});
  for (auto holes : {std::vector<std::pair<size_t, size_t>>{}, {{zip.size() - 3, zip.size() - 2}}}) {
    SCOPED_TRACE(holes.size());
    const joiner::SalvagePlan p = plan(zip, holes);
    ASSERT_EQ(p.members.size(), 3u);
    EXPECT_EQ(p.members[0].local, int64_t(stub.size()));
    EXPECT_EQ(p.by_directory, holes.empty());
  }
}

class SalvagePiece : public JoinerRoutines {};

// A piece on a worn diskette taken member by member: the members that read
// whole go into the work files with their entries, those that cannot be
// read are named, and what the work files make is a sound ZIP.
TEST_F(SalvagePiece, MembersThatReadWholeAreTakenTheOthersNamed) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  const std::vector<test::ZipMember> members = test::members_of_sizes({3000, 4000, 2000, 5000});
  const std::string piece = test::build_zip(members, {"", "first"});
  put("P01.ZIP", piece);
  const std::string image = dir_ / "worn.img";
  test::make_blank_image(image, 1440);
  ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + (dir_ / "P01.ZIP") + "' ::"), 0);
  // The first data sector is 33: the second member's data begins in the
  // piece's seventh sector.
  const std::vector<Entry> entries = joiner_test::entries(piece);
  const long bad = 33 + long(entries[1].offset + 100) / 512;
  setenv("DOS_DRIVE_A", image.c_str(), 1);
  setenv("DOS_TEST_BAD_SECTORS", (image + ":" + std::to_string(bad)).c_str(), 1);
  dos::host::reset();
  const std::string before = test::read_file(image);

  joiner::RunState run;
  std::strcpy(run.directory_name, "C:\\ADR");
  std::strcpy(run.members_name, "C:\\CLE");
  auto arc = std::make_unique<joiner::ArchiveState>();
  arc->checker = &run.checker;
  ASSERT_EQ(joiner::create_work_files(run, *arc), joiner::GO_ON);
  joiner::Taken taken = joiner::Taken::fatal;
  testing::internal::CaptureStderr();
  const std::string out = printed([&] { taken = joiner::take_piece(run, *arc, "A:\\P01.ZIP", true); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "A:\\P01.ZIP: Input/output error\n");
  unsetenv("DOS_TEST_BAD_SECTORS");
  EXPECT_EQ(taken, joiner::Taken::joined);
  EXPECT_EQ(out, "Soubor: A:\\P01.ZIP..nelze precist!\nSoubor: A:\\P01.ZIP po clenech..+..OK\n"
                 "Clen FILE0001.DAT nelze precist, vynechavam!\n");
  EXPECT_EQ(run.lost_members, 1);
  EXPECT_EQ(run.exit_code, joiner::EXIT_INCOMPLETE);
  EXPECT_EQ(run.checker.tally.checked, 3);
  EXPECT_EQ(arc->pieces_done, 1);
  EXPECT_EQ(arc->entry_count, 3u);
  joiner::close_work_files(*arc);
  // The work files and the piece's end record make the joined archive.
  std::string end(reinterpret_cast<const char *>(arc->end_template), 22 + 5);
  set16(end, 8, 3);
  set16(end, 10, 3);
  set32(end, 12, uint32_t(arc->directory_length));
  set32(end, 16, uint32_t(arc->members_length));
  put("JOINED.ZIP", get("CLE") + get("ADR") + end);
  const std::vector<Entry> joined = joiner_test::entries(get("JOINED.ZIP"));
  ASSERT_EQ(joined.size(), 3u);
  for (size_t i = 0, j = 0; i < entries.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(joined[j].central, entries[i].central);
    EXPECT_EQ(joined[j].local, entries[i].local);
    ++j;
  }
  expect_valid("JOINED.ZIP");
  EXPECT_EQ(test::read_file(image), before);
}

}  // namespace
}  // namespace joiner_test
