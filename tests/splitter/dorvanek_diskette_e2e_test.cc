// The real dorvanek writing sets onto diskette images through the changer
// (DOS_DRIVE_A=set/disk##.img): prompts, labels, PKUNZIP.EXE, full
// diskettes; every image checked by fsck.fat and mtools, every piece by
// unzip and zipfile.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/splitter/engine_support.h"
#include "tests/support/test_hooks.h"

namespace engine_test {
namespace {

// Fixture for runs that write to drive A:. Each test gets its own scratch directory, feeds the
// program a fixed string of keys through split(), and then reads the diskette images with
// listing(), extract() and expect_clean(). The images are created by the run itself unless a test
// puts one in place first, so the number of image files tells how many diskettes were used.
class EngineDisk : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without the directory that the image
  // paths point into.
  void SetUp() override { ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/set'"), 0); }
  // The precision in %.2d pads with a zero, so diskette 1 is set/disk01.img. This has to agree
  // with the ## in the DOS_DRIVE_A pattern set by split(), or the tests would look at files the
  // program does not write.
  std::string image(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "set/disk%.2d.img", n);
    return dir_ / name;
  }
  test::RunResult split(const std::vector<std::string> &args, const std::string &keys,
                        const std::map<std::string, std::string> &env = {}) {
    test::RunOptions o;
    o.args = args;
    o.keys = keys;
    o.cwd = dir_.path();
    o.env = env;
    // The pattern is only a default: a test that passes its own DOS_DRIVE_A in env, such as the
    // one with a worn and a good image, keeps it.
    if (!o.env.count("DOS_DRIVE_A")) o.env["DOS_DRIVE_A"] = dir_.path() + "/set/disk##.img";
    return test::run(test::dorvanek_bin(), o);
  }
  // Names in the root of an image, as mdir lists them ("BIG01    ZIP").
  std::string listing(int n) { return test::mdir(image(n)); }
  // Copies `name` out of image n into the scratch directory as `as`.
  void extract(int n, const std::string &name, const std::string &as) {
    test::mcopy_out(image(n), name, dir_ / as);
  }
  // Checks the count as well as the contents: images 1 to n must pass fsck, and image n + 1 must
  // not exist, so a run that takes one diskette too many fails here.
  void expect_clean(int images) {
    for (int n = 1; n <= images; ++n) test::fsck_image(image(n));
    EXPECT_FALSE(test::file_exists(image(images + 1)));
  }
  // Pieces are archives of whole members; segments are the consecutive cuts of the one chopped
  // file and must be given in order. Both are names of files already extracted into the scratch
  // directory.
  void check_members(const std::string &source, const std::vector<std::string> &pieces,
                     const std::vector<std::string> &segments) {
    expect_set_holds_source(dir_, source, pieces, segments);
  }

  // googletest builds a new fixture object for each test, so images and archives are not shared
  // between tests.
  test::TempDir dir_;
};

// The prompt as it appears when answered with Enter. A letter typed as the answer is echoed before
// the final newline, so a test that answers c has to spell the text out.
const char *const PROMPT =
    "Zalozte PRAZDNOU disketu do A:, stisknete Enter.\n"
    "Neni-li disketa k dispozici, stisknete C (konec): \n";

TEST_F(EngineDisk, TypicalRunOntoHighDensityDiskettes) {
  // One member of 2 MB, the others for two diskettes.
  auto members = test::members_of_sizes({600000, 2000000, 500000, 400000});
  // The three smaller members total 1,500,000 bytes, more than the 1,457,664 a 1.44 MB diskette
  // holds, so they need two pieces. The 2,000,000-byte member fits no diskette and is chopped.
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(members));
  // Enter accepts a zero fill, r agrees to chop the long member, and the three remaining Enters
  // answer one diskette prompt each.
  test::RunResult r = split({"/TA:", "BIG.ZIP"}, "\rr\r\r\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Cuts off the fill box and the analysis, so that the comparison starts where the diskettes come
  // into play.
  std::string tail = r.out.substr(r.out.find("Vytvarim"));
  // One plus sign is printed per member, so ++ and + show two members in the first piece and one
  // in the second. BIG00 follows BIG02 without a prompt because its first segment goes onto the
  // same diskette; the last segment only gets COPY's own line.
  EXPECT_EQ(tail, std::string("Vytvarim dilci ZIP-soubory...\n") + PROMPT +
                      "A:\\BIG01.ZIP: ++AK\n"
                      "        1 file(s) copied\n" +
                      PROMPT +
                      "A:\\BIG02.ZIP: +AK\n"
                      "        1 file(s) copied\n"
                      "A:\\BIG00.ZIP: +AK\n"
                      "        1 file(s) copied\n" +
                      PROMPT +
                      "        1 file(s) copied\n"
                      "ZIP-soubor BIG zpracovan.\n"
                      "Program ukoncen - Q.\n");
  expect_clean(3);
  // mdir pads the base name to eight columns and then prints a space and the extension, hence four
  // spaces after the five letters of BIG01.
  EXPECT_NE(listing(1).find("BIG01    ZIP"), std::string::npos) << listing(1);
  EXPECT_EQ(listing(1).find("BIG00"), std::string::npos) << listing(1);
  // The last piece precedes segment 0 in the directory.
  std::string two = listing(2);
  EXPECT_LT(two.find("BIG02    ZIP"), two.find("BIG00    ZIP")) << two;
  EXPECT_NE(listing(3).find("BIG00    ZIP"), std::string::npos) << listing(3);
  // Only diskettes that carry a segment are labelled, and the label counts segments from 001:
  // diskette 2 holds segment 0 and is 001, diskette 3 holds segment 1 and is 002.
  EXPECT_EQ(test::mlabel(image(1)).find("PKBACK"), std::string::npos) << test::mlabel(image(1));
  EXPECT_NE(test::mlabel(image(2)).find("PKBACK# 001"), std::string::npos) << test::mlabel(image(2));
  EXPECT_NE(test::mlabel(image(3)).find("PKBACK# 002"), std::string::npos) << test::mlabel(image(3));
  extract(1, "BIG01.ZIP", "BIG01.ZIP");
  extract(2, "BIG02.ZIP", "BIG02.ZIP");
  // Both segments are called BIG00.ZIP on their diskettes, so they are extracted under different
  // names; otherwise the second would overwrite the first.
  extract(2, "BIG00.ZIP", "SEG0");
  extract(3, "BIG00.ZIP", "SEG1");
  check_members("BIG.ZIP", {"BIG01.ZIP", "BIG02.ZIP"}, {"SEG0", "SEG1"});
}

TEST_F(EngineDisk, SetOnDoubleDensityDiskettesWithPkunzip) {
  ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/tools'"), 0);
  // The program is looked up through PATH and only copied, so its contents need not be executable.
  test::write_file(dir_ / "tools/PKUNZIP.EXE", test::pseudo_random(29378, 9));
  auto members = test::members_of_sizes({200000, 150000, 120000, 100000, 90000, 60000});
  // The second build option is the archive comment; the first, a prefix in front of the archive,
  // stays empty.
  test::write_file(dir_ / "SET.ZIP", test::build_zip(members, {"", "comment"}));
  // The member sizes are such that three diskettes are needed with or without the reserve. The
  // cases therefore differ only in which images must hold PKUNZIP.EXE, given by unzip_on with
  // index 0 for diskette 1.
  struct Case {
    const char *what;
    std::string fill;
    int images;
    std::vector<bool> unzip_on;
  } cases[] = {
      {"no reserve", "\r", 3, {false, false, false}},
      {"p: first diskette", "p\rnn", 3, {true, false, false}},
      {"pp: every diskette", "pp\rnn", 3, {true, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The globs stand outside the quotes so that the shell expands them. Images left from the
    // previous case would otherwise be offered as diskettes that are not empty, and old extracted
    // pieces could be mistaken for new ones.
    ASSERT_EQ(test::shell("rm -f '" + dir_.path() + "'/set/* '" + dir_.path() + "'/SET0*"), 0);
    // The three Enters after the fill answer one prompt per diskette. PATH is replaced, so the
    // system directories are listed again behind the tools directory.
    test::RunResult r = split({"/XA:", "SET.ZIP"}, c.fill + "\r\r\r",
                              {{"PATH", dir_.path() + "/tools:/usr/bin:/bin"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_clean(c.images);
    std::vector<std::string> pieces;
    for (int n = 1; n <= c.images; ++n) {
      SCOPED_TRACE(n);
      std::string name = "SET0" + std::to_string(n) + ".ZIP";
      EXPECT_NE(listing(n).find("SET0" + std::to_string(n) + "    ZIP"), std::string::npos) << listing(n);
      // Comparing two truth values makes an unwanted PKUNZIP.EXE fail just as a missing one does.
      EXPECT_EQ(listing(n).find("PKUNZIP  EXE") != std::string::npos, c.unzip_on[size_t(n - 1)])
          << listing(n);
      extract(n, name, name);
      pieces.push_back(name);
    }
    // No member is longer than a diskette here, so the set has no segments and the pieces alone
    // must hold the whole source.
    check_members("SET.ZIP", pieces, {});
  }
}

TEST_F(EngineDisk, DisketteThatIsNotEmptyIsListedAndTheNextOneTaken) {
  // Diskette 1 is made before the run, with one file and one directory, so that the check for an
  // empty diskette finds something of each kind to list.
  test::make_blank_image(image(1), 360);
  test::write_file(dir_ / "x.txt", "x");
  ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image(1) + "' '" + (dir_ / "x.txt") +
                        "' ::OLD.TXT && MTOOLS_SKIP_CHECK=1 mmd -i '" + image(1) + "' ::SUBDIR"),
            0);
  auto members = test::members_of_sizes({200000, 180000});
  test::write_file(dir_ / "TWO.ZIP", test::build_zip(members));
  // The first Enter is for the fill, the second offers the used diskette, and the last two provide
  // diskettes for the pieces. The members total 380,000 bytes against the 362,496 free on an empty
  // 360 KB diskette, so two pieces are needed.
  test::RunResult r = split({"/XA:", "TWO.ZIP"}, "\r\r\r\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Expects the listing directly between two prompts, with the file in lower case and the
  // directory in upper case.
  EXPECT_NE(r.out.find(std::string(PROMPT) +
                       "Disketa obsahuje napriklad tyto soubory/ADRESARE:\nold.txt\nSUBDIR\n" + PROMPT),
            std::string::npos)
      << r.out;
  // The rejected diskette counts as one of the three images, so the pieces are on 2 and 3 and none
  // may be on 1.
  expect_clean(3);
  EXPECT_EQ(listing(1).find("TWO"), std::string::npos);
  EXPECT_NE(listing(2).find("TWO01    ZIP"), std::string::npos);
  EXPECT_NE(listing(3).find("TWO02    ZIP"), std::string::npos);
}

TEST_F(EngineDisk, FullDisketteMakesTheCopyFail) {
  // A capacity beyond what the 360 KB diskette holds: the piece is not
  // copied half way; the user is told and asked for another diskette.
  test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nX=500000\r\n");
  auto members = test::members_of_sizes({420000, 300000});
  test::write_file(dir_ / "FULL.ZIP", test::build_zip(members));
  // Enter for the fill, Enter for the first diskette, then c at the prompt that follows the failed
  // copy.
  test::RunResult r = split({"/XA:", "FULL.ZIP"}, "\r\rc");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  // The piece is 420,000 + 100 bytes of headers + 22 for the end record = 420,122 bytes. That
  // takes 411 clusters of 1,024 bytes, which is the 420,864 in the message; the free 362,496 are
  // 354 clusters.
  EXPECT_NE(r.out.find("A:\\FULL01.ZIP: +AK\n"
                       "Na diskete v A: je volno jen 362 496 B, soubor A:\\FULL01.ZIP potrebuje 420 864 B !\n"
                       "Zalozte PRAZDNOU disketu do A:, stisknete Enter.\n"
                       "Neni-li disketa k dispozici, stisknete C (konec): c\n"
                       "Program ukoncen - C.\n"),
            std::string::npos)
      << r.out;
  // The diskette must still be a sound file system after the refused copy, and no second image may
  // have been taken.
  expect_clean(1);
  EXPECT_EQ(listing(1).find("FULL01"), std::string::npos) << listing(1);
  // Giving up with c also has to clear away the work lists, both the named one and those that
  // work_lists_in() looks for.
  EXPECT_FALSE(test::file_exists(dir_ / "FULL.prc"));
  EXPECT_TRUE(work_lists_in(dir_).empty());
}

TEST_F(EngineDisk, LongMemberFileOnAFreshDisketteWhenTheLastPieceLeavesNoRoom) {
  // 100330 + 22 fills the first diskette to the byte.
  test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nX=100352\r\n");
  // The headers of a member add 100 bytes, so 100,230 bytes of data cost 100,330, and the end
  // record brings the piece to 100,352.
  auto members = test::members_of_sizes({100330 - 100, 150000});
  test::write_file(dir_ / "FRESH.ZIP", test::build_zip(members));
  test::RunResult r = split({"/XA:", "FRESH.ZIP"}, "\rr\r\r\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_clean(3);
  EXPECT_NE(listing(1).find("FRESH01  ZIP"), std::string::npos) << listing(1);
  // No room is left beside the piece, so segment 0 must begin on diskette 2 and not appear as an
  // empty file on diskette 1. The labels below follow from that: 001 is on diskette 2.
  EXPECT_EQ(listing(1).find("FRESH00"), std::string::npos) << listing(1);
  EXPECT_EQ(test::mlabel(image(1)).find("PKBACK"), std::string::npos);
  EXPECT_NE(test::mlabel(image(2)).find("PKBACK# 001"), std::string::npos);
  EXPECT_NE(test::mlabel(image(3)).find("PKBACK# 002"), std::string::npos);
  extract(1, "FRESH01.ZIP", "FRESH01.ZIP");
  extract(2, "FRESH00.ZIP", "SEG0");
  extract(3, "FRESH00.ZIP", "SEG1");
  // The segment is cut at the capacity from the INI file, not at what the image could hold. The
  // chopped file is 150,000 + 122 bytes, which leaves 49,770 for the segment on diskette 3.
  EXPECT_EQ(test::read_file(dir_ / "SEG0").size(), 100352u);
  check_members("FRESH.ZIP", {"FRESH01.ZIP"}, {"SEG0", "SEG1"});
}

TEST_F(EngineDisk, SecondArchiveContinuesOnTheLastDiskette) {
  test::write_file(dir_ / "FIRST.ZIP", test::build_zip(test::members_of_sizes({200000, 180000})));
  test::write_file(dir_ / "SECOND.ZIP", test::build_zip(test::members_of_sizes({150000, 100000}, "S")));
  // Fill, two prompts; fill taken over, no prompt for the diskette in the
  // drive, one prompt for the next.
  test::RunResult r = split({"/XA:", "FIRST.ZIP", "SECOND.ZIP"}, "\r\r\r\r\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_clean(3);
  // Diskette 2 must hold pieces of both archives. Whichever member of FIRST.ZIP is there, more
  // than 160,000 bytes stay free: enough for the 150,000-byte member of SECOND.ZIP, but not for
  // both of its members.
  std::string two = listing(2);
  EXPECT_NE(two.find("FIRST02  ZIP"), std::string::npos) << two;
  EXPECT_NE(two.find("SECOND01 ZIP"), std::string::npos) << two;
  EXPECT_NE(listing(3).find("SECOND02 ZIP"), std::string::npos) << listing(3);
  extract(1, "FIRST01.ZIP", "FIRST01.ZIP");
  extract(2, "FIRST02.ZIP", "FIRST02.ZIP");
  extract(2, "SECOND01.ZIP", "SECOND01.ZIP");
  extract(3, "SECOND02.ZIP", "SECOND02.ZIP");
  check_members("FIRST.ZIP", {"FIRST01.ZIP", "FIRST02.ZIP"}, {});
  check_members("SECOND.ZIP", {"SECOND01.ZIP", "SECOND02.ZIP"}, {});
}

TEST_F(EngineDisk, ChopModePartsOnePerDiskette) {
  test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nX=100352\r\n");
  // One stored member makes the archive 122 bytes longer than its data, so the file is 2 * 100,352
  // + 512 = 201,216 bytes: two full parts and one of 512 bytes.
  std::string zip = test::build_zip(test::members_of_sizes({2 * 100352 + 512 - 122}));
  test::write_file(dir_ / "CHOP.ZIP", zip);
  test::RunResult r = split({"/XA:", "/C", "CHOP.ZIP"}, "\r\r\r\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_clean(3);
  std::string joined;
  for (int n = 1; n <= 3; ++n) {
    // Parts are numbered from Z00 while images count from 1, so diskette 1 holds CHOP.Z00.
    std::string part = "CHOP.Z0" + std::to_string(n - 1);
    EXPECT_NE(listing(n).find("CHOP     Z0" + std::to_string(n - 1)), std::string::npos) << listing(n);
    EXPECT_EQ(test::mlabel(image(n)).find("PKBACK"), std::string::npos);
    extract(n, part, part);
    joined += test::read_file(dir_ / part);
  }
  // Parts are plain cuts without headers of their own, so joining them in order must give back the
  // source byte for byte.
  EXPECT_EQ(joined, zip);
}

TEST_F(EngineDisk, ArchiveThatFitsIsCopiedWhole) {
  ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/tools'"), 0);
  test::write_file(dir_ / "tools/PKUNZIP.EXE", test::pseudo_random(29378, 9));
  std::string zip = test::build_zip(test::members_of_sizes({100000, 50000}));
  test::write_file(dir_ / "SMALL.ZIP", zip);
  // The archive is 150,222 bytes and fits one diskette in each case. The keys are the fill, with
  // two n answers when p is chosen, and a single Enter for the diskette.
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string keys;
    bool unzip;
  } cases[] = {
      {"split engine", {"/XA:", "SMALL.ZIP"}, "\r\r", false},
      {"split engine with p", {"/XA:", "SMALL.ZIP"}, "p\rnn\r", true},
      {"chop mode", {"/XA:", "/C", "SMALL.ZIP"}, "\r\r", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(test::shell("rm -f '" + dir_.path() + "'/set/*"), 0);
    test::RunResult r = split(c.args, c.keys, {{"PATH", dir_.path() + "/tools:/usr/bin:/bin"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Tento soubor bude pouze zkopirovan na disketu...\n"), std::string::npos) << r.out;
    expect_clean(1);
    EXPECT_NE(listing(1).find("SMALL    ZIP"), std::string::npos) << listing(1);
    EXPECT_EQ(listing(1).find("PKUNZIP  EXE") != std::string::npos, c.unzip) << listing(1);
    extract(1, "SMALL.ZIP", "COPIED.ZIP");
    // A whole copy has to be identical to the source, which is stricter than holding the same
    // members.
    EXPECT_EQ(test::read_file(dir_ / "COPIED.ZIP"), zip);
  }
}

TEST_F(EngineDisk, GivingUpAtThePrompt) {
  auto members = test::members_of_sizes({200000, 180000});
  test::write_file(dir_ / "TWO.ZIP", test::build_zip(members));
  // The second Enter lets the first piece be written; c then answers the prompt for diskette 2.
  // Image 1 therefore stays behind, while image 2 must not exist.
  test::RunResult r = split({"/XA:", "TWO.ZIP"}, "\r\rc");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Program ukoncen - C.\n"), std::string::npos) << r.out;
  expect_clean(1);
  EXPECT_FALSE(test::file_exists(dir_ / "TWO.prc"));
  EXPECT_TRUE(work_lists_in(dir_).empty());
}

// A worn diskette at the prompt: its boot sector, FAT or root directory
// cannot be read for the empty check (nor, so, for a label). The error is
// reported, the prompt comes again, and the next diskette takes the set;
// the worn one is left as it was.
// Each diskette is synced once, after the pieces and segments that COPY
// wrote onto it in a child process, and before the next prompt or the end:
// the calls traced by strace over the splitter and its children, in their
// order.
TEST_F(EngineDisk, EachDisketteSyncedOnce) {
  const std::string strace = test::strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({600000, 2000000, 500000, 400000})));
  const std::string log = dir_ / "syncs.txt";
  // The program started is strace, with the splitter as its argument, so split() cannot be used
  // and the drive pattern is set here by hand.
  test::RunOptions o;
  // -f follows the children that run COPY, -y prints the path behind each descriptor so that calls
  // can be matched to an image, and -s 100 keeps enough of the written text to recognise a prompt.
  o.args = {"-f", "-qq", "-y", "-s", "100", "-e", "trace=fsync,fdatasync,syncfs,sync,write,pwrite64,pwritev,pwritev2",
            "-o", log, test::dorvanek_bin(), "/TA:", "BIG.ZIP"};
  o.keys = "\rr\r\r\r";
  o.cwd = dir_.path();
  o.env["DOS_DRIVE_A"] = dir_.path() + "/set/disk##.img";
  o.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under ptrace
  test::RunResult r = test::run(strace, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_clean(3);
  // The calls in the order they were made, by the splitter and its children.
  std::vector<std::string> calls;
  std::istringstream lines(test::read_file(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  // The name is matched with the space before it and the bracket after it, so that fsync is not
  // also taken for sync.
  auto is_sync = [](const std::string &c) {
    return c.find(" fsync(") != std::string::npos || c.find(" fdatasync(") != std::string::npos ||
           c.find(" syncfs(") != std::string::npos || c.find(" sync(") != std::string::npos;
  };
  // Where the splitter asks for diskette n + 1, or ends.
  std::vector<size_t> asks;
  // Afterwards asks holds the three prompts and then the closing message. Entry n - 1 is the
  // prompt for diskette n, and entry n is the next prompt or the end, which serves as the limit
  // for diskette 3.
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].find(" write(1<") != std::string::npos &&
        calls[i].find("Zalozte PRAZDNOU") != std::string::npos)
      asks.push_back(i);
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].find(" write(1<") != std::string::npos && calls[i].find("zpracovan.") != std::string::npos)
      asks.push_back(i);
  // Must hold before the indexing below, and it also proves that calls is not empty when its first
  // line is read.
  ASSERT_EQ(asks.size(), 4u) << test::read_file(log);
  // Each line starts with the process id; the splitter's comes first.
  const std::string splitter = calls.front().substr(0, calls.front().find(' ') + 1);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // strace writes a descriptor as number<path>, so the closing bracket ties the match to the end
    // of the image's path.
    const std::string fd = image(n) + ">";
    std::vector<size_t> syncs;
    size_t last_copy = 0;
    // Collects the syncs of this image and the last write to it by a process other than the
    // splitter. If there is no such write, last_copy stays 0, which is not greater than the index
    // of a prompt, so the check below fails.
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].find(fd) == std::string::npos) continue;
      if (is_sync(calls[i]))
        syncs.push_back(i);
      else if (calls[i].compare(0, splitter.size(), splitter) != 0)
        last_copy = i;
    }
    ASSERT_EQ(syncs.size(), 1u) << test::read_file(log);
    EXPECT_GT(last_copy, asks[size_t(n - 1)]) << "no COPY onto it";
    EXPECT_LT(last_copy, syncs[0]) << "COPY wrote after its sync";
    EXPECT_LT(syncs[0], asks[size_t(n)]) << "synced after the next prompt";
  }
}

TEST_F(EngineDisk, ReadErrorAtThePromptAsksForAnotherDiskette) {
  // The bad sectors are simulated by a hook in the program, so the test is skipped in a build
  // without it.
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  const std::string zip = test::build_zip(test::members_of_sizes({30000, 20000}));
  test::write_file(dir_ / "SMALL.ZIP", zip);
  const std::string worn = dir_ / "worn.img", good = dir_ / "good.img";
  // On a 1.44 MB diskette sector 0 is the boot sector, 1 starts the first FAT, and 19 starts the
  // root directory, after two FATs of nine sectors each.
  for (long sector : {0L, 1L, 19L}) {
    SCOPED_TRACE("sector " + std::to_string(sector));
    test::make_blank_image(worn, 1440);
    test::make_blank_image(good, 1440);
    const std::string before = test::read_file(worn);
    // The semicolon separates the diskettes of the changer, the worn one first. The keys are one
    // Enter for the fill and one for each of the two diskettes.
    test::RunResult r = split({"/TA:", "SMALL.ZIP"}, "\r\r\r",
                              {{"DOS_DRIVE_A", worn + ";" + good},
                               {"DOS_TEST_BAD_SECTORS", worn + ":" + std::to_string(sector)}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Chyba: Input/output error\n"), std::string::npos) << r.err;
    // The two prompts must follow each other directly: an unreadable diskette gives no file
    // listing, and its error goes to the error stream.
    EXPECT_NE(r.out.find(std::string(PROMPT) + PROMPT), std::string::npos) << r.out;
    EXPECT_EQ(test::read_file(worn), before);
    test::fsck_image(good);
    test::mcopy_out(good, "SMALL.ZIP", dir_ / "COPIED.ZIP");
    EXPECT_EQ(test::read_file(dir_ / "COPIED.ZIP"), zip);
  }
}

}  // namespace
}  // namespace engine_test
