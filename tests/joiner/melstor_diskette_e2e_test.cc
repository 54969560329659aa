// melstor reading pieces and a chopped file from diskette images in the
// changer of drive A:, with the PKBACK# labels checked.
#include "tests/joiner/joiner_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

const char *const PROMPT = "Zalozte disketu, stisknete Enter, konec Esc...\n";

std::string label_prompt(int n) {
  return "Zalozte disketu PKBACK# 00" + std::to_string(n) + ", stisknete Enter, konec Esc...\n";
}

class JoinerDiskette : public JoinerTest {
 protected:
  // Image `n` of the set (disk01.img, ...) with a label and files.
  void image(int n, const std::string &label, const std::vector<std::pair<std::string, std::string>> &files) {
    char name[32];
    std::snprintf(name, sizeof name, "set/disk%02d.img", n);
    test::shell("mkdir -p '" + dir_.path() + "/set'");
    std::string img = dir_ / name;
    test::make_blank_image(img, 1440, label);
    for (const auto &f : files) {
      test::write_file(dir_ / "file.tmp", f.second);
      std::string out;
      ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + (dir_ / "file.tmp") + "' '::" +
                                f.first + "' 2>&1",
                            &out),
                0)
          << out;
    }
    std::remove((dir_ / "file.tmp").c_str());
    images_.push_back(img);
  }
  test::RunResult join(const std::string &keys) {
    return melstor({"/A", "ABC"}, keys, {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  }
  // Every image still passes fsck.fat and shows its files.
  void expect_images_clean() {
    for (const std::string &img : images_) {
      test::fsck_image(img);
      EXPECT_NE(test::mdir(img).find("ZIP"), std::string::npos) << img;
    }
  }

  std::vector<std::string> images_;
};

// Diskettes confirmed without a piece on them: after 99 the joiner says
// that a set has no more and goes on with the chopped file.
TEST_F(JoinerDiskette, PieceSearchEndsAfter99DiskettesWithAMessage) {
  image(1, "", {{"OTHER.TXT", "x"}});
  test::RunResult r = melstor({"/A", "ABC"}, std::string(99, '\r'), {{"DOS_DRIVE_A", images_[0]}});
  std::string expected = BANNER;
  for (int i = 0; i < 99; ++i) expected += std::string(PROMPT) + "Dilci soubor A:\\ABC??.ZIP nenalezen.\n";
  expected += "Po 99 disketach hledani dilcich souboru konci (sada jich ma nejvice 99).\n" + label_prompt(1) +
              "Sekany soubor neexistuje/nezpracovan.\nNenalezeny zadne dilci soubory!\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(work_files().empty());
  test::fsck_image(images_[0]);
}

TEST_F(JoinerDiskette, PiecesAndLabelledSegments) {
  auto members = test::members_of_sizes({3000, 0, 2000});
  const std::string source = test::build_zip(members);
  std::vector<std::string> segs = test::build_chopped(members, {1500, 2500}, "chopped");
  const std::string p1 = test::build_zip(test::members_of_sizes({700}, "ONE"), {"", "one"});
  const std::string p2 = test::build_zip(test::members_of_sizes({900}, "TWO"));
  const std::string head = std::string(BANNER) + PROMPT + "Soubor: A:\\ABC01.ZIP..+..OK\n";
  struct Case {
    const char *what;
    std::string keys;
    std::string out;                 // after the first piece
    std::vector<std::string> joined;
    int exit_code;
  } cases[] = {
      {"the chopped file found on the last piece's diskette; a wrong label asks again", "\r\r\x1b\r\r\r",
       PROMPT + std::string("Soubor: A:\\ABC02.ZIP..+..OK\n") + PROMPT + "Sekany soubor: A:\\ABC00.ZIP\n Usek: 1-" +
           label_prompt(2) + "Disketa v A: ma jmenovku PKBACK# 003, ocekavana je PKBACK# 002.\n" + label_prompt(2) +
           " Usek: 2-" + label_prompt(3) + " Usek: 3-OK\n" +
           "Pocet zpracovanych souboru: 3.\nVytvarim soubor C:\\ABC.ZIP.\n" + crc_summary(5),
       {p1, p2, source}, 0},
      {"Esc for a further segment", "\r\r\x1b\x1b",
       PROMPT + std::string("Soubor: A:\\ABC02.ZIP..+..OK\n") + PROMPT + "Sekany soubor: A:\\ABC00.ZIP\n Usek: 1-" +
           label_prompt(2) + " Usek: \nSekany soubor je neuplny; jeho cleny ve spojenem archivu chybi.\n" +
           "Pocet zpracovanych souboru: 2.\nVytvarim soubor C:\\ABC.ZIP.\nSpojeny dilci soubory 01-02.\n" +
           crc_summary(2),
       {p1, p2}, 1},
      {"Esc before the second piece, then the chopped file's first diskette refused", "\r\x1b\x1b",
       PROMPT + label_prompt(1) + "Sekany soubor neexistuje/nezpracovan.\n" +
           "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\n" + crc_summary(1),
       {p1}, 0},
  };
  // The second diskette's directory holds the piece first, or the segment
  // first (as "mcopy dir/* ::" or DOS COPY in name order leave it): the
  // piece is read first either way.
  for (bool segment_first : {false, true})
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what + std::string(segment_first ? ", segment first" : ""));
    test::shell("rm -rf '" + dir_.path() + "'/*");
    images_.clear();
    image(1, "", {{"ABC01.ZIP", p1}});
    if (segment_first)
      image(2, "PKBACK# 001", {{"ABC00.ZIP", segs[0]}, {"ABC02.ZIP", p2}});
    else
      image(2, "PKBACK# 001", {{"ABC02.ZIP", p2}, {"ABC00.ZIP", segs[0]}});
    image(3, "PKBACK# 003", {{"ABC00.ZIP", segs[2]}});
    image(4, "PKBACK# 002", {{"ABC00.ZIP", segs[1]}});
    image(5, "PKBACK# 003", {{"ABC00.ZIP", segs[2]}});
    test::RunResult r = join(c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, head + c.out);
    expect_valid("ABC.ZIP");
    expect_same_records(c.joined, test::read_file(dir_ / "ABC.ZIP"));
    EXPECT_EQ(end_record(test::read_file(dir_ / "ABC.ZIP")).comment, "one");
    EXPECT_TRUE(work_files().empty());
    expect_images_clean();
  }
}

// A host directory mapped as A: gives its pieces, but holds no labelled
// diskette: the chopped file's prompt says so as it does for a drive
// without a diskette, and asks again.
TEST_F(JoinerDiskette, HostDirectoryAsTheDriveHasNoLabelledDiskette) {
  auto members = test::members_of_sizes({3000, 2000});
  std::vector<std::string> segs = test::build_chopped(members, {2500}, "chopped");
  const std::string p1 = test::build_zip(test::members_of_sizes({700}, "ONE"), {"", "one"});
  test::shell("mkdir '" + (dir_ / "a") + "'");
  test::write_file(dir_ / "a/ABC01.ZIP", p1);
  test::write_file(dir_ / "a/ABC00.ZIP", segs[0]);
  test::RunResult r = melstor({"/A", "ABC"}, "\r\x1b\r\x1b", {{"DOS_DRIVE_A", dir_ / "a"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + PROMPT + "Soubor: A:\\ABC01.ZIP..+..OK\n" + PROMPT + label_prompt(1) +
                       "V jednotce A: neni disketa!\n" + label_prompt(1) +
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\n" + crc_summary(1));
  EXPECT_EQ(r.err.find("Chyba"), std::string::npos) << r.err;
  expect_valid("ABC.ZIP");
  expect_same_records({p1}, test::read_file(dir_ / "ABC.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(JoinerDiskette, AnyPieceNumberAndEmptyDiskettes) {
  const std::string p3 = test::build_zip(test::members_of_sizes({700}, "THREE"), {"", "three"});
  image(1, "", {{"ABC03.ZIP", p3}});
  image(2, "", {{"OTHER.ZIP", p3}});
  // Piece 03 is taken as the first; the second diskette holds no piece and
  // the drive is empty after it: said so, and asked again (Esc), and no
  // label can be read either. Pieces 01 and 02 are missing from the join,
  // and named.
  test::RunResult r = join("\r\r\r\x1b\x1b");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Vytvarim")),
            std::string(BANNER) + PROMPT + "Soubor: A:\\ABC03.ZIP..+..OK\n" + PROMPT +
                "Dilci soubor A:\\ABC??.ZIP nenalezen.\n" + PROMPT + "V jednotce A: neni disketa!\n" + PROMPT +
                "Dilci soubor A:\\ABC01.ZIP chybi!\nDilci soubor A:\\ABC02.ZIP chybi!\n" + label_prompt(1) +
                "Sekany soubor neexistuje/nezpracovan.\n" + "Pocet zpracovanych souboru: 1.\n");
  expect_valid("ABC.ZIP");
  expect_same_records({p3}, test::read_file(dir_ / "ABC.ZIP"));
  EXPECT_EQ(r.err.rfind("Chyba: ", 0), 0u) << r.err;
}

// Diskettes refused at the PKBACK# prompts say why: one without a label,
// one with another, one with the right label but without the segment; the
// prompt comes again each time.
TEST_F(JoinerDiskette, RefusedDiskettesAreExplained) {
  auto members = test::members_of_sizes({3000, 2000});
  const std::string source = test::build_zip(members);
  std::vector<std::string> segs = test::build_chopped(members, {2500});
  const std::string p1 = test::build_zip(test::members_of_sizes({700}, "ONE"));
  image(1, "", {{"ABC01.ZIP", p1}});
  image(2, "", {{"OTHER.ZIP", p1}});
  image(3, "DATA", {{"OTHER.ZIP", p1}});
  image(4, "PKBACK# 001", {{"OTHER.ZIP", p1}});
  image(5, "PKBACK# 001", {{"ABC00.ZIP", segs[0]}});
  image(6, "PKBACK# 003", {{"ABC00.ZIP", segs[1]}});
  image(7, "PKBACK# 002", {{"ABC00.ZIP", segs[1]}});
  test::RunResult r = join("\r\x1b\r\r\r\r\r\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + PROMPT + "Soubor: A:\\ABC01.ZIP..+..OK\n" + PROMPT + label_prompt(1) +
                       "Disketa v A: nema jmenovku, ocekavana je PKBACK# 001.\n" + label_prompt(1) +
                       "Disketa v A: ma jmenovku DATA, ocekavana je PKBACK# 001.\n" + label_prompt(1) +
                       "Sekany soubor A:\\ABC00.ZIP nenalezen.\n" + label_prompt(1) +
                       "Sekany soubor: A:\\ABC00.ZIP\n Usek: 1-" + label_prompt(2) +
                       "Disketa v A: ma jmenovku PKBACK# 003, ocekavana je PKBACK# 002.\n" + label_prompt(2) +
                       " Usek: 2-OK\nPocet zpracovanych souboru: 2.\nVytvarim soubor C:\\ABC.ZIP.\n" + crc_summary(3));
  expect_valid("ABC.ZIP");
  expect_same_records({p1, source}, test::read_file(dir_ / "ABC.ZIP"));
  expect_images_clean();
}

// An Esc that ended the first archive's search for its chopped file does
// not leave the next archive without pieces: it is asked for afresh.
TEST_F(JoinerDiskette, NextArchiveAskedForAfterAnEsc) {
  const std::string a = test::build_zip(test::members_of_sizes({700}, "A"), {"", "a"});
  const std::string x = test::build_zip(test::members_of_sizes({800}, "X"), {"", "x"});
  image(1, "", {{"ABC01.ZIP", a}});
  image(2, "", {{"XYZ01.ZIP", x}});
  test::RunResult r = melstor({"/A", "ABC", "XYZ"}, "\r\x1b\x1b\r\x1b\x1b",
                              {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + PROMPT + "Soubor: A:\\ABC01.ZIP..+..OK\n" + PROMPT + label_prompt(1) +
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\ABC.ZIP.\n" +
                       PROMPT + "Soubor: A:\\XYZ01.ZIP..+..OK\n" + PROMPT + label_prompt(1) +
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 1.\nVytvarim soubor C:\\XYZ.ZIP.\n" + crc_summary(2));
  expect_valid("ABC.ZIP");
  expect_valid("XYZ.ZIP");
  expect_same_records({a}, test::read_file(dir_ / "ABC.ZIP"));
  expect_same_records({x}, test::read_file(dir_ / "XYZ.ZIP"));
  expect_images_clean();
}

// Manual mode: a prompt before each source on A:, Esc ends the list.
TEST_F(JoinerDiskette, ManualModeSourcesOnDiskettes) {
  const std::string s1 = test::build_zip(test::members_of_sizes({500}, "S"), {"", "s1"});
  const std::string s2 = test::build_zip(test::members_of_sizes({600}, "D"));
  put("S1.ZIP", s1);
  image(1, "", {{"S2.ZIP", s2}});
  image(2, "", {{"S3.ZIP", s1}});
  test::RunResult r = melstor({"/M", "T", "S1", "A:S2", "A:S3", "S1"}, "\r\x1b",
                              {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + "Soubor: C:\\S1.ZIP..+..OK\n" + PROMPT + "Soubor: A:\\S2.ZIP..+..OK\n" +
                       PROMPT + "Pocet zpracovanych souboru: 2.\nVytvarim soubor C:\\T.ZIP.\n" + crc_summary(2));
  expect_valid("T.ZIP");
  expect_same_records({s1, s2}, test::read_file(dir_ / "T.ZIP"));
  EXPECT_EQ(end_record(test::read_file(dir_ / "T.ZIP")).comment, "");
  expect_images_clean();
}

// A worn diskette: reads of one sector of a piece, of a segment or of the
// label fail with EIO. The joiner names the file and the system's error,
// asks for the diskette again, and joins the whole set from the copy of it
// that the user inserts then (the next image of the changer list); Esc
// there gives up, with exit bit 1.
TEST_F(JoinerDiskette, ReadErrorsAskForTheDisketteAgain) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  auto members = test::members_of_sizes({3000, 2000});
  const std::string source = test::build_zip(members);
  std::vector<std::string> segs = test::build_chopped(members, {2600});
  const std::string p1 = test::build_zip(test::members_of_sizes({700}, "ONE"), {"", "one"});
  const std::string p2 = test::build_zip(test::members_of_sizes({1900}, "TWO"));
  image(1, "", {{"ABC01.ZIP", p1}});
  image(2, "PKBACK# 001", {{"ABC00.ZIP", segs[0]}, {"ABC02.ZIP", p2}});
  image(3, "PKBACK# 002", {{"ABC00.ZIP", segs[1]}});
  const std::string d1 = images_[0], d2 = images_[1], d3 = images_[2];
  ASSERT_EQ(test::shell("cp '" + d2 + "' '" + d2 + ".copy' && cp '" + d3 + "' '" + d3 + ".copy'"), 0);
  struct Case {
    std::string what;
    std::string bad_image;
    long sector;
    std::string changer;   // the images in the order the user inserts them
    std::string keys;
    std::string error;     // on the error output
  };
  std::vector<Case> cases;
  for (long s : sectors_of(d2, "ABC02.ZIP"))
    cases.push_back({"piece, sector " + std::to_string(s), d2, s, d1 + ";" + d2 + ";" + d2 + ".copy;" + d3,
                     "\r\r\r\x1b\r", "A:\\ABC02.ZIP: Input/output error\n"});
  for (long s : sectors_of(d2, "ABC00.ZIP"))
    cases.push_back({"first segment, sector " + std::to_string(s), d2, s,
                     d1 + ";" + d2 + ";" + d2 + ".copy;" + d3, "\r\r\x1b\r\r", "A:\\ABC00.ZIP: Input/output error\n"});
  for (long s : sectors_of(d3, "ABC00.ZIP"))
    cases.push_back({"second segment, sector " + std::to_string(s), d3, s,
                     d1 + ";" + d2 + ";" + d3 + ";" + d3 + ".copy", "\r\r\x1b\r\r", "A:\\ABC00.ZIP: Input/output error\n"});
  // The boot sector, and the root directory's sector that holds the
  // piece's entry (a sector of one FAT copy alone loses nothing: the other
  // copy serves).
  for (long s : {0L, 19L})
    cases.push_back({"directory of the piece's diskette, sector " + std::to_string(s), d2, s,
                     d1 + ";" + d2 + ";" + d2 + ".copy;" + d3, "\r\r\r\x1b\r", "Chyba: Input/output error\n"});
  for (long s : {0L, 19L})
    cases.push_back({"label, sector " + std::to_string(s), d3, s, d1 + ";" + d2 + ";" + d3 + ";" + d3 + ".copy",
                     "\r\r\x1b\r\r", "Chyba: Input/output error\n"});
  ASSERT_GE(cases.size(), 11u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir_ / "ABC.ZIP").c_str());
    test::RunResult r = melstor({"/A", "ABC"}, c.keys,
                                {{"DOS_DRIVE_A", c.changer},
                                 {"DOS_TEST_BAD_SECTORS", c.bad_image + ":" + std::to_string(c.sector)}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    expect_valid("ABC.ZIP");
    expect_same_records({p1, p2, source}, test::read_file(dir_ / "ABC.ZIP"));
    EXPECT_TRUE(work_files().empty());
  }
  // Esc at the prompt after the error: the chopped file stays incomplete.
  std::remove((dir_ / "ABC.ZIP").c_str());
  test::RunResult r = melstor({"/A", "ABC"}, "\r\r\x1b\r\x1b",
                              {{"DOS_DRIVE_A", d1 + ";" + d2 + ";" + d3 + ";" + d3 + ".copy"},
                               {"DOS_TEST_BAD_SECTORS", d3 + ":" + std::to_string(sectors_of(d3, "ABC00.ZIP")[0])}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Usek: 2-nelze precist!\n" + label_prompt(2) + " Usek: \nSekany soubor je neuplny"),
            std::string::npos)
      << r.out;
  expect_valid("ABC.ZIP");
  expect_same_records({p1, p2}, test::read_file(dir_ / "ABC.ZIP"));
  EXPECT_TRUE(work_files().empty());
  expect_images_clean();
}

}  // namespace
}  // namespace joiner_test
