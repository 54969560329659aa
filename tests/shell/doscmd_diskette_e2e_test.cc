// COPY, MOVE and SORT onto a diskette image: a file that fits is there for
// mtools and fsck.fat; one that does not fit fails, keeps its source and
// leaves no partial file on the diskette.
#include <unistd.h>

#include "tests/shell/fixture.h"
#include "tests/support/progress_lines.h"
#include "tests/support/session.h"
#include "tests/support/test_hooks.h"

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

// On a terminal a copy onto a (slow) diskette shows its progress in one
// line, taken away before "1 file(s) copied"; a copy to the hard disk, and
// any copy whose output is no terminal, shows none.
TEST_F(ShellTest, ShellCopyToDisketteShowsItsProgressOnATerminal) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SLOW_SECTORS");
  std::string blank, image = blank_image(d_, blank);
  test::write_file(c_ / "PIECE.ZIP", test::build_zip(test::members_of_sizes({300000})));
  auto on_terminal = [&](const std::string &line) {
    test::RunOptions o;
    o.args = {"/C", line};
    o.env = drives();
    o.env["DOS_DRIVE_A"] = image;
    o.env["DOS_TEST_SLOW_SECTORS"] = "800";
    test::Session s(test::doscmd_bin(), o, test::Session::Console::terminal);
    return s.finish();
  };
  test::RunResult r = on_terminal("copy PIECE.ZIP A:\\");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const test::ProgressLines lines = test::progress_lines(r.out);
  EXPECT_EQ(lines.rest, "        1 file(s) copied\r\n");
  const std::vector<int> percents = test::progress_percents(lines, "A:\\PIECE.ZIP: ");
  EXPECT_EQ(percents.size(), lines.texts.size()) << r.out;
  ASSERT_GE(percents.size(), 3u) << r.out;
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
  EXPECT_LE(percents.back(), 100);
  // Taken away before the next line: ESC [K after the last one drawn.
  EXPECT_NE(r.out.find("\0338\033[K        1 file(s) copied"), std::string::npos);
  test::fsck_image(image);
  test::mcopy_out(image, "PIECE.ZIP", d_ / "PIECE.ZIP");
  EXPECT_EQ(test::read_file(d_ / "PIECE.ZIP"), test::read_file(c_ / "PIECE.ZIP"));
  test::read_zip(d_ / "PIECE.ZIP");

  r = on_terminal("copy PIECE.ZIP D:\\COPY.ZIP");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "        1 file(s) copied\r\n");
  std::filesystem::remove(d_ / "COPY.ZIP");
  image = blank_image(d_, blank);
  test::RunResult piped = doscmd("copy PIECE.ZIP A:\\", "", {{"DOS_DRIVE_A", image}, {"DOS_TEST_SLOW_SECTORS", "800"}});
  EXPECT_EQ(piped.out, "        1 file(s) copied\n");
}
