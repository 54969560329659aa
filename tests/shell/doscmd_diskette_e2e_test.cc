// COPY, MOVE and SORT onto a diskette image: a file that fits is there for
// mtools and fsck.fat; one that does not fit fails, keeps its source and
// leaves no partial file on the diskette.
#include "tests/shell/fixture.h"

namespace {

// A blank 360 KB image on D: and the mdir listing of it.
std::string blank_image(const test::TempDir &d, std::string &listing) {
  std::string image = d / "DISK.IMG";
  std::filesystem::remove(image);
  test::make_blank_image(image, 360);
  listing = test::mdir(image);
  return image;
}

}  // namespace

TEST_F(ShellTest, ShellCopyToDiskette) {
  for (uint32_t size : {1000u, 200000u}) {
    SCOPED_TRACE(size);
    std::string blank, image = blank_image(d_, blank);
    test::write_file(c_ / "PIECE.ZIP", test::build_zip(test::members_of_sizes({size})));
    test::RunResult r = doscmd("copy PIECE.ZIP A:\\", "", {{"DOS_DRIVE_A", image}});
    EXPECT_EQ(r.exit_code, 0) << r.out;

    test::fsck_image(image);
    std::string listing = test::mdir(image);
    EXPECT_NE(listing.find("PIECE    ZIP"), std::string::npos) << listing;
    std::string copy = d_ / "PIECE.ZIP";
    std::filesystem::remove(copy);
    test::mcopy_out(image, "PIECE.ZIP", copy);
    EXPECT_EQ(test::read_file(copy), test::read_file(c_ / "PIECE.ZIP"));
    test::read_zip(copy);
  }
}

TEST_F(ShellTest, ShellFullDisketteLeavesNoPartialFile) {
  // Larger than a 360 KB diskette holds.
  std::string big = test::build_zip(test::members_of_sizes({400000}));
  std::string lines;
  for (int i = 0; i < 40000; ++i) lines += "000000100 000001 000 SOME/MEMBER.DAT\r\n";
  const char *commands[] = {
      "copy BIG.ZIP A:\\",
      "copy /-Y BIG.ZIP A:\\BIG.ZIP",
      "move BIG.ZIP A:\\",
      "sort <LINES.TXT >A:\\SORTED.TXT",
  };
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    std::string blank, image = blank_image(d_, blank);
    test::write_file(c_ / "BIG.ZIP", big);
    test::write_file(c_ / "LINES.TXT", lines);
    test::RunResult r = doscmd(command, "", {{"DOS_DRIVE_A", image}});
    EXPECT_NE(r.exit_code, 0) << r.out;

    test::fsck_image(image);
    EXPECT_EQ(test::mdir(image), blank);
    EXPECT_TRUE(test::mdir_names(image).empty());
    EXPECT_EQ(test::read_file(c_ / "BIG.ZIP"), big);
    EXPECT_EQ(test::read_file(c_ / "LINES.TXT"), lines);
  }
}
