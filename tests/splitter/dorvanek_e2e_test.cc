// The real dorvanek splitting to the hard disk: exact console transcripts,
// the files left behind, and every piece read by independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

// Sizes giving members of cost 70000, 50000, 40000, 30000 and 10000
// (names FILEnnnn.DAT add 100 bytes of headers).
std::vector<uint32_t> costs_to_sizes(const std::vector<uint32_t> &costs) {
  std::vector<uint32_t> sizes;
  // The subtraction is unsigned, so a cost below 100 would wrap around to a huge size. A cost of
  // 70000 gives 69900 bytes of data.
  for (uint32_t c : costs) sizes.push_back(c - 100);
  return sizes;
}

// Fixture for runs without a target drive, where pieces and segments are left in the current
// directory. Tests write an archive and usually a small capacity into the scratch directory, run
// the program there with fixed keys, and compare the transcript, the exit code and the files left
// behind.
class EngineRun : public ::testing::Test {
 protected:
  // Sets the capacity in bytes for the /T format, which keeps the test archives small. The 100352
  // used by most tests is 196 sectors of 512 bytes. A second call replaces the file.
  void write_ini(int32_t capacity_t) {
    test::write_file(dir_ / "DORVANEK.INI",
                     "[SIZES]\r\nT=" + std::to_string(capacity_t) + "\r\n");
  }
  // Runs in the scratch directory without additions to the environment. Tests that need PATH or a
  // code page fill in RunOptions themselves.
  test::RunResult split(const std::vector<std::string> &args, const std::string &keys) {
    test::RunOptions o;
    o.args = args;
    o.keys = keys;
    o.cwd = dir_.path();
    return test::run(test::dorvanek_bin(), o);
  }
  // The DOS form of the scratch directory as the program prints it.
  std::string dos_dir() const {
    // The program prints the path in upper case, so the whole converted path is raised, not only
    // its drive letter.
    std::string d = dos_path(dir_.path());
    std::transform(d.begin(), d.end(), d.begin(), ::toupper);
    return d;
  }
  std::string with_dir(std::string text) const {
    // Each round searches again from the start, so the loop ends only because the directory put in
    // does not itself contain the marker. The 5 is the length of {DIR}.
    for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dos_dir());
    return text;
  }
  // Segments default to none, which fits sets in which no member is longer than a diskette.
  void check_set(const std::string &source, const std::vector<std::string> &pieces,
                 const std::vector<std::string> &segments = {}) {
    expect_set_holds_source(dir_, source, pieces, segments);
  }

  test::TempDir dir_;
};

// This box comes before the question for the initial fill, so the key strings in these tests begin
// with its answer: a bare Enter for zero, or p, pp, s or j followed by Enter.
const char *const FILL_BOX =
    "**********************************************************************\n"
    "* Napiste pocatecni zaplneni diskety. Pokud stisknete pouze 'Enter', *\n"
    "* bude prevzata nula.                                                *\n"
    "* Napisete-li: - 'p', bude dosazena delka souboru PKUNZIP.EXE,       *\n"
    "*              - 'pp',jako 'p', ale reserva se tyka kazde diskety,   *\n"
    "*              - 's', budou ZIP-soubory prevedeny na samorozbalovaci,*\n"
    "*              - 'j', jako 's', ale pripoji se PKsfx Junior (kratsi).*\n"
    "**********************************************************************\n";

TEST_F(EngineRun, SplitsToTheHardDiskWithTheExactTranscript) {
  test::write_file(dir_ / "ARCHIVE7.ZIP",
                   test::build_zip(test::members_of_sizes(costs_to_sizes({70000, 50000, 40000, 30000, 10000})),
                                   {"", ""}));
  // Both groups of members cost 100,000 bytes. With the end record that is 100,022, which rounds
  // up to 196 sectors or 100,352 bytes, so both diskettes are filled exactly and the transcript
  // reports 0 B left.
  write_ini(100352);
  test::RunResult r = split({"/T", "ARCHIVE7.ZIP"}, "\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Splits the output in two: the part from the fill onwards is compared word for word, while the
  // part before it only has to contain the box.
  std::string head = r.out.substr(0, r.out.find("Pocatecni zaplneni diskety je"));
  EXPECT_EQ(r.out.substr(head.size()),
            with_dir("Pocatecni zaplneni diskety je 0.\n"
                     "Prohledavam {DIR}\\ARCHIVE7.ZIP...OK\n"
                     "Rozdeluji soubory...OK\n"
                     "Zbyvajici kapacita posledni (2.) diskety: 0 B (zaplneno 100 352 B)\n"
                     "Vytvarim dilci ZIP-soubory...\n"
                     "ARCHIV01.ZIP: ++AK\n"
                                          "ARCHIV02.ZIP: +++AK\n"
                                          "ZIP-soubor ARCHIVE7 zpracovan.\n"
                     "Program ukoncen - Q.\n"));
  EXPECT_NE(head.find(FILL_BOX), std::string::npos) << head;
  check_set("ARCHIVE7.ZIP", {"ARCHIV01.ZIP", "ARCHIV02.ZIP"});
  // 70 and 30 on the first diskette, 50, 40 and 10 on the second.
  EXPECT_EQ(central_entries(test::read_file(dir_ / "ARCHIV01.ZIP")).size(), 2u);
  EXPECT_EQ(central_entries(test::read_file(dir_ / "ARCHIV02.ZIP")).size(), 3u);
  // Index 1 is the second entry of the piece and FILE0003 the fourth member of the source, the one
  // that costs 30,000 and fills up the diskette of the 70,000 one.
  EXPECT_EQ(central_entries(test::read_file(dir_ / "ARCHIV01.ZIP"))[1].name, "FILE0003.DAT");
  // Without /D the work lists must be gone after a successful run. There is no ARCHIV00 either, as
  // no member is too long for a diskette.
  EXPECT_FALSE(test::file_exists(dir_ / "ARCHIVE7.prc"));
  EXPECT_FALSE(test::file_exists(dir_ / "ARCHIVE7.prb"));
  EXPECT_TRUE(work_lists_in(dir_).empty());
  EXPECT_FALSE(test::file_exists(dir_ / "ARCHIV00.ZIP"));
}

TEST_F(EngineRun, SelfExtractingSourceKeepsItsCommentInEveryPiece) {
  auto members = test::members_of_sizes(costs_to_sizes({70000, 50000, 40000, 30000, 10000}));
  test::write_file(dir_ / "ARCHIVE7.ZIP",
                   test::build_zip(members, {std::string(20000, 'M') + "PK", "comment of the set"}));
  // 70,000 + 50,000 bytes of members, 22 for the end record and 18 for the comment make 120,040,
  // which rounds up to 235 sectors or exactly this capacity.
  write_ini(120320);
  test::RunResult r = split({"/T", "ARCHIVE7.ZIP"}, "\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  check_set("ARCHIVE7.ZIP", {"ARCHIV01.ZIP", "ARCHIV02.ZIP"});
  // The comment has to be repeated in both pieces, but the program in front of the source must not
  // be: each piece starts directly with a local header. The prefix ends in PK, so the first real
  // signature in the source comes right after a false beginning of one.
  for (const char *p : {"ARCHIV01.ZIP", "ARCHIV02.ZIP"}) {
    std::string piece = test::read_file(dir_ / p);
    EXPECT_EQ(end_record(piece).comment, "comment of the set") << p;
    EXPECT_EQ(piece.compare(0, 4, "PK\x03\x04"), 0) << p;
  }
}

TEST_F(EngineRun, OverLongMembersGoIntoTheChoppedFile) {
  auto members = test::members_of_sizes({150000, 40000, 300000, 20000});
  test::write_file(dir_ / "ARCHIVE7.ZIP", test::build_zip(members, {"", "set comment"}));
  write_ini(100352);
  // The single r covers both members that are too long, as the question appears only for FILE0000.
  // /D is given so that the work list can be compared at the end; there -001 stands in the
  // diskette column for members sent to the chopped file.
  test::RunResult r = split({"/T", "/D", "ARCHIVE7.ZIP"}, "\rr");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string tail = r.out.substr(r.out.find("Prohledavam"));
  // The reported 150 133 is the data plus 100 bytes of headers, 22 for the end record and 11 for
  // the comment. Of the chopped 450,233 bytes, 39,936 fit beside the piece and four segments are
  // full; the last 8,889 take 18 sectors, which is the 9 216 B in use on diskette 6.
  EXPECT_EQ(tail, with_dir("Prohledavam {DIR}\\ARCHIVE7.ZIP...\n"
                           "Delka souboru FILE0000.DAT je 150 133 - PRESAHUJE max. kapacitu diskety !\n"
                           "Stisknete klavesu c/q/r (Cancel/Quit/Rozsekat): r\n"
                           "OK\n"
                           "Rozdeluji soubory...OK\n"
                           "Zbyvajici kapacita posledni (6.) diskety: 91 136 B (zaplneno 9 216 B)\n"
                           "Vytvarim dilci ZIP-soubory...\n"
                           "ARCHIV01.ZIP: ++AK\n"
                                                      "ARCHIV00.ZIP: ++AK\n"
                                                                                                                                                                                             "ZIP-soubor ARCHIVE7 zpracovan.\n"
                           "Program ukoncen - Q.\n"));
  // The five numbered segments continue ARCHIV00.ZIP, so the list has to be in this order for the
  // chopped file to be put together again.
  check_set("ARCHIVE7.ZIP", {"ARCHIV01.ZIP"},
            {"ARCHIV00.ZIP", "ARCHIV00.Z01", "ARCHIV00.Z02", "ARCHIV00.Z03", "ARCHIV00.Z04",
             "ARCHIV00.Z05"});
  // Segment 0 fills the room left beside the piece, the others whole diskettes.
  const long piece = long(test::read_file(dir_ / "ARCHIV01.ZIP").size());
  // The piece occupies whole sectors, so its length is rounded up to a multiple of 512 first:
  // 60,233 bytes count as 60,416, which leaves 39,936 for segment 0.
  EXPECT_EQ(long(test::read_file(dir_ / "ARCHIV00.ZIP").size()), 100352 - (piece + 511) / 512 * 512);
  for (const char *seg : {"ARCHIV00.Z01", "ARCHIV00.Z02", "ARCHIV00.Z03", "ARCHIV00.Z04"})
    EXPECT_EQ(test::read_file(dir_ / seg).size(), 100352u) << seg;
  // /D keeps the work list with every member's diskette.
  EXPECT_EQ(test::read_file(dir_ / "ARCHIVE7.prc"),
            "000150100 000000 -001 FILE0000.DAT\r\n"
            "000040100 000001 001 FILE0001.DAT\r\n"
            "000300100 000002 -001 FILE0002.DAT\r\n"
            "000020100 000003 001 FILE0003.DAT\r\n");
}

// Member names go into the work list upper-cased by the start-up probe's
// case map: with a code page the national letters too, without one a to z
// only.
TEST_F(EngineRun, WorkListNamesUpperCasedByTheCodePage) {
  // Byte 0x87 is a small c with cedilla in code page 852, and 0x80 is its capital. Without a code
  // page the byte must stay as it is while the plain letters around it are still raised.
  struct Case {
    const char *codepage;  // nullptr: none
    const char *name;      // as the work list holds it
  } cases[] = {{nullptr, "CAF\x87.TXT"}, {"852", "CAF\x80.TXT"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codepage ? c.codepage : "no code page");
    // The files of the previous case have to go, because COPY would ask before replacing a piece
    // and the keys hold nothing beyond the Enter for the fill.
    for (const char *f : {"CAFE01.ZIP", "CAFE02.ZIP", "CAFE.prc"}) std::remove((dir_ / f).c_str());
    // Two members of 60,000 bytes cannot share a diskette of 100,352, so the archive is really
    // split and a work list is written.
    std::vector<test::ZipMember> members = test::members_of_sizes({60000, 60000});
    members[0].name = "caf\x87.txt";
    test::write_file(dir_ / "CAFE.ZIP", test::build_zip(members));
    write_ini(100352);
    test::RunOptions o;
    o.args = {"/T", "/D", "CAFE.ZIP"};
    o.keys = "\r";
    o.cwd = dir_.path();
    if (c.codepage) o.env["DOS_CODEPAGE"] = c.codepage;
    test::RunResult r = test::run(test::dorvanek_bin(), o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The space before the name and the line end after it make this a match of the whole name
    // column, not of a part of some longer name.
    EXPECT_NE(test::read_file(dir_ / "CAFE.prc").find(std::string(" ") + c.name + "\r\n"), std::string::npos)
        << test::read_file(dir_ / "CAFE.prc");
    check_set("CAFE.ZIP", {"CAFE01.ZIP", "CAFE02.ZIP"});
  }
}

TEST_F(EngineRun, JoinerRebuildsTheSplitArchive) {
  test::write_file(dir_ / "ARCHIVE7.ZIP",
                   test::build_zip(test::members_of_sizes({150000, 40000, 300000, 60000, 20000}),
                                   {"", "round trip"}));
  write_ini(100352);
  test::RunResult r = split({"/T", "ARCHIVE7.ZIP"}, "\rr");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The set is moved away from the source, as the joiner rebuilds an archive of the same name and
  // both are needed for the comparison.
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && mkdir join && mv ARCHIV0* join/"), 0);
  test::RunOptions o;
  o.args = {"ARCHIVE7.ZIP"};
  o.cwd = dir_.path() + "/join";
  test::RunResult j = test::run(test::melstor_bin(), o);
  ASSERT_EQ(j.exit_code, 0) << j.out << j.err;
  // Reads the rebuilt archive with an independent reader before the member lists are compared.
  test::read_zip(dir_ / "join/ARCHIVE7.ZIP");
  // Pieces first, then the chopped file: the same members in another order.
  auto sorted_lines = [](const std::string &text) {
    // A multiset ignores the order but still counts equal lines, so a member that was doubled or
    // lost would show.
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  EXPECT_EQ(sorted_lines(test::python_zip_list(dir_ / "join/ARCHIVE7.ZIP")),
            sorted_lines(test::python_zip_list(dir_ / "ARCHIVE7.ZIP")));
}

// An archive of 65,536 empty members written by Python's zipfile, with a
// ZIP64 end record: one that really needs ZIP64.
std::string zip64_count_archive() {
  // The archive is returned as a string because the directory is local to this function. The count
  // in a plain end record has 16 bits and reaches 65,535, so 65,536 members is one more than it
  // can hold.
  test::TempDir tmp;
  std::string out;
  // A googletest ASSERT can only be used in a function returning void, so a failure here is
  // recorded and the function goes on.
  EXPECT_EQ(test::shell("cd '" + tmp.path() + "' && python3 -c 'import zipfile\n"
                        "with zipfile.ZipFile(\"z.zip\", \"w\") as z:\n"
                        "  [z.writestr(\"%05d\" % i, b\"\") for i in range(65536)]'",
                        &out),
            0)
      << out;
  return test::read_file(tmp / "z.zip");
}

TEST_F(EngineRun, ResultsOfRefusedAndAbandonedRuns) {
  auto big = test::members_of_sizes({150000, 40000});
  auto descriptor = test::members_of_sizes({100, 100});
  // Bit 3 of the flags says that a data descriptor follows the member's data.
  descriptor[0].flags = 0x0008;
  // A descriptor whose compressed size is not the central header's.
  std::string bad_descriptor = test::build_zip(descriptor);
  // Skips the 30 fixed bytes of the local header, the name and the 100 data bytes, then the
  // descriptor's signature and CRC of 4 bytes each. For a name of 12 characters that is offset
  // 150, the low byte of the compressed size, which changes from 100 to 101.
  bad_descriptor[30 + descriptor[0].name.size() + 100 + 8] ^= 1;
  // The exit codes tell the outcomes apart: 0 after q, 4 after c and 6 for an archive that is
  // refused. The keys start with the Enter for the fill, so the refused archives need no further
  // key.
  struct Case {
    const char *what;
    std::string zip;
    std::string keys;
    int exit_code;
    const char *message;
  } cases[] = {
      {"answer q ends the run normally", test::build_zip(big), "\rq", 0,
       "Stisknete klavesu c/q/r (Cancel/Quit/Rozsekat): q\n"},
      {"answer c cancels", test::build_zip(big), "\rc", 4,
       "Stisknete klavesu c/q/r (Cancel/Quit/Rozsekat): c\n"},
      {"a wrong key is asked again", test::build_zip(big), "\rxq", 0,
       "Stisknete klavesu 'c', 'q' nebo 'r' !\n"},
      {"a wrong data descriptor", bad_descriptor, "\r", 6, "Chybny format souboru ARCHIVE7.ZIP !\n"},
      {"no archive", std::string(5000, 'z'), "\r", 6, "Chybny format souboru ARCHIVE7.ZIP !\n"},
      {"an archive that needs ZIP64", zip64_count_archive(), "\r", 6,
       "...\nSoubor {DIR}\\ARCHIVE7.ZIP potrebuje ZIP64 (vice nez 4 GB nebo 65 535 clenu), nelze jej "
       "rozdelit!\n"},
      {"/V offers no chopping", test::build_zip(big), "\rrq", 0,
       "Stisknete klavesu c/q (Cancel/Quit): r\nStisknete klavesu 'c' nebo 'q' !\n"
       "Stisknete klavesu c/q (Cancel/Quit): q\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir_ / "ARCHIVE7.ZIP", c.zip);
    write_ini(100352);
    std::vector<std::string> args = {"/T", "ARCHIVE7.ZIP"};
    // The text of the case decides about the option: a description that begins with /V adds it to
    // the arguments, so rewording that description would change what is tested.
    if (std::string(c.what).rfind("/V", 0) == 0) args.insert(args.begin(), "/V");
    test::RunResult r = split(args, c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // The expected message may contain the {DIR} marker, which is only replaced here, as the cases
    // cannot know the scratch directory's name in advance.
    EXPECT_NE(r.out.find(with_dir(c.message)), std::string::npos) << r.out;
    // A refused archive gets one message.
    EXPECT_EQ(test::count(r.out, "Chybny format") + test::count(r.out, "potrebuje ZIP64"),
              c.exit_code == 6 ? 1 : 0)
        << r.out;
    // The run ends where it is refused or answered, without its closing line.
    EXPECT_EQ(r.out.find("Program ukoncen"), std::string::npos) << r.out;
    // Whether refused or ended by the user, a run must leave no work list and no first piece, and
    // the source has to be unchanged.
    EXPECT_FALSE(test::file_exists(dir_ / "ARCHIVE7.prc"));
    EXPECT_TRUE(work_lists_in(dir_).empty());
    EXPECT_FALSE(test::file_exists(dir_ / "ARCHIV01.ZIP"));
    EXPECT_EQ(test::read_file(dir_ / "ARCHIVE7.ZIP"), c.zip);
  }
}

// A refused archive is named as given, its extension included: a cut jar
// is TRUNCJ.JAR, a self-extractor whose archive is damaged SFX.EXE.
TEST_F(EngineRun, RefusedArchiveNamedWithItsExtension) {
  // Python writes the jar, so the archive to be damaged does not come from the tests' own builder.
  std::string out;
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && python3 -c 'import zipfile\n"
                        "with zipfile.ZipFile(\"whole.jar\", \"w\") as z:\n"
                        "  z.writestr(\"META-INF/MANIFEST.MF\", \"Manifest-Version: 1.0\\n\")\n"
                        "  z.writestr(\"A.class\", bytes(range(256)) * 40)'",
                        &out),
            0)
      << out;
  const std::string whole = test::read_file(dir_ / "whole.jar");
  // Shows that the uncut jar is readable, so the refusals below are due to the cuts.
  EXPECT_FALSE(test::read_zip(dir_ / "whole.jar").empty());
  // file is the name on disk, arg the name given to the program, and shown the name expected in
  // the message. Half the jar lacks the central directory; with 30 bytes cut, the 22-byte end
  // record and the last 8 bytes before it are gone; the self-extractor ends inside the member
  // data.
  struct Case {
    const char *file, *arg, *shown;
    std::string data;
  } cases[] = {
      {"truncj.jar", "truncj.jar", "TRUNCJ.JAR", whole.substr(0, whole.size() / 2)},
      {"TRUNCJ.JAR", "TRUNCJ.JAR", "TRUNCJ.JAR", whole.substr(0, whole.size() - 30)},
      {"SFX.EXE", "SFX.EXE", "SFX.EXE", "MZ" + std::string(3000, 's') + whole.substr(0, 2000)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    test::write_file(dir_ / c.file, c.data);
    test::RunResult r = split({"/T", c.arg}, "\r");
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    // The three dots belong to the line that announces the search, so the refusal has to follow
    // them on the same line.
    EXPECT_NE(r.out.find("...Chybny format souboru " + std::string(c.shown) + " !\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::count(r.out, "Chybny format"), 1) << r.out;
    EXPECT_EQ(test::read_file(dir_ / c.file), c.data);
    // Two cases use names that differ only in case. Both files would answer to the same DOS name
    // if the first one stayed.
    test::shell("rm '" + (dir_ / c.file) + "'");
  }
}

TEST_F(EngineRun, AnswerRHoldsForTheLaterArchivesOfTheRun) {
  test::write_file(dir_ / "FIRST.ZIP", test::build_zip(test::members_of_sizes({150000, 40000})));
  test::write_file(dir_ / "SECOND.ZIP", test::build_zip(test::members_of_sizes({160000, 30000}, "S")));
  write_ini(100352);
  // Enter and r belong to the first archive, the last Enter to the fill of the second. No r is
  // left for SECOND.ZIP, although its 160,000-byte member is too long as well.
  test::RunResult r = split({"/T", "FIRST.ZIP", "SECOND.ZIP"}, "\rr\r");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first and the last place found are the same only if the warning is not repeated for the
  // second archive.
  EXPECT_EQ(r.out.find("PRESAHUJE"), r.out.rfind("PRESAHUJE")) << r.out;
  // Segment 0 takes 59,904 bytes beside the piece. The remaining 90,218 occupy 90,624 on diskette
  // 2, so only 9,728 bytes are free there when the second set starts, too few for its 30,000-byte
  // member.
  check_set("FIRST.ZIP", {"FIRST01.ZIP"}, {"FIRST00.ZIP", "FIRST00.Z01"});
  // The fill carried over leaves diskette 1 of the second set no room for a
  // member: its piece is an empty archive.
  std::string empty = test::read_file(dir_ / "SECOND01.ZIP");
  // 22 bytes is an end record without a comment and nothing else.
  EXPECT_EQ(empty.size(), 22u);
  EXPECT_EQ(end_record(empty).entries_total, 0u);
  EXPECT_EQ(test::read_zip(dir_ / "SECOND01.ZIP"), "");
  // SECOND01 is left out because it holds no member; the 30,000-byte member is in SECOND02, and
  // the long one is in the segments.
  check_set("SECOND.ZIP", {"SECOND02.ZIP"}, {"SECOND00.ZIP", "SECOND00.Z01"});
}

// On the hard disk the set is laid out as on diskettes: a chopped file after
// an archive that stayed on the diskette of the previous set's last segment
// starts a diskette of its own, one after an archive that went on to new
// diskettes shares the last of them. The count is in the line of the last
// diskette's remaining room.
TEST_F(EngineRun, HardDiskLayoutOfAChoppedFileAfterAnotherSet) {
  // Both cases end on diskette 3 but reach it differently. With the small archive between, C's
  // piece has diskette 1 and the two segments have 2 and 3. With the large one, segment 0 shares
  // diskette 1 with the piece, so there are three segments.
  struct Case {
    const char *what;
    std::vector<uint32_t> middle;
    const char *last_line;  // C's
    std::vector<std::string> segments;
  } cases[] = {
      {"archive that stays on the labelled diskette", {20000}, "posledni (3.) diskety", {"C00.ZIP", "C00.Z01"}},
      {"archive over new diskettes", {150000, 150000, 150000, 150000}, "posledni (3.) diskety: 334 336 B",
       {"C00.ZIP", "C00.Z01", "C00.Z02"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the directory completely, as files of the same names from the first case would make
    // COPY ask. No INI file is written, so /X keeps its built-in capacity.
    test::shell("rm -f '" + dir_.path() + "'/*");
    test::write_file(dir_ / "A.ZIP", test::build_zip(test::members_of_sizes({100000, 500000}, "A")));
    test::write_file(dir_ / "M.ZIP", test::build_zip(test::members_of_sizes(c.middle, "M")));
    test::write_file(dir_ / "C.ZIP", test::build_zip(test::members_of_sizes({50000, 400000}, "C")));
    // /R gives the answer for members that are too long in advance, and the three archives go into
    // one run so that the fill passes from one to the next.
    test::RunResult r = split({"/X", "/R", "A.ZIP", "M.ZIP", "C.ZIP"}, "\rr\r\r\r\r\r");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The line is printed for each set, so the last one found is the one for C.ZIP.
    const size_t at = r.out.rfind("Zbyvajici kapacita ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // 19 is the length of the text searched for above. Only as many characters as last_line has
    // are compared, so the first case checks the diskette number without the remaining room.
    EXPECT_EQ(r.out.compare(at + 19, std::strlen(c.last_line), c.last_line), 0) << r.out.substr(at);
    check_set("C.ZIP", {"C01.ZIP"}, c.segments);
  }
}

TEST_F(EngineRun, PkunzipRemindersWithoutATargetDrive) {
  // Without a target drive PKUNZIP.EXE cannot be copied onto the diskettes, so the program reminds
  // the user instead. It has to be found through PATH for its length to be reserved.
  ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/tools'"), 0);
  test::write_file(dir_ / "tools/PKUNZIP.EXE", test::pseudo_random(2000, 3));
  // word is the part of the reminder that changes: the first diskette for p, every diskette for
  // pp. The members cost 110,000 bytes together and need two pieces, which gives one reminder or
  // two.
  struct Case {
    const char *what;
    std::string fill;
    int reminders;
    const char *word;
  } cases[] = {
      {"p: the first diskette", "p\rnn", 1, "prvni"},
      {"pp: every diskette", "pp\rnn", 2, "kazdou"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Pieces left by the first case would bring up COPY's question, for which there are no keys.
    test::shell("rm -f '" + dir_.path() + "'/ARCHIV0*");
    test::write_file(dir_ / "ARCHIVE7.ZIP",
                     test::build_zip(test::members_of_sizes(costs_to_sizes({60000, 50000}))));
    write_ini(100352);
    test::RunOptions o;
    o.args = {"/T", "ARCHIVE7.ZIP"};
    o.keys = c.fill;
    o.cwd = dir_.path();
    o.env["PATH"] = dir_.path() + "/tools:/usr/bin:/bin";
    test::RunResult r = test::run(test::dorvanek_bin(), o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string reminder = with_dir(std::string("Na ") + c.word + " disketu pridejte {DIR}\\TOOLS\\PKUNZIP.EXE !\n");
    int seen = 0;
    // Counts the whole line, path included, and moves on by its length after each hit so that none
    // is counted twice.
    for (size_t at = 0; (at = r.out.find(reminder, at)) != std::string::npos; at += reminder.size()) ++seen;
    EXPECT_EQ(seen, c.reminders) << r.out;
    check_set("ARCHIVE7.ZIP", {"ARCHIV01.ZIP", "ARCHIV02.ZIP"});
  }
}

TEST_F(EngineRun, ExistingPiecesAreReplacedOnlyAfterTheUserAgrees) {
  test::write_file(dir_ / "ARCHIVE7.ZIP",
                   test::build_zip(test::members_of_sizes(costs_to_sizes({70000, 50000, 40000, 30000, 10000}))));
  write_ini(100352);
  // The first run creates the pieces that the second one will ask about. Piece 2 is then replaced
  // by a short text, so that overwriting it would be noticed.
  ASSERT_EQ(split({"/T", "ARCHIVE7.ZIP"}, "\r").exit_code, 0);
  const std::string first = test::read_file(dir_ / "ARCHIV01.ZIP");
  test::write_file(dir_ / "ARCHIV02.ZIP", "keep me");
  // Yes for piece 1, no for piece 2: the user kept it, nothing further is
  // written, and the run ends as a refusal does.
  test::RunResult r = split({"/T", "ARCHIVE7.ZIP"}, "\ryn");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  // A refusal by the user has its own message and ends like a cancelled run. COPY reports 0 files
  // both here and when it fails, so the next check makes sure that no lack of space is reported.
  EXPECT_NE(r.out.find("        0 file(s) copied\nSoubor ARCHIV02.ZIP zustava beze zmeny, dalsi soubory "
                       "nezapisuji.\nProgram ukoncen - C.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Nedostatek mista"), std::string::npos) << r.out;
  // Piece 1 was written again after the yes. It equals the earlier one because the same source and
  // capacity give the same piece.
  EXPECT_EQ(test::read_file(dir_ / "ARCHIV01.ZIP"), first);
  EXPECT_EQ(test::read_file(dir_ / "ARCHIV02.ZIP"), "keep me");
  std::string left;
  test::shell("cd '" + dir_.path() + "' && ls", &left);
  // The complete listing also rules out work lists and temporary files that no other check names.
  EXPECT_EQ(left, "ARCHIV01.ZIP\nARCHIV02.ZIP\nARCHIVE7.ZIP\nDORVANEK.INI\n");
}

// A segment of the chopped file declined at COPY's question: the user kept
// it, and no later segment is written.
TEST_F(EngineRun, DeclinedSegmentEndsTheRunAsARefusal) {
  // The piece takes 60,416 bytes of the first diskette, so 210,186 of the 250,122 chopped bytes go
  // beyond segment 0. That makes Z01 and Z02 full and leaves a short Z03.
  test::write_file(dir_ / "BIG.ZIP", test::build_zip(test::members_of_sizes({60000, 250000})));
  write_ini(100352);
  ASSERT_EQ(split({"/T", "/R", "BIG.ZIP"}, "\r").exit_code, 0);
  // Proves that a complete run does write Z02; otherwise its absence at the end would say nothing.
  ASSERT_TRUE(test::file_exists(dir_ / "BIG00.Z02"));
  test::write_file(dir_ / "BIG00.Z01", "keep me");
  // Removes the segments after Z01, so that one found later must come from the second run.
  test::shell("rm -f '" + dir_.path() + "'/BIG00.Z0[2-9]");
  // Yes for the piece and the first segment, no for the second.
  test::RunResult r = split({"/T", "/R", "BIG.ZIP"}, "\ryyn");
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Soubor BIG00.Z01 zustava beze zmeny, dalsi soubory nezapisuji.\nProgram ukoncen - C.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(test::read_file(dir_ / "BIG00.Z01"), "keep me");
  // Z02 no longer exists and would be written without a question, so only the stop after the
  // refusal keeps it away.
  EXPECT_FALSE(test::file_exists(dir_ / "BIG00.Z02"));
  std::string left;
  test::shell("cd '" + dir_.path() + "' && ls", &left);
  EXPECT_EQ(left, "BIG.ZIP\nBIG00.Z01\nBIG00.ZIP\nBIG01.ZIP\nDORVANEK.INI\n");
}

TEST_F(EngineRun, ArchiveThatFitsOneDisketteIsLeftAlone) {
  test::write_file(dir_ / "SMALL.ZIP", test::build_zip(test::members_of_sizes({1000, 2000})));
  write_ini(100352);
  test::RunResult r = split({"/T", "SMALL.ZIP"}, "\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Without a target drive there is nothing to do for an archive that fits: it is neither copied
  // nor renamed. With a diskette drive the same case copies it whole.
  EXPECT_NE(r.out.find(with_dir("Soubor {DIR}\\SMALL.ZIP neni treba delit !\n"
                                "Pro tento soubor neprovadim zadnou dalsi akci...\n")),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(test::file_exists(dir_ / "SMALL01.ZIP"));
  EXPECT_FALSE(test::file_exists(dir_ / "SMALL.prc"));
  EXPECT_TRUE(work_lists_in(dir_).empty());
}

// A stand-in for ZIP2EXE: the piece behind a small program stub, offsets
// adjusted by Info-ZIP zip -A, written as <base>.EXE in the current directory.
const char *const FAKE_ZIP2EXE =
    "#!/bin/sh\n"
    "stub=FULL; if [ \"$1\" = -j ]; then stub=JUNIOR; shift; fi\n"
    "name=$(printf '%s' \"$1\" | sed 's/.*[\\\\:]//')\n"
    "for f in *; do [ \"$(printf '%s' \"$f\" | tr a-z A-Z)\" = \"$name\" ] && src=$f; done\n"
    "b=${name%.*}\n"
    "{ printf 'MZ stub %s' $stub; head -c 2000 /dev/zero; cat \"$src\"; } > \"$b.EXE\" || exit 1\n"
    "zip -qA \"$b.EXE\"\n";

TEST_F(EngineRun, SelfExtractingPiecesThroughZip2exe) {
  ASSERT_EQ(test::shell("mkdir -p '" + dir_.path() + "/tools'"), 0);
  // The script drops the path from its argument and looks for the piece without regard to case, as
  // the name it is given may be spelled differently from the file on a case-sensitive disk. Option
  // -j only changes the text in the stub.
  test::write_file(dir_ / "tools/ZIP2EXE.EXE", FAKE_ZIP2EXE);
  // The file is a shell script despite its extension, so it needs the execute permission to be
  // started.
  ASSERT_EQ(test::shell("chmod +x '" + dir_.path() + "/tools/ZIP2EXE.EXE'"), 0);
  // The members total 123,000 bytes and need two pieces with either program.
  struct Case {
    const char *what;
    std::string fill;
    int pieces;
  } cases[] = {
      {"s: PKsfx", "s", 2},
      {"j: PKsfx Junior", "j", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -f '" + dir_.path() + "'/ARCHIV0*");
    test::write_file(dir_ / "ARCHIVE7.ZIP",
                     test::build_zip(test::members_of_sizes({45000, 40000, 38000}), {"", "sfx"}));
    write_ini(100352);
    test::RunOptions o;
    o.args = {"/T", "ARCHIVE7.ZIP"};
    // The fill letter is confirmed with Enter, and two n answers follow it, as with p and pp.
    o.keys = c.fill + "\rnn";
    o.cwd = dir_.path();
    o.env["PATH"] = dir_.path() + "/tools:/usr/bin:/bin";
    test::RunResult r = test::run(test::dorvanek_bin(), o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> pieces;
    for (int n = 1; n <= c.pieces; ++n) pieces.push_back("ARCHIV0" + std::to_string(n) + ".EXE");
    // The programs are read as archives with a stub in front; each has to deliver its members just
    // as a plain piece would.
    check_set("ARCHIVE7.ZIP", pieces);
    EXPECT_FALSE(test::file_exists(dir_ / ("ARCHIV0" + std::to_string(c.pieces + 1) + ".EXE")));
    // The ZIP form of a piece is only an intermediate step and must not remain beside the program
    // made from it.
    EXPECT_FALSE(test::file_exists(dir_ / "ARCHIV01.ZIP"));
    std::string left;
    test::shell("cd '" + dir_.path() + "' && ls", &left);
    // No temporary piece or program is left behind.
    EXPECT_EQ(left, "ARCHIV01.EXE\nARCHIV02.EXE\nARCHIVE7.ZIP\nDORVANEK.INI\ntools\n");
  }
}

TEST_F(EngineRun, ChopModeCutsTheWholeArchive) {
  // extra selects whether the last cut falls inside the archive or exactly at its end. In the
  // second case the 200,704 bytes fill two parts, and no empty third part may be written.
  struct Case {
    const char *what;
    uint32_t extra;   // archive length beyond twice the capacity
    std::vector<size_t> parts;
  } cases[] = {
      {"two full parts and 512 bytes", 512, {100352, 100352, 512}},
      {"exactly two parts", 0, {100352, 100352}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a directory of its own, so no parts need to be removed. The helpers of the
    // fixture work on dir_, which is why the INI file and the run options are written out here.
    test::TempDir dir;
    // A stored member sized to make the archive the wanted length.
    std::string zip = test::build_zip(test::members_of_sizes({2 * 100352 + c.extra - 122}));
    // The expected part lengths depend on this sum, so a change in the headers written by the
    // builder stops the test here and not at a misleading place further down.
    ASSERT_EQ(zip.size(), 2 * 100352 + c.extra);
    test::write_file(dir / "ARCHIVE7.ZIP", zip);
    test::write_file(dir / "DORVANEK.INI", "[SIZES]\r\nT=100352\r\n");
    test::RunOptions o;
    o.args = {"/T", "/C", "ARCHIVE7.ZIP"};
    o.keys = "\r";
    o.cwd = dir.path();
    test::RunResult r = test::run(test::dorvanek_bin(), o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string joined;
    for (size_t k = 0; k < c.parts.size(); ++k) {
      std::string part = test::read_file(dir / ("ARCHIVE7.Z0" + std::to_string(k)));
      EXPECT_EQ(part.size(), c.parts[k]) << k;
      joined += part;
    }
    // Parts count from Z00, so with three parts the first name that must not exist is
    // ARCHIVE7.Z03.
    EXPECT_FALSE(test::file_exists(dir / ("ARCHIVE7.Z0" + std::to_string(c.parts.size()))));
    EXPECT_EQ(joined, zip);
    test::write_file(dir / "JOINED.ZIP", joined);
    test::read_zip(dir / "JOINED.ZIP");
    // The number of parts announced on the console has to agree with the files found.
    EXPECT_NE(r.out.find("na " + std::to_string(c.parts.size()) + " casti...\n"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace engine_test
