// The real melstor joining pieces from the hard disk: exact transcripts,
// exit codes, the files left behind, and every joined archive read by
// independent readers.
#include <sys/stat.h>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Compared byte for byte, including the leading newline and the tabs before the last line. No
// arguments, "?" and "/?" print it without BANNER; /M with no names prints BANNER first; --help
// puts two more lines behind it.
const char *const USAGE =
    "\nPouziti 1:  melstor [/A|/B] ZIP-soubor...\n"
    "        2:  melstor /M cilsoub zdrojsoub...\n"
    "Spoji dilci ZIP-soubory do jedineho, jehoz jmeno je zadano.\n"
    "Soubor:     dilci soubory ZIP se urci ze zadaneho jmena;\n"
    "            format ZIP, priponu uvest, je-li jina nez .ZIP\n"
    "     /A /B  vstupni soubory jsou na disketach v A: resp.B:\n"
    "     /M     'manualni' zadani, uvest cilovy a zdrojove soub.\n"
    "\t\t\t\t\t\tMelstor v. 2.5\n";

// Builds an archive of two members, so every joined piece adds two entries to the counts and to
// crc_summary(). The seed changes the size of the first member, 1001 for piece(1) and 1002 for
// piece(2), which keeps pieces distinguishable after the join. A stub given here goes through
// build_zip, which counts it in the archive's offsets.
std::string piece(uint32_t seed, const std::string &comment = "", const std::string &stub = "") {
  std::vector<test::ZipMember> m = test::members_of_sizes({1000 + seed, 300}, "P" + std::to_string(seed));
  // The explicit length 9 is needed because the fourth byte is zero: built from the bare literal,
  // the string would stop after three bytes. The extra field and the member comment give the
  // second entry variable-length parts that have to survive the join.
  m[1].extra = std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);
  m[1].comment = "member comment";
  return test::build_zip(m, {stub, comment});
}

using JoinerStart = JoinerTest;

// Runs that end before any piece is joined: usage, switches, drives and over-long paths. Each row
// fixes the whole output and the exit code, so the order of the checks is tested along with the
// messages.
TEST_F(JoinerStart, UsageSwitchesAndDrives) {
  mkdir((dir_ / "a").c_str(), 0755);
  std::string long_name(260, 'X');
  // A current directory of 254 characters leaves no room for the names built
  // from a base name of eight; one of 263 is too long itself.
  std::string deep = "C:", host = dir_.path();
  // Each turn adds a separator and eight letters, so deep ends at 2 + 28 * 9 = 254 characters.
  // With "\ARCHIVE7.ZIP" behind it a name would take 254 + 13 = 267, over the limit of 259. The
  // same directories are made on the host, so that length is the only thing wrong with the path.
  for (int i = 0; i < 28; ++i) {
    deep += "\\" + std::string(8, char('A' + i % 26));
    host += "/" + std::string(8, char('A' + i % 26));
    mkdir(host.c_str(), 0755);
  }
  // 254 + 9 = 263 characters. This last directory is not made on the host; the expected message is
  // still the one about length.
  const std::string too_deep = deep + "\\ZZZZZZZZ";
  const std::string no_room = "Adresar " + deep + " je prilis dlouhy pro jmeno ARCHIVE7.ZIP (nejvice 259 znaku)!\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    // In this table 4 goes with the usage text, 8 with a drive or path that cannot be used, and 12
    // with a malformed switch or drive letter. Later tests add 1 for refused pieces and 2 for no
    // piece found, which are bits and can be combined.
    int exit_code;
  } cases[] = {
      {{}, {}, USAGE, 4},
      {{"?"}, {}, USAGE, 4},
      {{"/?"}, {}, USAGE, 4},
      {{"/M"}, {}, std::string(BANNER) + USAGE, 4},
      {{"/x", "NAME"}, {}, std::string(BANNER) + "Nespravny prepinac /X!\n", 12},
      {{"/A"}, {{"DOS_DRIVE_A", dir_ / "a"}}, BANNER, 0},
      // A diskette drive that is not there is named before anything else.
      {{"-b", "X"}, {}, std::string(BANNER) + "Jednotka B: neni pripojena (nastavte DOS_DRIVE_B)!\n", 8},
      {{"/A", "X"}, {{"DOS_DRIVE_A", dir_ / "none.img"}},
       std::string(BANNER) + "Jednotku A: nelze pouzit (zkontrolujte DOS_DRIVE_A)!\n", 8},
      // A source on a diskette drive: checked before the target's question.
      {{"/M", "MT", "A:S"}, {}, std::string(BANNER) + "Jednotka A: neni pripojena (nastavte DOS_DRIVE_A)!\n", 8},
      {{"NAME"}, {{"DOS_DRIVE_A", dir_ / "a"}, {"DOS_CWD", "A:\\"}},
       std::string(BANNER) + "Aktualni jednotka nemuze byt disketa!\n", 8},
      {{"1:X"}, {}, std::string(BANNER) + "Jednotka!\n", 12},
      {{"Q:X"}, {}, std::string(BANNER) + "Jednotka neex.!\n", 8},
      {{"A:X"}, {{"DOS_DRIVE_A", dir_ / "a"}}, std::string(BANNER) + "Vystupni jednotkou nemuze byt disketa!\n", 8},
      {{"/M", "A:T", "S"}, {{"DOS_DRIVE_A", dir_ / "a"}},
       std::string(BANNER) + "Vystupni jednotkou nemuze byt disketa!\n", 8},
      {{long_name}, {}, std::string(BANNER) + "Jmeno " + long_name + " je prilis dlouhe (nejvice 259 znaku)!\n", 8},
      {{"archive7"}, {{"DOS_CWD", deep}}, std::string(BANNER) + no_room, 8},
      {{"/M", "archive7", "S"}, {{"DOS_CWD", deep}}, std::string(BANNER) + no_room, 8},
      {{"/M", "\\T", "archive7"}, {{"DOS_CWD", deep}},
       std::string(BANNER) + no_room + "Nenalezeny zadne dilci soubory!\n", 2},
      {{"archive7"}, {{"DOS_CWD", too_deep}},
       std::string(BANNER) + "Adresar " + too_deep + " je prilis dlouhy (nejvice 259 znaku)!\n", 8},
  };
  // MT.ZIP has to exist for the row "/M MT A:S": an existing target normally brings up a question.
  // The row expects the missing drive to be reported without that question.
  const std::string target = piece(1);
  put("MT.ZIP", target);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    // No keys are supplied, since no row is expected to reach a question.
    test::RunResult r = melstor(c.args, "", c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(work_files().empty());
  }
  // One comparison after the loop is enough, because no row may touch the target.
  EXPECT_EQ(get("MT.ZIP"), target);
}

// --help and --version with standard input closed: standard output only,
// status 0, nothing else counts and no work file is made.
TEST_F(JoinerStart, HelpAndVersionOptions) {
  const std::string help = std::string(USAGE) +
                           "Jednotky:   DOS_DRIVE_<L>=adresar|obraz|zarizeni jednotky L: (C: jinak /)\n"
                           "Navod:      man melstor\n";
  const std::string version = "melstor 2.5\nSoucast balicku dorvanek 3.2: dorvanek, melstor a doscmd.\n";
  const struct {
    std::string args, out;
  } cases[] = {
      {"--help", help},
      {"--help /A X", help},
      {"--version", version},
      {"--version /M T S", version},
  };
  // Standard error goes to a second directory, so the redirection itself puts no file into the
  // directory that is searched for work files.
  test::TempDir elsewhere;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    // Goes through the shell because standard input has to be closed, which 0<&- does. The
    // arguments are left unquoted on purpose: "--help /A X" is split into three. The cd makes the
    // test directory the current one, where a stray work file would be seen.
    int status = test::shell("cd " + test::quote(dir_.path()) + " && " + test::quote(test::melstor_bin()) + " " +
                                 c.args + " 0<&- 2>" + test::quote(elsewhere / "err.txt"),
                             &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(test::read_file(elsewhere / "err.txt"), "");
    EXPECT_TRUE(work_files().empty());
  }
}

// The path limit counts characters: pieces in a directory of 139
// characters, 138 of them letters of two bytes (277 bytes), are joined
// there; a name of 260 such letters is refused, as one of 260 ASCII letters
// is.
TEST_F(JoinerStart, PathLimitCountsCharacters) {
  std::string half, name;
  // 69 letters take 138 bytes. The path is split into two such directories because a single name
  // of 138 letters would take 276 bytes, more than the 255 that common host file systems allow for
  // one name.
  for (int i = 0; i < 69; ++i) half += "\xc4\x8d";
  for (int i = 0; i < 260; ++i) name += "\xc5\x99";
  const std::string dir = half + "/" + half;
  mkdir((dir_ / half).c_str(), 0755);
  mkdir((dir_ / dir).c_str(), 0755);
  const std::string p1 = piece(1), p2 = piece(2);
  put(dir + "/ABC01.ZIP", p1);
  put(dir + "/ABC02.ZIP", p2);
  const std::string dos_dir = half + "\\" + half;
  // "C:\", the directory and "\ABC01.ZIP" come to 3 + 139 + 10 = 152 characters but 290 bytes. A
  // limit of 259 counted in bytes would refuse these pieces.
  test::RunResult r = melstor({dos_dir + "\\abc"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The name as DOS upper-cases it: Č for č.
  std::string capitals;
  // Only the reported DOS name is in capitals. The host directories keep their lower-case letters,
  // and the output is looked for there, so the lookup has to match accented letters regardless of
  // case.
  for (int i = 0; i < 69; ++i) capitals += "\xc4\x8c";
  EXPECT_NE(r.out.find("Vytvarim soubor C:\\" + capitals + "\\" + capitals + "\\ABC.ZIP.\n"), std::string::npos)
      << r.out;
  expect_valid(dir + "/ABC.ZIP");
  expect_same_records({p1, p2}, get(dir + "/ABC.ZIP"));
  EXPECT_TRUE(work_files().empty());

  r = melstor({name});
  EXPECT_EQ(r.out, std::string(BANNER) + "Jmeno " + name + " je prilis dlouhe (nejvice 259 znaku)!\n");
  EXPECT_EQ(r.exit_code, 8);
}

using JoinerPieces = JoinerTest;

// One run over thirteen numbers with two gaps, eight unusable files and four good pieces. A bad
// piece must not stop the ones behind it, and the transcript pins which message each kind of
// damage gets.
TEST_F(JoinerPieces, GapsAndRejectedPiecesOfEveryKind) {
  const std::string p1 = piece(1, "set comment"), p2 = piece(2, "other"), p5 = piece(5);
  // Keeps only the first 500 bytes, so the file starts like an archive but has lost its directory
  // and end record.
  std::string cut_data = piece(6).substr(0, 500);
  std::string whole = piece(7);
  // Ends 20 bytes into the first directory entry, whose fixed part alone is 46 bytes. The member
  // data is complete here, and the message differs from that for the piece cut earlier.
  std::string cut_central = whole.substr(0, end_record(whole).cd_offset + 20);
  put("ABC01.ZIP", p1);
  put("ABC02.ZIP", p2);
  put("ABC05.ZIP", p5);
  // An empty file gets the same message as "hello" below: without a known beginning it may be a
  // later part of a chopped file. Files beginning with PK or MZ but holding no usable archive get
  // the "too short" wording instead.
  put("ABC06.ZIP", "");
  put("ABC07.ZIP", "PK");
  put("ABC08.ZIP", test::build_zip({}));
  put("ABC09.ZIP", cut_data);
  put("ABC10.ZIP", cut_central);
  put("ABC11.ZIP", "MZ" + std::string(3000, 'x'));
  put("ABC12.ZIP", "hello");
  // A stub put in front of an archive whose offsets do not count it.
  const std::string p8 = piece(8);
  // The stub is added after the archive was built, so every offset in it is 5002 too small for its
  // place in the file. The joiner has to allow for that shift and still accept the piece.
  put("ABC13.ZIP", "MZ" + std::string(5000, 's') + p8);
  test::RunResult r = melstor({"abc"});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the refused pieces' members are missing
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Soubor: C:\\ABC01.ZIP..+..OK\n"
                       "Soubor: C:\\ABC02.ZIP..+..OK\n"
                       "Soubor: C:\\ABC05.ZIP..+..OK\n"
                       "Soubor: C:\\ABC06.ZIP..neni ZIP (muze byt pokracovaci sekany)!\n"
                       "Soubor: C:\\ABC07.ZIP..neni ZIP nebo je prilis kratky!\n"
                       "Soubor: C:\\ABC08.ZIP..neni ZIP nebo je prilis kratky!\n"
                       "Soubor: C:\\ABC09.ZIP..ma chybnou strukturu!\n"
                       "Soubor: C:\\ABC10.ZIP..neni spravne ukoncen!\n"
                       "Soubor: C:\\ABC11.ZIP..neni ZIP nebo je prilis kratky!\n"
                       "Soubor: C:\\ABC12.ZIP..neni ZIP (muze byt pokracovaci sekany)!\n"
                       "Soubor: C:\\ABC13.ZIP..+..OK\n"
                       // Every piece below the highest one joined that is
                       // not in the join, refused ones included.
                       "Dilci soubor C:\\ABC03.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC04.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC06.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC07.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC08.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC09.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC10.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC11.ZIP chybi!\n"
                       "Dilci soubor C:\\ABC12.ZIP chybi!\n"
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 4.\n"
                       "Vytvarim soubor C:\\ABC.ZIP.\n"
                       "Spojeny dilci soubory 01-02, 05, 13.\n" +
                       crc_summary(8));
  // Validity is checked by independent readers first; the record comparison then shows that
  // nothing was lost or reordered on the way.
  expect_valid("ABC.ZIP");
  const std::string out = get("ABC.ZIP");
  expect_same_records({p1, p2, p5, p8}, out);
  EndRecord e = end_record(out);
  // The first piece's comment is kept and "other" from the second is dropped.
  EXPECT_EQ(e.comment, "set comment");
  EXPECT_EQ(e.this_disk, 0u);
  EXPECT_EQ(e.cd_disk, 0u);
  EXPECT_EQ(e.entries_here, 8u);
  EXPECT_EQ(e.entries_total, 8u);
  // For these pieces the directory offset equals the length of the local headers and data before
  // it. p8 is measured without the prefix of ABC13.ZIP, so the sum matches only if that prefix was
  // left out and the members stand end to end.
  size_t members = end_record(p1).cd_offset + end_record(p2).cd_offset + end_record(p5).cd_offset +
                   end_record(p8).cd_offset;
  EXPECT_EQ(e.cd_offset, members);
  // The end record is 22 bytes plus its comment. The equation holds only if the directory runs
  // right up to it and nothing follows.
  EXPECT_EQ(e.cd_size + e.cd_offset + 22 + e.comment.size(), out.size());
  EXPECT_TRUE(work_files().empty());
}

// Three members zipped by Info-ZIP, the end record's directory offset,
// size, entry counts or an entry's size made wrong: the joiner goes by the
// end record, so such a piece is refused as damaged (exit bit 1), alone and
// beside a good piece, and no joined archive claims its members.
TEST_F(JoinerPieces, PieceWhoseDirectoryTheEndRecordDoesNotDescribeIsRefused) {
  // The first letter of the name seeds the data, so the three members have different contents.
  for (const char *f : {"a.dat", "b.dat", "c.dat"}) put(f, test::pseudo_random(1000, uint32_t(f[0])));
  ASSERT_TRUE(test::run_tool("zip -q -X " + test::quote(dir_ / "THREE.ZIP") + " " + test::quote(dir_ / "a.dat") +
                             " " + test::quote(dir_ / "b.dat") + " " + test::quote(dir_ / "c.dat")));
  const std::string three = get("THREE.ZIP");
  // The end record is the last structure in the file, hence the search from the back. Within it
  // the entry counts are at 8 and 10, the directory size at 12 and the directory offset at 16.
  const size_t end = three.rfind(std::string("PK\x05\x06", 4));
  const uint32_t cd = le32(three, end + 16);
  const struct {
    const char *what;
    size_t at;
    uint32_t value;
    // True for a four-byte field, false for the pair of two-byte entry counts.
    bool wide;
  } damages[] = {
      {"directory offset at the end record", end + 16, uint32_t(end), true},
      {"directory size", end + 12, le32(three, end + 12) + 46, true},
      {"entry counts", end + 8, 2, false},
      {"ZIP64 mark for an entry's size", cd + 20, 0xFFFFFFFF, true},
  };
  const std::string good = piece(2);
  for (const auto &d : damages) {
    SCOPED_TRACE(d.what);
    std::string damaged = three;
    if (d.wide) {
      set32(damaged, d.at, d.value);
    } else {  // both counts
      // The count for this disk and the total are changed alike, so they agree with each other and
      // contradict only the directory itself.
      set16(damaged, d.at, d.value);
      set16(damaged, d.at + 2, d.value);
    }
    for (bool with_good : {false, true}) {
      SCOPED_TRACE(with_good ? "beside a good piece" : "alone");
      // The output of the previous round has to go as well: an X.ZIP left behind would bring up
      // the question about an existing file, and no keys are supplied here.
      test::shell("rm -f " + test::quote(dir_.path()) + "/X0*.ZIP " + test::quote(dir_ / "X.ZIP"));
      put("X01.ZIP", damaged);
      if (with_good) put("X02.ZIP", good);
      test::RunResult r = melstor({"X"});
      EXPECT_NE(r.out.find("Soubor: C:\\X01.ZIP..ma chybnou strukturu!\n"), std::string::npos) << r.out;
      // "OK" for the good piece alone.
      EXPECT_EQ(test::count(r.out, "OK\n"), with_good ? 1 : 0) << r.out;
      EXPECT_EQ(test::count(r.out, "Soubor: C:\\X02.ZIP..+..OK\n"), with_good ? 1 : 0) << r.out;
      EXPECT_EQ(get("X01.ZIP"), damaged);
      EXPECT_TRUE(work_files().empty());
      if (!with_good) {
        // Bits 1 and 2 together: a piece was refused, and none was left to join.
        EXPECT_EQ(r.exit_code, 3) << r.out;  // incomplete, and no piece
        EXPECT_FALSE(test::file_exists(dir_ / "X.ZIP"));
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The joined archive must read exactly like the good piece alone, with nothing taken from
        // the damaged one.
        EXPECT_EQ(test::read_zip(dir_ / "X.ZIP"), test::read_zip(dir_ / "X02.ZIP"));
        expect_same_records({good}, get("X.ZIP"));
      }
    }
  }
}

// Here the stub is counted in the pieces' own offsets, unlike the prefixed piece in the test
// above. The joiner has to subtract it when it rewrites them.
TEST_F(JoinerPieces, SelfExtractingPiecesLoseTheirStub) {
  mkdir((dir_ / "DATA").c_str(), 0755);
  const std::string stub = "MZ" + std::string(12000, 'S');
  const std::string p1 = piece(1, "", stub), p2 = piece(2, "", stub);
  put("DATA/BIG01.EXE", p1);
  put("DATA/BIG02.EXE", p2);
  // The extension given selects the pieces, BIG01.EXE and BIG02.EXE, but the output is still named
  // BIG.ZIP. It lies outside the current directory, so the transcript also holds the interpreter's
  // line about the move.
  test::RunResult r = melstor({"C:\\DATA\\BIG.EXE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Soubor: C:\\DATA\\BIG01.EXE..+..OK\n"
                       "Soubor: C:\\DATA\\BIG02.EXE..+..OK\n"
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 2.\n"
                       "Vytvarim soubor C:\\DATA\\BIG.ZIP.\n"
                       "C:\\MELSCAAAAAB => C:\\DATA\\BIG.ZIP [ok]\n" +
                       crc_summary(4));
  expect_valid("DATA/BIG.ZIP");
  const std::string out = get("DATA/BIG.ZIP");
  EXPECT_EQ(out.find("SSSS"), std::string::npos);
  EXPECT_EQ(out.substr(0, 4), std::string("PK\x03\x04", 4));
  expect_same_records({p1, p2}, out);
  std::vector<Entry> got = entries(out);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].offset, 0u);
  // Entry 2 is the first member of the second piece. It begins where the first piece's members
  // end, which is that piece's directory offset less the 12002 bytes of its stub.
  EXPECT_EQ(got[2].offset, end_record(p1).cd_offset - stub.size());
  EXPECT_TRUE(work_files().empty());
}

// A long archive comment, and several names in one call. A name without pieces sets the exit code
// but does not undo the archives already made.
TEST_F(JoinerPieces, LongCommentAndTwoArchives) {
  const std::string long_comment = test::pseudo_random(5000, 9);
  std::string clean;
  // Maps each random byte to a letter from a to z, so the comment is plain text and cannot contain
  // a ZIP signature. With 5000 letters the end record starts 5022 bytes before the end of the file
  // and has to be searched for.
  for (char c : long_comment) clean += char('a' + (unsigned char)c % 26);
  const std::string a1 = piece(1, clean), b1 = piece(3, "second");
  put("AAA01.ZIP", a1);
  put("BBB01.ZIP", b1);
  test::RunResult r = melstor({"AAA", "BBB", "CCC"});
  // The 2 comes from CCC alone; AAA and BBB are joined completely.
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.out.find("Vytvarim soubor C:\\BBB.ZIP.\n"
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Nenalezeny zadne dilci soubory!\n"),
            std::string::npos)
      << r.out;
  expect_valid("AAA.ZIP");
  expect_valid("BBB.ZIP");
  EXPECT_EQ(end_record(get("AAA.ZIP")).comment, clean);
  EXPECT_EQ(end_record(get("BBB.ZIP")).comment, "second");
  EXPECT_FALSE(test::file_exists(dir_ / "CCC.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

using JoinerOutput = JoinerTest;

// Puts an ABC.ZIP in the way and plays the keys of each row. Whatever the answer, the pieces are
// read before the question and the CRC summary comes after it.
TEST_F(JoinerOutput, ExistingOutputDialog) {
  const std::string p1 = piece(1);
  const std::string question = "Soubor jiz existuje; Prepsat, Jmeno, Nechat? ";
  struct Case {
    const char *what;
    // Choices are single keys, while a new name ends with a carriage return. "jsub\old\rp" chooses
    // a new name, enters sub\old, then answers the second question with p because that file exists
    // too.
    std::string keys;
    std::string dialog;       // what follows "Vytvarim soubor C:\ABC.ZIP.\n"
    int exit_code;
    // Names given in the dialog are brought to DOS form: capitals, eight characters and the
    // extension ZIP. So new.xyz becomes NEW.ZIP, and "my archive.zip" becomes "MY ARCHI.ZIP", the
    // blank counting as one of the eight.
    const char *result;       // file that holds the joined archive, or "" when none
  } cases[] = {
      {"overwrite in lower case", "p", question + "p\n", 0, "ABC.ZIP"},
      {"another key asks again", "xP", question + "x\n" + question + "P\n", 0, "ABC.ZIP"},
      {"keep", "n", question + "n\n", 4, ""},
      {"new name in an existing directory", "jsub\\new.xyz\r",
       question + "j\nNove jmeno popr. s uplnou cestou: Vytvarim soubor C:\\SUB\\NEW.ZIP.\n"
                  "C:\\MELSCAAAAAB => C:\\SUB\\NEW.ZIP [ok]\n",
       0, "SUB/NEW.ZIP"},
      // The whole answer is the name, blanks and all, quoted or not; the
      // line says which name it became.
      {"new name with blanks", "j  new dir\\x y \r",
       question + "j\nNove jmeno popr. s uplnou cestou: Vytvarim soubor C:\\NEW DIR\\X Y.ZIP.\n"
                  "C:\\MELSCAAAAAB => C:\\NEW DIR\\X Y.ZIP [ok]\n",
       0, "NEW DIR/X Y.ZIP"},
      {"new name in quotes", "j\"new dir\\my archive.zip\"\r",
       question + "j\nNove jmeno popr. s uplnou cestou: Vytvarim soubor C:\\NEW DIR\\MY ARCHI.ZIP.\n"
                  "C:\\MELSCAAAAAB => C:\\NEW DIR\\MY ARCHI.ZIP [ok]\n",
       0, "NEW DIR/MY ARCHI.ZIP"},
      {"new name as a host path", "j@/SUB/host\r",
       question + "j\nNove jmeno popr. s uplnou cestou: Vytvarim soubor C:\\SUB\\HOST.ZIP.\n"
                  "C:\\MELSCAAAAAB => C:\\SUB\\HOST.ZIP [ok]\n",
       0, "SUB/HOST.ZIP"},
      {"new name in a missing directory, then keep", "jnodir\\new.zip\rn",
       question + "j\nNove jmeno popr. s uplnou cestou: C:\\NODIR\\ neni adresar!\n" + question + "n\n", 4,
       ""},
      {"new name that exists too, then overwrite", "jsub\\old\rp",
       question + "j\nNove jmeno popr. s uplnou cestou: Vytvarim soubor C:\\SUB\\OLD.ZIP.\n" + question +
           "p\nC:\\MELSCAAAAAB => C:\\SUB\\OLD.ZIP [ok]\n",
       0, "SUB/OLD.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The wildcard stands outside the quotes so that the shell expands it. Every row starts from
    // the same files, or an output of an earlier row would change the dialog.
    test::shell("rm -rf '" + dir_.path() + "'/*");
    mkdir((dir_ / "SUB").c_str(), 0755);
    mkdir((dir_ / "NEW DIR").c_str(), 0755);
    put("ABC01.ZIP", p1);
    put("ABC.ZIP", "existing");
    put("SUB/OLD.ZIP", "old");
    std::string keys = c.keys;
    // The @ in a row stands for the test directory on the host, which turns that answer into an
    // absolute host path. The output must still report it as a name on C:.
    if (size_t at = keys.find('@'); at != std::string::npos) keys.replace(at, 1, dir_.path());
    test::RunResult r = melstor({"ABC"}, keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, std::string(BANNER) +
                         "Soubor: C:\\ABC01.ZIP..+..OK\n"
                         "Sekany soubor neexistuje/nezpracovan.\n"
                         "Pocet zpracovanych souboru: 1.\n"
                         "Vytvarim soubor C:\\ABC.ZIP.\n" +
                         c.dialog + crc_summary(2));
    if (*c.result) {
      expect_valid(c.result);
      expect_same_records({p1}, get(c.result));
    }
    // Unless overwriting was chosen, the file that was in the way must keep its contents.
    if (std::string(c.result) != "ABC.ZIP") {
      EXPECT_EQ(get("ABC.ZIP"), "existing");
    }
    EXPECT_TRUE(work_files().empty());
  }
}

// The placement command as the interpreter received it, per DOS kind and
// output directory; a stand-in interpreter logs the line and runs the real
// one, or fails.
TEST_F(JoinerOutput, RenCopyMoveByInterpreterKind) {
  const std::string p1 = piece(1);
  // The log and the two scripts have lower-case names, which sets them apart from the DOS files
  // that the [A-Z]* pattern clears before each row.
  const std::string log = dir_ / "commands.log";
  const std::string logger = dir_ / "logger.sh";
  const std::string failer = dir_ / "failer.sh";
  // The second argument is the command line; it is logged and then all arguments are handed to the
  // real interpreter. The other script logs the same way but exits with 1, so the command was
  // received and yet nothing was moved.
  test::write_file(logger, "#!/bin/sh\necho \"$2\" >> '" + log + "'\nexec '" + test::doscmd_bin() + "' \"$@\"\n");
  test::write_file(failer, "#!/bin/sh\necho \"$2\" >> '" + log + "'\nexit 1\n");
  chmod(logger.c_str(), 0755);
  chmod(failer.c_str(), 0755);
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::string cwd;          // DOS_CWD
    std::string name;         // argument
    std::string pieces;       // host directory of the pieces
    // An output in the current directory needs only REN. Elsewhere it is COPY under DOS 5 and MOVE
    // under DOS 6 or NDOS, even when NDOS reports version 5.0. C:\WORKS with an output in C:\WORK
    // must give MOVE: comparing just the beginning of the paths would take them for the same
    // directory.
    std::string command;      // logged line
    std::string failure;      // message after a failed command; "" when it succeeds
    // After a failed command this is the work file, since the joined archive stays there.
    std::string output;       // host path of the output
    std::string report = "";  // what the interpreter printed
  } cases[] = {
      {"current directory", {}, "C:\\", "ABC", "", "REN MELSCAAAAAB ABC.ZIP", "", "ABC.ZIP"},
      {"current subdirectory", {}, "C:\\WORK", "ABC", "WORK/", "REN MELSCAAAAAB ABC.ZIP", "", "WORK/ABC.ZIP"},
      {"DOS 5: copy", {{"DOS_VERSION", "5.0"}}, "C:\\", "SUB\\ABC", "SUB/",
       "COPY MELSCAAAAAB C:\\SUB\\ABC.ZIP", "", "SUB/ABC.ZIP", "        1 file(s) copied\n"},
      {"DOS 6: move", {}, "C:\\", "SUB\\ABC", "SUB/", "MOVE MELSCAAAAAB C:\\SUB\\ABC.ZIP", "", "SUB/ABC.ZIP",
       "C:\\MELSCAAAAAB => C:\\SUB\\ABC.ZIP [ok]\n"},
      {"NDOS: move", {{"DOS_NDOS", "1"}, {"DOS_VERSION", "5.0"}}, "C:\\", "SUB\\ABC", "SUB/",
       "MOVE MELSCAAAAAB C:\\SUB\\ABC.ZIP", "", "SUB/ABC.ZIP", "C:\\MELSCAAAAAB => C:\\SUB\\ABC.ZIP [ok]\n"},
      {"root from a subdirectory", {}, "C:\\WORK", "\\ABC", "", "MOVE MELSCAAAAAB C:\\ABC.ZIP", "", "ABC.ZIP",
       "C:\\WORK\\MELSCAAAAAB => C:\\ABC.ZIP [ok]\n"},
      {"a directory with the same beginning", {}, "C:\\WORKS", "\\WORK\\ABC", "WORK/",
       "MOVE MELSCAAAAAB C:\\WORK\\ABC.ZIP", "", "WORK/ABC.ZIP", "C:\\WORKS\\MELSCAAAAAB => C:\\WORK\\ABC.ZIP [ok]\n"},
      {"failed REN", {{"COMSPEC", failer}}, "C:\\", "ABC", "", "REN MELSCAAAAAB ABC.ZIP",
       "Nezdaril se REN !\n", "MELSCAAAAAB"},
      {"failed COPY", {{"COMSPEC", failer}, {"DOS_VERSION", "5.0"}}, "C:\\", "SUB\\ABC", "SUB/",
       "COPY MELSCAAAAAB C:\\SUB\\ABC.ZIP", "Nezdaril se COPY!\n", "MELSCAAAAAB"},
      {"failed MOVE", {{"COMSPEC", failer}}, "C:\\", "SUB\\ABC", "SUB/", "MOVE MELSCAAAAAB C:\\SUB\\ABC.ZIP",
       "Nezdaril se MOVE!\n", "MELSCAAAAAB"},
      {"no interpreter", {{"COMSPEC", dir_ / "none"}}, "C:\\", "ABC", "", "", "Nezdaril se REN !\n", "MELSCAAAAAB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/[A-Z]* '" + log + "'");
    for (const char *d : {"SUB", "WORK", "WORKS"}) mkdir((dir_ / d).c_str(), 0755);
    put(c.pieces + "ABC01.ZIP", p1);
    std::map<std::string, std::string> env = c.env;
    env["DOS_CWD"] = c.cwd;
    // Rows that bring their own COMSPEC, the failing script or a missing file, keep it.
    if (!env.count("COMSPEC")) env["COMSPEC"] = logger;
    test::RunResult r = melstor({c.name}, "", env);
    // The log was removed before the run, so the row without an interpreter expects it to read as
    // empty.
    EXPECT_EQ(test::read_file(log), c.command.empty() ? "" : c.command + "\n");
    // Cuts off everything up to and including the "Vytvarim soubor" line. What remains is the
    // interpreter's report and the CRC summary, or the failure message.
    std::string tail = r.out.substr(r.out.find("Vytvarim soubor"));
    tail = tail.substr(tail.find('\n') + 1);
    if (c.failure.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(tail, c.report + crc_summary(2));
      // The work file is made in the current directory, which is WORK or WORKS in some rows, so
      // those are searched too. This also shows that COPY leaves no source behind.
      EXPECT_TRUE(work_files("WORK").empty());
      EXPECT_TRUE(work_files("WORKS").empty());
      EXPECT_TRUE(work_files().empty());
    } else {
      EXPECT_EQ(r.exit_code, 8);
      // A failed command must not cost the user the result: the message names the work file, and
      // the checks below read it as a complete archive.
      EXPECT_EQ(tail, c.failure + "Spojeny archiv zustava v souboru C:\\MELSCAAAAAB.\n");
    }
    expect_valid(c.output);
    expect_same_records({p1}, get(c.output));
  }
}

using JoinerManual = JoinerTest;

// Manual joining takes the sources in the order given, whatever their names or extensions. One
// argument list runs against a new target and against each answer for an existing one.
TEST_F(JoinerManual, TargetSourcesAndTheirAnswers) {
  const std::string t = piece(1, "target comment"), s1 = piece(2, "source comment"), s2 = piece(3);
  const std::string question = "Soubor jiz existuje; Prepsat, Doplnit, Nechat? ";
  // The sources also include SEG.ZIP, between BAD and S2. It gets no line in the transcript and
  // shows only in the exit code.
  const std::string sources = "Soubor: C:\\S1.ZIP..+..OK\n"
                              "Dilci soubor C:\\MISSING.ZIP nenalezen.\n"
                              "Soubor: C:\\BAD.ZIP..neni ZIP (muze byt pokracovaci sekany)!\n"
                              "Soubor: C:\\SUB\\S2.ARJ..+..OK\n";
  const std::string result = "Pocet zpracovanych souboru: %.\nVytvarim soubor C:\\T.ZIP.\n";
  // Fills the % with the number of archives joined. Adding to an existing target counts the target
  // as well, giving 3 archives and 6 members instead of 2 and 4.
  auto with_count = [&](int n) {
    std::string s = result;
    s.replace(s.find('%'), 1, std::to_string(n));
    return s;
  };
  struct Case {
    const char *what;
    bool target_exists;
    std::string keys;
    std::string out;
    int exit_code;
    std::vector<std::string> joined;   // archives whose members the output holds, in order
  } cases[] = {
      // Bit 1: BAD.ZIP and the segment SEG.ZIP are refused.
      {"new target", false, "", sources + with_count(2) + crc_summary(4), 1, {s1, s2}},
      {"add behind the target", true, "d", question + "d\nSoubor: C:\\T.ZIP..+..OK\n" + sources + with_count(3) + crc_summary(6), 1,
       {t, s1, s2}},
      {"overwrite", true, "xP", question + "x\n" + question + "P\n" + sources + with_count(2) + crc_summary(4), 1, {s1, s2}},
      {"keep", true, "n", question + "n\n", 4, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    mkdir((dir_ / "SUB").c_str(), 0755);
    if (c.target_exists) put("T.ZIP", t);
    put("S1.ZIP", s1);
    put("BAD.ZIP", "not a zip");
    put("SUB/S2.ARJ", s2);
    put("SEG.ZIP", std::string("PK\x07\x08", 4) + "rest of a segment");
    test::RunResult r = melstor({"/m", "t", "s1", "missing", "bad", "SEG", "sub\\s2.arj"}, c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, std::string(BANNER) + c.out);
    if (c.joined.empty()) {
      EXPECT_EQ(get("T.ZIP"), t);
    } else {
      expect_valid("T.ZIP");
      expect_same_records(c.joined, get("T.ZIP"));
      // Manual joining writes no archive comment, although both the target and the first source
      // have one. Joining by number keeps the first piece's.
      EXPECT_EQ(end_record(get("T.ZIP")).comment, "");
    }
    EXPECT_TRUE(work_files().empty());
  }
}

// Answering d makes the existing target the first archive to be read. If it cannot be used, the
// run stops with 8 before any source is opened, so no line for S1.ZIP appears, and the target
// stays as it was.
TEST_F(JoinerManual, RefusedTargets) {
  const std::string s1 = piece(2);
  struct Case {
    const char *what;
    std::string target;
    std::string out;
  } cases[] = {
      {"first segment of a chopped file", std::string("PK\x07\x08", 4) + "x",
       "ZIP rozdelen na pokr.diskety; tato verse jej nezpracuje!\n"},
      {"no archive", "garbage", "Soubor: C:\\T.ZIP..neni ZIP (muze byt pokracovaci sekany)!\nChyba cteni C:\\T.ZIP!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put("T.ZIP", c.target);
    put("S1.ZIP", s1);
    test::RunResult r = melstor({"/M", "T", "S1"}, "d");
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_EQ(r.out, std::string(BANNER) + "Soubor jiz existuje; Prepsat, Doplnit, Nechat? d\n" + c.out);
    EXPECT_EQ(get("T.ZIP"), c.target);
    EXPECT_TRUE(work_files().empty());
  }
}

// Each piece fits the format with 33000 entries, but together they make 66000, over the 65535 that
// the two-byte counts can hold. Written anyway, the count would wrap to 464, so the joiner must
// refuse before creating the output.
TEST_F(JoinerOutput, MoreEntriesThanTheFormatCountsAreRefused) {
  std::vector<test::ZipMember> many(33000);
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "F" + std::to_string(i);
  const std::string p = test::build_zip(many);
  put("ABC01.ZIP", p);
  put("ABC02.ZIP", p);
  test::RunResult r = melstor({"ABC"});
  EXPECT_EQ(r.exit_code, 8) << r.err;
  // Skips the lines for the single pieces and compares from the count onwards.
  EXPECT_EQ(r.out.substr(r.out.find("Pocet")),
            "Pocet zpracovanych souboru: 2.\n"
            "Prilis mnoho clenu (66000), ZIP jich pojme nejvyse 65 535; C:\\ABC.ZIP nevytvarim!\n");
  EXPECT_FALSE(test::file_exists(dir_ / "ABC.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

}  // namespace
}  // namespace joiner_test
