// COPY onto a diskette image: a file that fits is there for mtools and
// fsck.fat; one that does not fit fails and leaves no partial file.
#include "tests/shell/fixture.h"

TEST_F(ShellTest, ShellCopyToFullDiskette) {
  struct Case {
    uint32_t size;
    bool fits;
  } cases[] = {
      {1000, true},
      {200000, true},
      {400000, false},  // larger than a 360 KB diskette
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::string image = d_ / "DISK.IMG";
    std::filesystem::remove(image);
    test::make_blank_image(image, 360);
    std::string blank = test::mdir(image);
    test::write_file(c_ / "PIECE.ZIP", test::build_zip(test::members_of_sizes({c.size})));

    test::RunOptions o;
    o.args = {"/C", "copy PIECE.ZIP A:\\"};
    o.env = drives();
    o.env["DOS_DRIVE_A"] = image;
    test::RunResult r = test::run(test::doscmd_bin(), o);

    std::string report;
    EXPECT_TRUE(test::fsck_image(image, &report)) << report;
    std::string listing = test::mdir(image);
    if (c.fits) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(listing.find("PIECE    ZIP"), std::string::npos) << listing;
      std::string copy = d_ / "PIECE.ZIP";
      ASSERT_EQ(test::shell("mcopy -n -i '" + image + "' ::PIECE.ZIP '" + copy + "'"), 0);
      EXPECT_EQ(test::read_file(copy), test::read_file(c_ / "PIECE.ZIP"));
      EXPECT_TRUE(test::unzip_test(copy, &report)) << report;
      std::filesystem::remove(copy);
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("        0 file(s) copied"), std::string::npos) << r.out;
      EXPECT_EQ(listing, blank);
    }
  }
}
