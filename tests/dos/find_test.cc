// Find first/next: DOS 8.3 patterns and the attribute mask.
#include "fixture.h"

namespace {

// Checks the DOS file search on a host directory mapped as drive D:. SetUp fills the directory
// with mixed-case, dotted and long names before mapping it, and the tests then compare either the
// names a pattern finds or the fields of one search block.
class DosFind : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    for (const char *f : {"a.zip", "AB.ZIP", "abcd.Zip", "README", ".hidden", "long.name.txt"})
      make_file(f, "12345");
    make_dir("Sub");
    make_dir(".git");
    env("DOS_DRIVE_D", root_);
  }
  static std::string names(const char *pattern, int attrib) {
    return found_names(pattern, attrib, " ");
  }
};

TEST_F(DosFind, DosFindPatternsAndMasks) {
  // The attribute mask adds directories or hidden names to the plain files and never narrows the
  // result, so .GIT needs both bits. Names are expected sorted and in upper case. A "?" may also
  // match nothing at the end of a part, so "A?" finds A.ZIP.
  struct Case {
    const char *pattern;
    int attrib;
    const char *found;
  } cases[] = {
      {"D:\\*.*", 0, "A.ZIP AB.ZIP ABCD.ZIP LONG.NAME.TXT README"},
      {"D:\\*.*", dos::FA_DIREC, "A.ZIP AB.ZIP ABCD.ZIP LONG.NAME.TXT README SUB"},
      {"D:\\*.*", dos::FA_HIDDEN, ".HIDDEN A.ZIP AB.ZIP ABCD.ZIP LONG.NAME.TXT README"},
      {"D:\\*.*", dos::FA_HIDDEN | dos::FA_DIREC,
       ".GIT .HIDDEN A.ZIP AB.ZIP ABCD.ZIP LONG.NAME.TXT README SUB"},
      {"D:\\AB??.ZIP", 0, "AB.ZIP ABCD.ZIP"},
      {"D:\\A?.ZIP", 0, "A.ZIP AB.ZIP"},
      {"D:\\?.zip", 0, "A.ZIP"},
      {"D:\\*", 0, "README"},          // no extension in the pattern: none in the name
      {"D:\\*.", 0, "README"},
      {"D:\\*.ZIP", 0, "A.ZIP AB.ZIP ABCD.ZIP"},
      {"D:\\A*B.ZIP", 0, "A.ZIP AB.ZIP ABCD.ZIP"},  // after "*" the part is ignored
      {"D:\\*.Z*", 0, "A.ZIP AB.ZIP ABCD.ZIP"},
      {"D:\\*.TXT", 0, "LONG.NAME.TXT"},
      {"D:\\readme", 0, "README"},
      {"D:\\sub", 0, ""},                // a directory only with FA_DIREC
      {"D:\\sub", dos::FA_DIREC, "SUB"},
      {"D:\\NONE.*", dos::FA_DIREC, ""},
      {"D:\\SUB\\*.*", 0, ""},
      {"D:\\MISSING\\*.*", 0, ""},
      {"E:\\*.*", 0, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(names(c.pattern, c.attrib), c.found) << c.pattern;
}

TEST_F(DosFind, DosFindEntryDetails) {
  ASSERT_EQ(dos::chdir("D:\\"), 0);
  // Drives count from 0 for A:, so 3 is D:, and the patterns below need no drive letter.
  ASSERT_EQ(dos::setdisk(3), 0);
  dos::ffblk blk;
  ASSERT_EQ(dos::findfirst("ab.zip", &blk, 0), 0);
  EXPECT_EQ(blk.ff_name, "AB.ZIP");
  EXPECT_EQ(blk.ff_fsize, 5);
  EXPECT_EQ(blk.ff_attrib & (dos::FA_DIREC | dos::FA_HIDDEN), 0);
  // The top seven bits of the date hold the years since 1980.
  EXPECT_GE(blk.ff_fdate >> 9, 20u);  // after 2000
  EXPECT_EQ(dos::findnext(&blk), -1);
  ASSERT_EQ(dos::findfirst("SUB", &blk, dos::FA_DIREC), 0);
  EXPECT_TRUE(blk.ff_attrib & dos::FA_DIREC);
  // The search for SUB was not run to its end; a new findfirst starts over in the same block.
  ASSERT_EQ(dos::findfirst(".git", &blk, dos::FA_DIREC | dos::FA_HIDDEN), 0);
  EXPECT_EQ(blk.ff_attrib & (dos::FA_DIREC | dos::FA_HIDDEN), dos::FA_DIREC | dos::FA_HIDDEN);
  dos::findclose(&blk);
  EXPECT_EQ(dos::findnext(&blk), -1);
}

}  // namespace
