// End-to-end runs of doscmd: SORT on work lists, COPY with and without the
// overwrite question, REN and MOVE, and the failures of each.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "tests/shell/fixture.h"

namespace {

// One line of a work list. The numbers are zero-padded to fixed widths, so comparing two lines as
// text gives the same order as comparing their numbers.
struct WorkLine {
  long cost, ordinal, disk;
  std::string name;
  std::string text() const {
    // Everything but the name takes 23 characters, CR LF included, so a name of up to 56
    // characters fits. snprintf would cut a longer line, and its line end would be lost.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%09ld %06ld %03ld %s\r\n", cost, ordinal, disk, name.c_str());
    return buf;
  }
};

// A work list in scan order: ordinals 1..n, costs repeating now and then.
std::vector<WorkLine> work_list(int n) {
  std::vector<WorkLine> lines;
  // A fixed seed and wrapping 32-bit arithmetic give the same list on every run.
  uint32_t seed = 12345;
  for (int i = 1; i <= n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The shift leaves 20 bits, so a cost stays below 1048576 and fits its nine digits. Every
    // seventh member costs 4096: in a list of 60, ordinals 7, 14 and so on up to 56 share it,
    // which gives the sort ties to settle.
    long cost = (i % 7 == 0) ? 4096 : long(seed >> 12) % 2000000;
    char name[32];
    std::snprintf(name, sizeof name, "DIR%d/MEMBER%03d.DAT", i % 3, i);
    lines.push_back({cost, i, i % 4, name});
  }
  return lines;
}

std::string text_of(const std::vector<WorkLine> &lines) {
  std::string out;
  for (const WorkLine &l : lines) out += l.text();
  return out;
}

}  // namespace

TEST_F(ShellTest, ShellSortOrdersWorkLists) {
  std::vector<WorkLine> scan = work_list(60);
  // The splitter sorts its scan-order list by cost, then sorts the
  // cost-ordered list back by ordinal.
  std::vector<WorkLine> by_cost = scan;
  // /R reverses the comparison of the whole line, not just of the cost, so equal costs come out
  // with the highest ordinal first: 56, 49, down to 7 for the cost 4096. That is why the ordinal
  // is compared with > as well.
  std::sort(by_cost.begin(), by_cost.end(), [](const WorkLine &a, const WorkLine &b) {
    return std::tie(a.cost, a.ordinal) > std::tie(b.cost, b.ordinal);
  });
  // Column 10 is the blank after the nine cost digits, so /+10 compares from the ordinal on.
  // Ordinals are unique, so that sort has exactly one right result, the scan order.
  struct Case {
    const char *switches;
    std::vector<WorkLine> input, expected;
  } cases[] = {
      {"/R", scan, by_cost},
      {"/+10", by_cost, scan},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.switches);
    put("BIG.prc", text_of(c.input));
    // The whole line goes to doscmd as one argument after /C, so carrying out the redirections is
    // its own task.
    test::RunResult r = doscmd(std::string("sort ") + c.switches + " <BIG.prc >BIG.prb");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(test::read_file(c_ / "BIG.prb"), text_of(c.expected));
    EXPECT_EQ(test::read_file(c_ / "BIG.prc"), text_of(c.input));
  }
}

TEST_F(ShellTest, ShellSortLineEndsCaseAndColumns) {
  // In the /+3 row the keys are "b", "A" and, for the one-character line "z", nothing; the empty
  // key comes first and "A" precedes "b". In the /R/+2 row the keys a, c, b come out as c, b, a.
  struct Case {
    const char *line, *input, *expected;
  } cases[] = {
      // Mixed line ends and a last line without one all end in CR LF.
      {"sort <IN.TXT >OUT.TXT", "b\nA\r\nc", "A\r\nb\r\nc\r\n"},
      // Case is ignored; a line shorter than the column sorts first.
      {"sort /+3 <IN.TXT >OUT.TXT", "xxb\r\nYYA\r\nz\r\n", "z\r\nYYA\r\nxxb\r\n"},
      {"SORT/R/+2 <in.txt >OUT.TXT", "1a\r\n2c\r\n3b\r\n", "2c\r\n3b\r\n1a\r\n"},
      {"sort <IN.TXT >OUT.TXT", "", ""},
      // The output may be the input itself.
      {"sort /R <IN.TXT >IN.TXT", "a\r\nb\r\n", "b\r\na\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    put("IN.TXT", c.input);
    // Without this, a sort that wrote nothing could pass on the result of the row before.
    std::filesystem::remove(c_ / "OUT.TXT");
    test::RunResult r = doscmd(c.line);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Only the row that sorts a file onto itself contains ">IN"; its result has to be read from
    // IN.TXT, since no OUT.TXT is made.
    bool in_place = std::string(c.line).find(">IN") != std::string::npos;
    EXPECT_EQ(test::read_file(c_ / (in_place ? "IN.TXT" : "OUT.TXT")), c.expected);
  }
}

TEST_F(ShellTest, ShellSortFailuresWriteNothing) {
  put("IN.TXT", "b\r\na\r\n");
  // These cover a missing input, a column below 1, an unknown switch, an output directory that
  // does not exist, appending with >>, and a redirection without a name.
  const char *lines[] = {
      "sort <NONE.TXT >OUT.TXT",
      "sort /+0 <IN.TXT >OUT.TXT",
      "sort /X <IN.TXT >OUT.TXT",
      "sort <IN.TXT >D:\\NODIR\\OUT.TXT",
      "sort <IN.TXT >>OUT.TXT",
      "sort <IN.TXT >",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    test::RunResult r = doscmd(line);
    EXPECT_NE(r.exit_code, 0) << r.out;
    // The listing covers the whole drive, so it would show an empty OUT.TXT or a leftover
    // temporary file too. A.ZIP is there from SetUp.
    EXPECT_EQ(tree(c_), "A.ZIP IN.TXT ");
    EXPECT_EQ(tree(d_), "");
  }
}

TEST_F(ShellTest, ShellCopyDestinations) {
  // A source is found whatever its case, but the copy takes the name as typed: C:\a.zip arrives as
  // "a.zip". A destination that is an existing directory receives the file under its own name,
  // with or without a final backslash.
  struct Case {
    std::vector<std::string> args;  // after the program name
    const char *result;             // host path under D:
  } cases[] = {
      {{"/C", "copy A.ZIP D:\\"}, "A.ZIP"},
      {{"/C", "COPY C:\\a.zip D:"}, "a.zip"},
      {{"/C", "copy A.ZIP D:\\SUB"}, "SUB/A.ZIP"},
      {{"/C", "copy A.ZIP d:\\sub\\"}, "SUB/A.ZIP"},
      {{"/C", "copy A.ZIP D:\\SUB\\NEW.ZIP"}, "SUB/NEW.ZIP"},
      // The command line in several arguments, or glued to the switch.
      {{"/c", "copy", "A.ZIP", "D:\\B.ZIP"}, "B.ZIP"},
      {{"/Ccopy", "/B", "A.ZIP", "D:\\C.ZIP"}, "C.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    // Emptying D: keeps a copy made by an earlier row from standing in for this one; SUB must
    // exist again for the rows that copy into it.
    std::filesystem::remove_all(d_.path());
    std::filesystem::create_directories(d_ / "SUB");
    // The options are built by hand because doscmd() passes exactly two arguments, while some rows
    // split the command line or glue it to the switch.
    test::RunOptions o;
    o.args = c.args;
    o.env = drives();
    test::RunResult r = test::run(test::doscmd_bin(), o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "        1 file(s) copied\n");
    expect_sample_copy(d_ / c.result);
  }
}

TEST_F(ShellTest, ShellCopyOntoExistingFile) {
  // The keys are the input typed at the question. With "x?N" the first two are no answers, so the
  // N decides. In "/-Y /Y" the later switch wins and nothing is asked.
  struct Case {
    const char *switches, *keys;
    bool replaced, asked;
  } cases[] = {
      {"/-Y ", "y", true, true},
      {"/-Y ", "n", false, true},
      {"/R ", "A", true, true},
      {"/-Y ", "x?N", false, true},  // other keys ask again
      {"/-Y ", "", false, true},     // end of input is No
      {"", "", true, false},
      {"/-Y /Y ", "", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.switches) + "keys " + c.keys);
    // Written anew for each row, as a row that replaces the file would leave the sample there for
    // the next one.
    test::write_file(d_ / "OLD.ZIP", "old contents");
    test::RunResult r = doscmd(std::string("copy ") + c.switches + "A.ZIP D:\\OLD.ZIP", c.keys);
    EXPECT_EQ(r.out.find("Overwrite D:\\OLD.ZIP (Yes/No/All)? ") != std::string::npos, c.asked)
        << r.out;
    if (c.replaced) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("        1 file(s) copied\n"), std::string::npos);
      expect_sample_copy(d_ / "OLD.ZIP");
    } else {
      // Declining the question counts as a failure: nothing is copied and the status is not 0.
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("        0 file(s) copied\n"), std::string::npos);
      EXPECT_EQ(test::read_file(d_ / "OLD.ZIP"), "old contents");
    }
  }
}

TEST_F(ShellTest, ShellCopyFailuresLeaveNoFile) {
  // Gives "copy SUB D:\" an existing directory as its source, which must be refused like a missing
  // file.
  std::filesystem::create_directories(c_ / "SUB");
  const char *lines[] = {
      "copy NONE.ZIP D:\\",
      "copy A.ZIP D:\\NODIR\\",
      "copy A.ZIP D:\\NODIR\\B.ZIP",
      "copy A.ZIP Q:\\",
      "copy SUB D:\\",
      "copy A.ZIP",          // onto itself, in the current directory
      "copy A.ZIP c:\\a.zip",
      "copy A.ZIP E:\\A.ZIP",  // the same host file through another letter
      "copy *.ZIP D:\\",
      "copy /Z A.ZIP D:\\",
      "copy",
      "copy A.ZIP D:\\X.ZIP D:\\Y.ZIP",
      "copy A.ZIP D:\\X.ZIP >D:\\LOG",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    test::RunOptions o;
    o.args = {"/C", line};
    o.env = drives();
    // C: and E: now lead to the same host directory, so E:\A.ZIP is the source itself although the
    // drive letters differ.
    o.env["DOS_DRIVE_E"] = c_.path();
    test::RunResult r = test::run(test::doscmd_bin(), o);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(tree(d_), "");
    EXPECT_EQ(tree(c_), "A.ZIP SUB/ ");
    // A copy onto itself that opened its destination before noticing would have emptied the
    // source; comparing the contents shows that.
    EXPECT_EQ(test::read_file(c_ / "A.ZIP"), sample_);
  }
}

TEST_F(ShellTest, ShellRen) {
  // A second A.ZIP, below SUB, shows that REN works in the directory of the old name: the file
  // becomes SUB/B.ZIP and the one in the root stays.
  put("SUB/A.ZIP", sample_);
  test::RunResult r = doscmd("ren C:\\SUB\\a.zip B.ZIP");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree(c_), "A.ZIP SUB/ SUB/B.ZIP ");
  EXPECT_EQ(test::read_file(c_ / "SUB/B.ZIP"), sample_);

  const char *failures[] = {
      "ren NONE.ZIP X.ZIP",
      "ren A.ZIP SUB",          // a name that exists
      "rename A.ZIP D:\\X.ZIP",  // the new name has no drive or directory
      "ren A.ZIP SUB\\X.ZIP",
      "ren A.ZIP",
  };
  for (const char *line : failures) {
    SCOPED_TRACE(line);
    r = doscmd(line);
    EXPECT_NE(r.exit_code, 0) << r.out;
    // The drive is not reset between the lines, so each failure must leave everything as the
    // successful rename left it.
    EXPECT_EQ(tree(c_), "A.ZIP SUB/ SUB/B.ZIP ");
    EXPECT_EQ(test::read_file(c_ / "A.ZIP"), sample_);
  }
}

TEST_F(ShellTest, ShellMove) {
  struct Case {
    const char *line;
    const char *existing;  // a file on D: before the move, or nullptr
    const char *result;    // host path under D:
  } cases[] = {
      {"move A.ZIP D:\\OUT.ZIP", nullptr, "OUT.ZIP"},
      {"MOVE C:\\A.ZIP D:\\", nullptr, "A.ZIP"},
      {"move A.ZIP D:\\OUT.ZIP", "OUT.ZIP", "OUT.ZIP"},
      {"move /-Y A.ZIP D:\\OUT.ZIP", "OUT.ZIP", "OUT.ZIP"},  // answered y
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // A successful move takes the source away, so each row needs a new one, with its known time.
    put_sample();
    std::filesystem::remove_all(d_.path());
    // remove_all deletes the drive's own directory as well, so it has to be made again before D:
    // can be used.
    std::filesystem::create_directories(d_.path());
    if (c.existing) test::write_file(d_ / c.existing, "old");
    // The "y" is offered to every row. Whether a question was asked is not checked here, only that
    // the move is carried out.
    test::RunResult r = doscmd(c.line, "y");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(tree(c_), "");
    expect_sample_copy(d_ / c.result);
  }
}

// The destination names a directory, so the file keeps its name there and replaces the older
// OUT/A.ZIP. Its time must survive the move within one drive too.
TEST_F(ShellTest, ShellMoveWithinDrive) {
  std::filesystem::create_directories(c_ / "OUT");
  test::write_file(c_ / "OUT/A.ZIP", "old");
  test::RunResult r = doscmd("move A.ZIP C:\\OUT");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(tree(c_), "OUT/ OUT/A.ZIP ");
  expect_sample_copy(c_ / "OUT/A.ZIP");
}

TEST_F(ShellTest, ShellMoveFailuresKeepTheSource) {
  // Written once for all lines: each of them must fail, so neither drive may change from one to
  // the next.
  test::write_file(d_ / "OLD.ZIP", "old");
  const char *lines[] = {
      "move NONE.ZIP D:\\OUT.ZIP",
      "move A.ZIP D:\\NODIR\\OUT.ZIP",
      "move A.ZIP D:\\NODIR\\",
      "move A.ZIP A.ZIP",
      "move /-Y A.ZIP D:\\OLD.ZIP",  // answered n
      "move A.ZIP",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    test::RunResult r = doscmd(line, "n");
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(tree(c_), "A.ZIP ");
    EXPECT_EQ(test::read_file(c_ / "A.ZIP"), sample_);
    EXPECT_EQ(tree(d_), "OLD.ZIP ");
    EXPECT_EQ(test::read_file(d_ / "OLD.ZIP"), "old");
  }
}

// Another name of the same file is the same file: COPY and MOVE refuse it
// whatever the names look like, and the file stays whole.
TEST_F(ShellTest, ShellCopyAndMoveOntoAnAliasAreRefused) {
  namespace fs = std::filesystem;
  // The link target is relative and is resolved from the link's own directory, so L.ZIP leads to
  // the A.ZIP beside it.
  fs::create_symlink("A.ZIP", c_ / "L.ZIP");
  fs::create_hard_link(c_ / "A.ZIP", c_ / "H.ZIP");
  fs::create_directory_symlink(c_.path(), c_ / "LINKDIR");
  fs::create_directories(c_ / "SUB");
  fs::create_directory_symlink(c_.path(), c_ / "SUB/UP");
  // E: is a second drive letter over C:'s directory.
  const std::map<std::string, std::string> second = {{"DOS_DRIVE_E", c_.path()}};
  // In the fifth name ".." has to cancel LINKDIR as text. Following the link first and then going
  // up would end in the parent of C:'s directory, outside the drive.
  const char *aliases[] = {"L.ZIP", "H.ZIP", "LINKDIR\\A.ZIP", "SUB\\UP\\A.ZIP",
                           "SUB\\UP\\LINKDIR\\..\\A.ZIP", "E:\\A.ZIP", "E:\\L.ZIP"};
  for (const char *alias : aliases) {
    for (const char *command : {"copy /Y", "move", "move /Y"}) {
      const std::string line = std::string(command) + " A.ZIP " + alias;
      SCOPED_TRACE(line);
      // The "y" answers a possible overwrite question, so that a refusal cannot come from a
      // declined one. The message checked below tells the two apart as well.
      test::RunResult r = doscmd(line, "y", second);
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find(command[0] == 'c' ? "File cannot be copied onto itself"
                                              : "File cannot be moved onto itself"),
                std::string::npos)
          << r.out;
      // The files are not set up again between commands, so damage done by any of them shows here.
      // L.ZIP must still be a link: a move that renamed A.ZIP over it would leave a plain file.
      expect_sample_copy(c_ / "A.ZIP");
      EXPECT_EQ(test::read_file(c_ / "H.ZIP"), sample_);
      EXPECT_TRUE(fs::is_symlink(c_ / "L.ZIP"));
    }
    // The other way round: the alias copied onto the file it names.
    test::RunResult r = doscmd(std::string("copy /Y ") + alias + " A.ZIP", "", second);
    EXPECT_NE(r.exit_code, 0) << alias << "\n" << r.out;
    expect_sample_copy(c_ / "A.ZIP");
  }
}

// One diskette image in two drives: the same file under A: and B:.
TEST_F(ShellTest, ShellCopyBetweenTwoDrivesOfOneImageIsRefused) {
  test::TempDir images;
  test::make_blank_image(images / "d.img", 360);
  // This map hides the fixture's drives() within the test; doscmd() still adds the entries to C:
  // and D:.
  const std::map<std::string, std::string> drives = {{"DOS_DRIVE_A", images / "d.img"},
                                                     {"DOS_DRIVE_B", images / "d.img"}};
  // An ASSERT, because the copy from A: to B: means nothing unless the file is on the image.
  ASSERT_EQ(doscmd("copy A.ZIP A:\\", "", drives).exit_code, 0);
  test::RunResult r = doscmd("copy /Y A:\\A.ZIP B:\\A.ZIP", "", drives);
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("File cannot be copied onto itself"), std::string::npos) << r.out;
  test::fsck_image(images / "d.img");
  test::TempDir out;
  test::mcopy_out(images / "d.img", "A.ZIP", out / "A.ZIP");
  EXPECT_EQ(test::read_file(out / "A.ZIP"), sample_);
}

TEST_F(ShellTest, ShellQuotesKeepBlanksInNames) {
  // Quotes toggle, and a backslash before one does not escape it. In the third row "MY DIR\" joins
  // A.ZIP to give MY DIR\A.ZIP, and D:\, "NEW DIR\B" and " C.ZIP" join into one destination. The
  // empty pair in the last row adds nothing.
  struct Case {
    const char *line;
    const char *result;  // host path under D:
  } cases[] = {
      {"copy \"MY DIR\\A.ZIP\" D:\\", "A.ZIP"},
      // Quotes anywhere in a word; they are not part of the name.
      {"copy C:\\\"MY DIR\"\\A.ZIP \"D:\\NEW DIR\"", "NEW DIR/A.ZIP"},
      {"copy \"MY DIR\\\"A.ZIP D:\\\"NEW DIR\\B\"\" C.ZIP\"", "NEW DIR/B C.ZIP"},
      {"move \"C:\\MY DIR\\A.ZIP\" D:\\\"\"", "A.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove_all(d_.path());
    std::filesystem::create_directories(d_ / "NEW DIR");
    // Put back for each row, since the last one moves the file away. The time is set by hand
    // because expect_sample_copy compares it and a newly written file has the current time.
    put("MY DIR/A.ZIP", sample_);
    struct utimbuf times{SAMPLE_TIME, SAMPLE_TIME};
    ASSERT_EQ(utime((c_ / "MY DIR/A.ZIP").c_str(), &times), 0);
    test::RunResult r = doscmd(c.line);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_sample_copy(d_ / c.result);
  }
}

TEST_F(ShellTest, ShellQuoteLeftOpenIsASyntaxError) {
  put("IN.TXT", "b\r\na\r\n");
  std::filesystem::create_directories(d_ / "MY DIR");
  // Each line has an odd number of quotes. The third opens, closes and opens again, so X.ZIP is
  // followed by an open quote; in the last one the second redirection falls inside the quoted
  // text.
  const char *lines[] = {
      "copy \"A.ZIP D:\\X.ZIP",
      "copy A.ZIP \"D:\\MY DIR\\X.ZIP",
      "copy A.ZIP \"D:\\MY DIR\\\"X.ZIP\"",
      "ren A.ZIP \"B.ZIP",
      "move A.ZIP D:\\\"",
      "sort <IN.TXT >\"D:\\MY DIR\\OUT.TXT",
      "sort <\"IN.TXT >D:\\OUT.TXT",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    test::RunResult r = doscmd(line);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(r.out, "Syntax error\n");
    // Unchanged drives show that the line is rejected before a file is opened for writing, renamed
    // or removed.
    EXPECT_EQ(tree(c_), "A.ZIP IN.TXT ");
    EXPECT_EQ(test::read_file(c_ / "A.ZIP"), sample_);
    EXPECT_EQ(tree(d_), "MY DIR/ ");
  }
}

TEST_F(ShellTest, ShellUnknownCommandsAndBadCalls) {
  // An empty command after /C succeeds and does nothing. A command without /C is a bad call, so
  // the copy in the third row must not happen.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"/C", "format A:"}, 2},
      {{"/C", ""}, 0},
      {{"copy", "A.ZIP", "D:\\"}, 2},
      {{}, 2},
  };
  for (const Case &c : cases) {
    test::RunOptions o;
    o.args = c.args;
    o.env = drives();
    test::RunResult r = test::run(test::doscmd_bin(), o);
    // back() may not be called on an empty vector, and the last row has no arguments.
    EXPECT_EQ(r.exit_code, c.status) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(tree(d_), "");
  }
}

// --help and --version with standard input closed: standard output only,
// status 0; /? keeps its usage line on the error output and status 2.
TEST_F(ShellTest, ShellHelpAndVersionOptions) {
  const std::string usage = "usage: doscmd /C command line\n";
  // The arguments are pasted into a shell command as they stand; /? is in single quotes so that
  // the shell does not take the question mark for a file name pattern.
  const struct {
    std::string args, out, err;
    int status;
  } cases[] = {
      {"--help", usage +
                     "Drives: DOS_DRIVE_<L>=directory|image|device maps drive L: (C: is / otherwise)\n"
                     "Manual: man doscmd\n",
       "", 0},
      {"--version", "doscmd 3.2\nPart of the dorvanek 3.2 package: dorvanek, melstor and doscmd.\n", "", 0},
      {"'/?'", "", usage, 2},
  };
  test::TempDir elsewhere;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // The shell closes standard input and sends the error output to a file, so the two outputs can
    // be compared separately.
    int status = test::shell(test::quote(test::doscmd_bin()) + " " + c.args + " 0<&- 2>" +
                                 test::quote(elsewhere / "err.txt"),
                             &out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(test::read_file(elsewhere / "err.txt"), c.err);
  }
}
