// Round trips: archives written by Info-ZIP zip and by Python's zipfile,
// split by dorvanek to the hard disk or onto diskette images, joined by
// melstor; the joined archive holds every member of the source with the same
// records.
#include <map>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Runs the splitter and then the joiner as programs on one scratch directory and compares the
// result with the source archive member by member. A test makes an archive, passes it to split()
// with the keys to answer the prompts, renames the source out of the way, runs melstor, and hands
// both archives to expect_same_members(). The rename has to come between the two runs, because the
// joined archive gets the source's old name. Pieces go to the scratch directory itself or to
// numbered diskette images under set/, which both programs reach through DOS_DRIVE_A.
class JoinerRoundTrip : public JoinerTest {
 protected:
  // Makes set/ first, because the diskette images are created inside it; -p lets the call be
  // repeated in one directory.
  test::RunResult split(const std::vector<std::string> &args, const std::string &keys,
                        const std::map<std::string, std::string> &env = {}) {
    test::shell("mkdir -p '" + dir_.path() + "/set'");
    return run_on_c(test::dorvanek_bin(), args, keys, env);
  }
  // Files of the given sizes under src/: random bytes, and every third one
  // text that compresses.
  void make_files(const std::vector<uint32_t> &sizes) {
    test::shell("mkdir -p '" + dir_.path() + "/src'");
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string data = test::pseudo_random(sizes[i], uint32_t(i + 7));
      // With eight files this picks numbers 2 and 5. Their bytes become one of the letters a to d,
      // so they deflate well. The unsigned cast keeps the remainder at 0 to 3: byte 255 gives 3
      // and so 'd', where a signed char would give -1 and a character below 'a'.
      if (i % 3 == 2)
        for (char &c : data) c = char('a' + (unsigned char)c % 4);
      test::write_file(dir_ / ("src/file" + std::to_string(i) + ".dat"), data);
    }
  }
  // The joined archive passes the readers and holds each member of the
  // source once, with identical local record and central entry but for
  // offset and disk number.
  void expect_same_members(const std::string &source, const std::string &joined) {
    expect_valid(joined);
    std::map<std::string, Entry> want;
    for (const Entry &e : entries(test::read_file(dir_ / source))) want[e.name] = e;
    std::vector<Entry> got = entries(test::read_file(dir_ / joined));
    // The loop below looks at joined members alone, so a member lost in the join shows up here.
    EXPECT_EQ(got.size(), want.size());
    for (const Entry &e : got) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(want.count(e.name), 1u);
      EXPECT_EQ(e.disk, 0u);
      EXPECT_EQ(e.central, want[e.name].central);
      EXPECT_EQ(e.local, want[e.name].local);
      // Taking the name out makes a second joined member of the same name fail the count check
      // above.
      want.erase(e.name);
    }
  }
};

TEST_F(JoinerRoundTrip, HardDiskSetsOfInfoZipAndZipfileArchives) {
  struct Case {
    const char *what;
    std::string make;      // shell command run in the scratch directory
    std::string keys;      // dorvanek's answers
    bool chopped;
  } cases[] = {
      {"Info-ZIP, pieces only",
       "cd src && zip -q -X ../ARCHIVE7.ZIP * && cd .. && echo 'a comment' | zip -q -z ARCHIVE7.ZIP", "\r",
       false},
      {"Info-ZIP with over-long members", "cd src && zip -q ../ARCHIVE7.ZIP * big*", "\rr", true},
      {"zipfile with over-long members",
       "python3 -c \"import zipfile,os\n"
       "with zipfile.ZipFile('ARCHIVE7.ZIP','w',zipfile.ZIP_DEFLATED) as z:\n"
       "  z.comment=b'zipfile comment'\n"
       "  [z.write('src/'+n, n) for n in sorted(os.listdir('src'))]\"",
       "\rr", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Pieces left by the previous case would otherwise be found by the ARCHIV0n loop below. The
    // asterisk stands outside the quotes so that the shell expands it.
    test::shell("rm -rf '" + dir_.path() + "'/*");
    make_files({30000, 45000, 20000, 60000, 35000, 50000, 10000, 40000});
    test::write_file(dir_ / "src/big1.dat", test::pseudo_random(230000, 1));
    test::write_file(dir_ / "src/big2.dat", test::pseudo_random(130000, 2));
    // Without the two big files the largest member is 60000 bytes, below the piece size of 100352,
    // so no chopped file is expected.
    if (!c.chopped) test::shell("rm '" + dir_.path() + "'/src/big*");
    std::string out;
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && " + c.make, &out), 0) << out;
    test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nT=100352\r\n");
    test::RunResult s = split({"/T", "ARCHIVE7.ZIP"}, c.keys);
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    ASSERT_EQ(test::file_exists(dir_ / "ARCHIV00.Z01"), c.chopped) << s.out;
    // Frees the name for melstor's output and keeps the source to compare with.
    test::shell("cd '" + dir_.path() + "' && mv ARCHIVE7.ZIP source.zip");
    for (int n = 1; test::file_exists(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP")); ++n) {
      std::string report;
      EXPECT_TRUE(test::unzip_test(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP"), &report)) << report;
    }

    // The name is given in lower case and without an extension. Its eight letters leave no room
    // for a piece number, so the number replaces the last two: ARCHIVE7 gives ARCHIV01, while BIG
    // gives BIG01.
    test::RunResult r = melstor({"archive7"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // A match at the banner's length means that nothing is printed between the banner and the
    // first piece.
    EXPECT_EQ(r.out.find("Soubor: C:\\ARCHIV01.ZIP..+..OK\nSoubor: C:\\ARCHIV02.ZIP..+..OK\n"),
              std::string(BANNER).size())
        << r.out;
    EXPECT_EQ(r.out.find(c.chopped ? "Sekany soubor: C:\\ARCHIV00.ZIP\n Usek: 1-2-" : "Sekany soubor neexistuje"),
              r.out.find("Sekany"));
    expect_same_members("source.zip", "ARCHIVE7.ZIP");
    EXPECT_EQ(end_record(get("ARCHIVE7.ZIP")).comment, end_record(get("source.zip")).comment);
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_F(JoinerRoundTrip, TypicalRunThroughHighDensityDiskettes) {
  // One member of 2 MB, the others for two diskettes.
  test::write_file(dir_ / "BIG.ZIP",
                   test::build_zip(test::members_of_sizes({600000, 2000000, 500000, 400000}), {"", "big"}));
  test::RunResult s = split({"/TA:", "BIG.ZIP"}, "\rr\r\r\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  test::shell("cd '" + dir_.path() + "' && mv BIG.ZIP source.zip");

  // Two Enters read the two pieces and Esc ends the pieces. Segment 1 is then read without another
  // prompt, from the diskette still in the drive, and the last Enter answers the request for
  // PKBACK# 002.
  test::RunResult r = melstor({"/A", "BIG"}, "\r\r\x1b\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Zalozte disketu, stisknete Enter, konec Esc...\n"
                       "Soubor: A:\\BIG01.ZIP..+..OK\n"
                       "Zalozte disketu, stisknete Enter, konec Esc...\n"
                       "Soubor: A:\\BIG02.ZIP..+..OK\n"
                       "Zalozte disketu, stisknete Enter, konec Esc...\n"
                       "Sekany soubor: A:\\BIG00.ZIP\n Usek: 1-"
                       "Zalozte disketu PKBACK# 002, stisknete Enter, konec Esc...\n"
                       " Usek: 2-OK\n"
                       "Pocet zpracovanych souboru: 3.\n"
                       "Vytvarim soubor C:\\BIG.ZIP.\n");
  expect_same_members("source.zip", "BIG.ZIP");
  EXPECT_EQ(end_record(get("BIG.ZIP")).comment, "big");
  for (int n = 1; n <= 3; ++n) {
    std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img"), report;
    EXPECT_TRUE(test::fsck_image(img, &report)) << img << report;
  }
}

TEST_F(JoinerRoundTrip, SeveralOverLongMembersOnDoubleDensityDiskettes) {
  test::write_file(dir_ / "SET.ZIP",
                   test::build_zip(test::members_of_sizes({500000, 90000, 420000, 60000, 380000}), {"", "set"}));
  test::RunResult s = split({"/XA:", "SET.ZIP"}, "\rr\r\r\r\r\r\r\r\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  test::shell("cd '" + dir_.path() + "' && mv SET.ZIP source.zip");
  // The number of diskettes is counted from the images, since the joiner's keys depend on it: with
  // five images they are Enter, Esc and four Enters. The name pattern serves up to nine.
  int images = 0;
  while (test::file_exists(dir_ / ("set/disk0" + std::to_string(images + 1) + ".img"))) ++images;
  // One Enter per piece diskette, Esc, then one per further segment.
  std::string keys = "\r\x1b" + std::string(size_t(images - 1), '\r');
  test::RunResult r = melstor({"/A", "SET"}, keys, {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The two files are one piece with the small members and one chopped file that holds all three
  // over-long ones.
  EXPECT_NE(r.out.find("OK\nPocet zpracovanych souboru: 2.\n"), std::string::npos) << r.out;
  expect_same_members("source.zip", "SET.ZIP");
  for (int n = 1; n <= images; ++n) {
    std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img"), report;
    EXPECT_TRUE(test::fsck_image(img, &report)) << img << report;
  }
}

}  // namespace
}  // namespace joiner_test
