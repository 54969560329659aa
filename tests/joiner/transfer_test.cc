// The member transfer: a piece that disappears or is replaced between its
// validation and the copy of its members fails and says so, it never copies
// bytes of another file as members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"
#include "tests/support/support.h"
#include "tests/support/zip_builder.h"

namespace {

class FaultsPieceGone : public ::testing::Test {
 protected:
  // The host layer reads the drive mapping once: one directory for the
  // whole program, emptied by each test.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    setenv("DOS_DRIVE_C", dir_->path().c_str(), 1);
    setenv("DOS_CWD", "C:\\", 1);
  }
  static void TearDownTestSuite() { delete dir_; }

  test::TempDir &dir() { return *dir_; }
  static test::TempDir *dir_;
};

test::TempDir *FaultsPieceGone::dir_ = nullptr;

TEST_F(FaultsPieceGone, TransferFailsWhenThePieceIsGoneOrShorter) {
  test::ZipMember m;
  m.name = "A.DAT";
  m.data = test::pseudo_random(20000, 1);
  const std::string piece = test::build_zip({m});
  for (const char *change : {"deleted", "cut to half", "emptied"}) {
    SCOPED_TRACE(change);
    test::write_file(dir() / "X01.ZIP", piece);
    auto arc = std::make_unique<joiner::ArchiveState>();
    arc->directory_file = dos::fopen("C:\\D.TMP", "wb");
    arc->members_file = dos::fopen("C:\\M.TMP", "wb");
    joiner::PieceStream in;
    ASSERT_TRUE(arc->directory_file && arc->members_file && in.open("C:\\X01.ZIP"));
    const joiner::Piece found = joiner::validate_piece(in, "C:\\X01.ZIP");
    ASSERT_EQ(found.kind, joiner::PieceKind::zip);
    std::string name = change;
    if (name == "deleted")
      std::remove((dir() / "X01.ZIP").c_str());
    else
      test::write_file(dir() / "X01.ZIP", name == "emptied" ? "" : piece.substr(0, piece.size() / 2));
    EXPECT_EQ(joiner::transfer_piece(*arc, in, found, "C:\\X01.ZIP"), 1);
    EXPECT_FALSE(in);
    dos::fclose(arc->directory_file);
    dos::fclose(arc->members_file);
    // Whatever reached the members work file came from the piece.
    std::string members = test::read_file(dir() / "M.TMP");
    EXPECT_EQ(members, piece.substr(0, members.size()));
  }
}

}  // namespace

namespace joiner_test {
namespace {

// A piece gone between validation and transfer: failure, with its central
// headers already in the directory work file.
TEST_F(JoinerRoutines, TransferOfAPieceThatIsGone) {
  const std::string zip = test::build_zip(test::members_of_sizes({100, 200}));
  put("P.ZIP", zip);
  std::unique_ptr<joiner::ArchiveState> arc(new joiner::ArchiveState);
  arc->directory_file = dos::fopen("C:\\ADR", "wb");
  arc->members_file = dos::fopen("C:\\CLE", "wb");
  joiner::PieceStream in;
  ASSERT_TRUE(arc->directory_file && arc->members_file && in.open("C:\\P.ZIP"));
  int result = -1;
  std::string out = printed([&] {
    const joiner::Piece piece = joiner::validate_piece(in, "C:\\P.ZIP");
    ASSERT_EQ(piece.kind, joiner::PieceKind::zip);
    dos::remove("C:\\P.ZIP");
    result = joiner::transfer_piece(*arc, in, piece, "C:\\P.ZIP");
  });
  EXPECT_EQ(out, "Soubor: C:\\P.ZIP..+..");
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(in);
  EXPECT_EQ(arc->entry_count, 2u);
  dos::fclose(arc->directory_file);
  dos::fclose(arc->members_file);
  EXPECT_EQ(get("ADR"), zip.substr(end_record(zip).cd_offset, end_record(zip).cd_size));
}

// A local-header offset that holds the ZIP64 mark, its value in the entry's
// ZIP64 block: the rebased offset goes into the field itself, everything
// else of the entry is copied as it is.
TEST_F(JoinerRoutines, TransferRebasesAnOffsetGivenInAZip64Block) {
  auto members = test::members_of_sizes({100, 200});
  const uint32_t second = 30 + 12 + 100;
  members[1].extra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
  test::set32(members[1].extra, 4, second);
  members[1].local_extra = "";
  std::string zip = test::build_zip(members);
  const size_t cd = end_record(zip).cd_offset, entry = cd + 46 + 12;
  test::set32(zip, entry + 42, 0xFFFFFFFF);
  put("P.ZIP", zip);
  std::unique_ptr<joiner::ArchiveState> arc(new joiner::ArchiveState);
  arc->directory_file = dos::fopen("C:\\ADR", "wb");
  arc->members_file = dos::fopen("C:\\CLE", "wb");
  arc->members_length = 1000;  // a piece before this one
  joiner::PieceStream in;
  ASSERT_TRUE(arc->directory_file && arc->members_file && in.open("C:\\P.ZIP"));
  int result = -1;
  printed([&] {
    const joiner::Piece piece = joiner::validate_piece(in, "C:\\P.ZIP");
    ASSERT_EQ(piece.kind, joiner::PieceKind::zip);
    result = joiner::transfer_piece(*arc, in, piece, "C:\\P.ZIP");
  });
  EXPECT_EQ(result, 0);
  dos::fclose(arc->directory_file);
  dos::fclose(arc->members_file);
  std::string want = zip.substr(cd, end_record(zip).cd_size);
  test::set32(want, 42, 1000);
  test::set32(want, entry - cd + 42, 1000 + second);
  EXPECT_EQ(get("ADR"), want);
}

}  // namespace
}  // namespace joiner_test
