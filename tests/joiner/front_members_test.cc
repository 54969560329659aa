// The members that go first: their names, the slots the look at the pieces
// keeps for them and the transfer fills, a piece rolled back after its
// record went into its slot, and the work files laid out when the output is
// assembled. Every way gives the same archive.
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

TEST(FrontRank, TheNamesThatGoFirst) {
  struct Case {
    const char *name;
    int rank;
  } cases[] = {
      {"mimetype", 0},
      {"META-INF/", 1},
      {"META-INF/MANIFEST.MF", 1},
      {"MIMETYPE", -1},
      {"mimetype.txt", -1},
      {"META-INF", -1},
      {"META-INF/manifest.mf", -1},
      {"META-INF/container.xml", -1},
      {"a/mimetype", -1},
      {"", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joiner::front_rank(c.name, std::strlen(c.name)), c.rank);
    if (c.rank >= 0) {
      EXPECT_TRUE(joiner::may_be_front(std::strlen(c.name)));
    }
  }
}

class JoinerFront : public JoinerRoutines {
 protected:
  void SetUp() override {
    JoinerRoutines::SetUp();
    test::ZipMember manifest;
    manifest.name = "META-INF/MANIFEST.MF";
    manifest.data = "Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n";
    test::ZipMember directory;
    directory.name = "META-INF/";
    test::ZipMember mimetype;
    mimetype.name = "mimetype";
    mimetype.data = "application/epub+zip";
    std::vector<test::ZipMember> two = test::members_of_sizes({200000}, "B");
    two.insert(two.begin(), manifest);
    std::vector<test::ZipMember> three = test::members_of_sizes({500}, "C");
    three.insert(three.begin(), mimetype);
    three.push_back(directory);
    // The look finds the end record of a piece with a comment too.
    pieces_ = {test::build_zip(test::members_of_sizes({3000}, "A"), {"", "first"}),
               test::build_zip(two, {"", "second"}), test::build_zip(three)};
    for (size_t i = 0; i < pieces_.size(); ++i) put("P0" + std::to_string(i + 1) + ".ZIP", pieces_[i]);
    std::strcpy(run_.directory_name, "C:\\ADR");
    std::strcpy(run_.members_name, "C:\\CLE");
  }

  // Fresh work files for pieces named `prefix`P01.ZIP, ...; with `look`
  // the slots kept first, as on the hard disk.
  void start(const std::string &prefix, bool look) {
    arc_.reset(new joiner::ArchiveState);
    ASSERT_EQ(joiner::create_work_files(run_, *arc_), joiner::GO_ON);
    std::strcpy(arc_->stem, "P");
    arc_->digit_position =
        set_file_name(arc_->piece_name, sizeof arc_->piece_name, prefix.c_str(), "P", 0, "ZIP");
    if (look) {
      ASSERT_EQ(joiner::reserve_front_members(run_, *arc_), joiner::GO_ON);
    }
  }
  joiner::Taken take(const std::string &name) {
    joiner::Taken taken = joiner::Taken::fatal;
    testing::internal::CaptureStderr();
    printed([&] { taken = joiner::take_piece(run_, *arc_, name.c_str()); });
    testing::internal::GetCapturedStderr();
    return taken;
  }
  // The work files laid out and closed, and put together as the output
  // assembly does; whether the members work file was written again.
  std::string assemble(bool *rewritten = nullptr) {
    joiner::close_work_files(*arc_);
    const std::string before = get("CLE");
    EXPECT_EQ(joiner::put_front_first(run_, *arc_), joiner::GO_ON);
    const std::string members = get("CLE"), directory = get("ADR");
    if (rewritten) *rewritten = members != before;
    EXPECT_EQ(int64_t(members.size()), arc_->members_length);
    EXPECT_EQ(int64_t(directory.size()), arc_->directory_length);
    std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    set16(end, 8, arc_->entry_count);
    set16(end, 10, arc_->entry_count);
    set32(end, 12, uint32_t(arc_->directory_length));
    set32(end, 16, uint32_t(arc_->members_length));
    put("OUT.ZIP", members + directory + end);
    std::string out = get("OUT.ZIP");
    EXPECT_FALSE(test::read_zip(dir_ / "OUT.ZIP").empty());
    test::bsdtar_stream_test(dir_ / "OUT.ZIP");
    expect_local_order_is_central(out);
    EXPECT_TRUE(work_files().empty());   // no copy of a work file left
    return out;
  }

  std::vector<std::string> pieces_;
  joiner::RunState run_;
  std::unique_ptr<joiner::ArchiveState> arc_;
};

// The same three pieces joined with the slots filled by the transfer, and
// without slots (as on diskettes): one archive, mimetype first, then the
// manifest and META-INF/ in the order they came, then every other member
// in the order of the pieces.
TEST_F(JoinerFront, SlotsOrTheLayoutAtTheEndGiveOneArchive) {
  const std::vector<std::string> order = {"mimetype", "META-INF/MANIFEST.MF", "META-INF/", "A0000.DAT", "B0000.DAT",
                                          "C0000.DAT"};
  std::string outputs[2];
  for (bool look : {true, false}) {
    SCOPED_TRACE(look ? "slots" : "laid out at the end");
    start("C:\\", look);
    EXPECT_EQ(arc_->front.slots.size(), look ? 3u : 0u);
    for (const char *p : {"C:\\P01.ZIP", "C:\\P02.ZIP", "C:\\P03.ZIP"}) EXPECT_EQ(take(p), joiner::Taken::joined);
    bool rewritten = true;
    outputs[look] = assemble(&rewritten);
    // The slots leave nothing to move.
    EXPECT_EQ(rewritten, !look);
    EXPECT_EQ(central_names(outputs[look]), order);
    expect_same_records_by_name(pieces_, outputs[look]);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// A slot whose piece is not joined after all (refused at its turn) is
// left out of the output with nothing in its place.
TEST_F(JoinerFront, ASlotLeftEmptyIsDropped) {
  start("C:\\", true);
  put("P03.ZIP", "not a ZIP any more");
  for (const char *p : {"C:\\P01.ZIP", "C:\\P02.ZIP"}) EXPECT_EQ(take(p), joiner::Taken::joined);
  EXPECT_EQ(take("C:\\P03.ZIP"), joiner::Taken::refused);
  const std::string out = assemble();
  EXPECT_EQ(central_names(out), (std::vector<std::string>{"META-INF/MANIFEST.MF", "A0000.DAT", "B0000.DAT"}));
  expect_same_records_by_name({pieces_[0], pieces_[1]}, out);
}

// The manifest's piece dropped after its record went into the work files
// (a read error further on in the piece): the roll-back takes the record
// back out, and empties its slot again, and the piece read again from a
// good copy puts it there once more. With slots and without.
TEST_F(JoinerFront, APieceRolledBackAfterItsRecordWasPlaced) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  const std::string worn = dir_ / "worn.img", good = dir_ / "good.img";
  test::make_blank_image(worn, 1440);
  for (const char *p : {"P01.ZIP", "P02.ZIP", "P03.ZIP"}) test::mcopy_in(worn, dir_ / p);
  ASSERT_EQ(test::shell("cp '" + worn + "' '" + good + "'"), 0);
  const std::vector<long> sectors = sectors_of(worn, "P02.ZIP");
  ASSERT_GT(sectors.size(), 300u);
  std::string outputs[2];
  for (bool look : {true, false}) {
    SCOPED_TRACE(look ? "slots" : "laid out at the end");
    setenv("DOS_DRIVE_A", (worn + ";" + good).c_str(), 1);
    setenv("DOS_TEST_BAD_SECTORS", (worn + ":" + std::to_string(sectors[sectors.size() / 2])).c_str(), 1);
    dos::host::reset();
    start("A:\\", look);
    ASSERT_EQ(arc_->front.slots.size(), look ? 3u : 0u);
    const int64_t reserved = arc_->front.reserved;
    EXPECT_EQ(take("A:\\P01.ZIP"), joiner::Taken::joined);
    EXPECT_EQ(take("A:\\P02.ZIP"), joiner::Taken::dropped);
    EXPECT_TRUE(arc_->front.records.empty());
    for (const joiner::FrontSlot &s : arc_->front.slots) EXPECT_FALSE(s.filled) << s.name;
    EXPECT_EQ(arc_->members_length, reserved + int64_t(end_record(pieces_[0]).cd_offset));
    // The copy in the drive: the second image the changer holds.
    dos::diskettes_may_change();
    dos::disk_confirmed(0, 0);
    dos::disk_confirmed(0, 0);
    EXPECT_EQ(take("A:\\P02.ZIP"), joiner::Taken::joined);
    EXPECT_EQ(take("A:\\P03.ZIP"), joiner::Taken::joined);
    unsetenv("DOS_TEST_BAD_SECTORS");
    bool rewritten = look;
    outputs[look] = assemble(&rewritten);
    EXPECT_EQ(rewritten, !look);
    EXPECT_EQ(central_names(outputs[look]), (std::vector<std::string>{"mimetype", "META-INF/MANIFEST.MF", "META-INF/",
                                                                      "A0000.DAT", "B0000.DAT", "C0000.DAT"}));
    expect_same_records_by_name(pieces_, outputs[look]);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  test::fsck_image(worn);
  test::fsck_image(good);
}

}  // namespace
}  // namespace joiner_test
