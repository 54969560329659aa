// Start-up of the splitter: help text, switches, conflict check and the
// initialisation file, as whole runs with exact console output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/splitter/front_helpers.h"

namespace {

using namespace front_test;

const std::string help_text =
    "\nPouziti:   dorvanek [prepinac]... [soubor]...\n"
    "Rozdeli ZIP soubory podle kapacity disket. Pouziva COPY a SORT popr. ZIP2EXE.\n"
    "Prepinace: /X[j:]     pro disketu XT 5,25\" (360 KB)\n"
    "           /A[j:]     pro disketu AT 5,25\" (1,2 MB)\n"
    "           /T[j:]     pro disketu    3,5\" (1,44 MB)\n"
    "           /F[j:]     pro disketu    3,5\" (720 KB)\n"
    "           /E[j:]     pro disketu    3,5\" (2,88 MB)\n"
    "                      (j=a|A|b|B - disketova jednotka A:, B:)\n"
    "           /V[-]      [ne]vynechat potvrzeni/zadani cest k programum\n"
    "           /ZP[n]     reserva pro PKUNZIP.EXE na 1.diskete sady\n"
    "           /ZPP[n]    reserva pro PKUNZIP.EXE na kazde diskete sady\n"
    "           /ZS[n]     reserva pro PKsfx (samorozbalovaci, plny)\n"
    "           /ZJ[n]     reserva pro PKsfx (samorozbalovaci, Junior)\n"
    "           /Zn        cislo 'n' udava velikost reservy v B\n"
    "           /K[-|adr]  plna cesta k adresari \"adr\", kde jsou ZIPy\n"
    "           /L[-]      [ne]respektovat seznam clenu k umisteni na\n"
    "                      1. disketu (<soubor>.LST pro <soubor>.ZIP)\n"
    "           /R[-]      [ne]vytvorit a rozsekat soubor dlouhych clenu\n"
    "           /C[-]      [ne]rozsekat zadany ZIP-soubor na casti\n"
    "           /S d_Unzip d_SFX d_SFXjr\n"
    "                      delky PKUNZIP a samorozbalovacich programu\n"
    "           /I[-|soub] [ne]pouzije se inic.soubor \"soub\"\n"
    "Soubory:   format ZIP/EXE, priponu uvest, je-li jina nez .ZIP\n"
    "Poznamka:  /ZS a /ZJ lze pouzit, najde-li se ZIP2EXE.EXE\n"
    "\t\t\t\t\t\tDorvanek v. 3.2\n";

// Up to the ZIP prompt, answered with "*".
const std::string to_prompt = cwd_line + zip_prompt + cancelled;
// Stands between cwd_line and zip_prompt when a ZIP named on the command line is missing: the
// program asks again instead of ending, so the "*" is still needed.
const std::string not_found_a = "Soubor A.ZIP NEBYL nalezen! Napiste jine jmeno nebo '*'!\n";
// Holds the bare name because the file is found in the current directory; one found through
// PKZIP.CFG is reported with its full path.
const std::string ini_used = "Pouzit inicializacni soubor DORVANEK.INI.\n";

// Rows whose first switch is /I- expect no line about an initialisation file; rows without it
// expect no_ini, ini_used or an error naming the file.
TEST(SplitterStartup, ConsoleOfTheRealProgram) {
  struct Case {
    std::vector<std::string> args;
    std::string ini;       // DORVANEK.INI in the current directory; empty: none
    std::string expected;  // the whole standard output
    // 4 both after the help text and after a cancelled prompt; 8 when bad lengths after /S end the
    // run before any prompt.
    int exit_code;
  };
  // Position and source matter in these rows. A question mark gives the help only as the first
  // argument; after /T it is an unknown switch. /R against C=Y from the file is reported, but /C
  // against R=Y from the file is not, nor are C=Y and R=Y both in the file. The length rows sit at
  // the limits: a name of 259 characters is looked for and shown in capitals, one of 260 is
  // refused as typed. K is 3 + 1037 = 1040 characters, one over its 1039.
  const Case cases[] = {
      {{"?"}, "", help_text, 4},
      {{"/?"}, "", help_text, 4},
      {{"-?", "/T"}, "", help_text, 4},
      {{"/T", "/?"}, "", banner + no_ini + "Neznamy prepinac /? ignorovan.\n" + to_prompt, 4},
      {{"/I-", "/T", "/Q", "/", "-", "/I-"}, "",
       banner + "Neznamy prepinac /Q ignorovan.\nNeznamy prepinac / ignorovan.\n"
                "Neznamy prepinac - ignorovan.\nNeznamy prepinac /I- ignorovan.\n" + to_prompt,
       4},
      {{"/T", "/S", "1", "2"}, "", banner + no_ini + "Chybne zadane delky po /S !\n", 8},
      {{"/T", "/S", "1", "x2", "3"}, "", banner + no_ini + "Chybne zadane delky po /S !\n", 8},
      {{"/T", "/S", "1", "2", "12345678901234567890"}, "",
       banner + no_ini + "Chybne zadane delky po /S !\n", 8},
      {{"/I-", "/T", "/S", "1", "2", "3", "A.ZIP"}, "",
       banner + cwd_line + not_found_a + zip_prompt + cancelled, 4},
      {{"/I-", "/T", "/Zq5"}, "", banner + "Prepinac /Zq5 chybne zadan !\n" + to_prompt, 4},
      {{"/I-", "/T", "/Zp12x"}, "", banner + "Prepinac /Zp12x chybne zadan (cislo)!\n" + to_prompt, 4},
      {{"/I-", "/T", "/Z"}, "", banner + "Prepinac /z bez dalsiho udaje ignorovan !\n" + to_prompt, 4},
      {{"/I-", "/T", "/K+"}, "", banner + "V prepinaci /K chybi cesta!\n" + to_prompt, 4},
      {{"/T", "/R"}, "[PARAMS]\r\nC=Y\r\n",
       banner + ini_used + "Konflikt parametru /C (C=Yes) a R ! Parametr /C ma prednost.\n" +
           to_prompt,
       4},
      {{"/T", "/C"}, "[PARAMS]\r\nR=Y\r\n", banner + ini_used + to_prompt, 4},
      {{"/T", "/C", "/R", "/Zs"}, "",
       banner + no_ini + "Konflikt parametru /C (C=Yes) a Z ! Parametr /C ma prednost.\n" +
           to_prompt,
       4},
      {{"/T", "/C-", "/R"}, "", banner + no_ini + to_prompt, 4},
      {{"/T"}, "[PARAMS]\r\nC=Y\r\nR=Y\r\nZ=s\r\n", banner + ini_used + to_prompt, 4},
      {{"/T", "/Inothere.ini"}, "",
       banner + "Promenna prostredi PKZIP.CFG nenalezena.\n"
                "Inicializacni soubor NOTHERE.INI chybny nebo nenalezen.\n" + to_prompt,
       4},
      {{"/T", "/I" + std::string(259, 'n')}, "",
       banner + "Promenna prostredi PKZIP.CFG nenalezena.\n"
                "Inicializacni soubor " + std::string(259, 'N') + " chybny nebo nenalezen.\n" +
           to_prompt,
       4},
      // A value too long for its key is named with the limit and ignored.
      {{"/T"}, "[SIZES]\r\nX = 123 456 789\r\nP=654321\r\n[PARAMS]\r\nZ=" + std::string(20, '1') + "\r\nK=C:\\" +
                   std::string(1037, 'K') + "\r\n",
       banner + ini_used +
           "Hodnota X v inicializacnim souboru je prilis dlouha (nejvice 8 znaku), ignorovana.\n"
           "Hodnota P v inicializacnim souboru je prilis dlouha (nejvice 5 znaku), ignorovana.\n"
           "Hodnota Z v inicializacnim souboru je prilis dlouha (nejvice 19 znaku), ignorovana.\n"
           "Hodnota K v inicializacnim souboru je prilis dlouha (nejvice 1039 znaku), ignorovana.\n" +
           to_prompt,
       4},
      {{"/T", "/I" + std::string(260, 'n')}, "",
       banner + "Jmeno " + std::string(260, 'n') + " je prilis dlouhe (nejvice 259 znaku)!\n" +
           to_prompt,
       4},
  };
  // A new directory for each row keeps one row's DORVANEK.INI from being found by the next.
  for (const Case &c : cases) {
    test::TempDir dir;
    // No file is written for an empty text, since an existing but empty file would be another case
    // than a missing one.
    if (!c.ini.empty()) test::write_file(dir / "DORVANEK.INI", c.ini);
    // The single "*" answers the ZIP prompt; rows that end earlier with the help or an error leave
    // it unread.
    test::RunResult r = run_in(dir, test::dorvanek_bin(), c.args, "*");
    // The joined arguments label a failure, as the rows have no names of their own.
    std::string args;
    for (const std::string &a : c.args) args += a + " ";
    EXPECT_EQ(r.out, c.expected) << args;
    EXPECT_EQ(r.exit_code, c.exit_code) << args;
  }
}

// --help and --version as a user tries them: with standard input closed,
// on standard output only, status 0; --help is the help text with the
// drive mapping and the manual page behind it. Nothing but the option
// counts, and nothing is written.
TEST(SplitterStartup, HelpAndVersionOptions) {
  const std::string help_tail =
      "Jednotky:  DOS_DRIVE_<L>=adresar|obraz|zarizeni jednotky L: (C: jinak /)\n"
      "Navod:     man dorvanek\n";
  const std::string version =
      "dorvanek 3.2\nSoucast balicku dorvanek 3.2: dorvanek, melstor a doscmd.\n";
  // The first option decides: --version --help prints the version alone. The row with /TA: shows
  // that what follows --help is not acted on, for an unmapped drive A: would otherwise end the run
  // with an error.
  const struct {
    std::string args, out;
  } cases[] = {
      {"--help", help_text + help_tail},
      {"--help /TA: X.ZIP", help_text + help_tail},
      {"--version", version},
      {"--version --help", version},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    test::TempDir dir;
    std::string out;
    // Goes through the shell because standard input has to be closed, not just empty. DOS_DRIVE_A
    // is removed so that a mapping in the tester's environment cannot change the /TA: row. c.args
    // stays unquoted so that the shell splits it into separate arguments; err.txt lands in the
    // scratch directory because of the cd.
    int status = test::shell("cd " + test::quote(dir.path()) + " && env -u DOS_DRIVE_A " +
                                 test::quote(test::dorvanek_bin()) + " " + c.args + " 0<&- 2>err.txt",
                             &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(test::read_file(dir / "err.txt"), "");
    // The redirection made err.txt itself, so it has to go before the listing that proves the
    // directory empty.
    test::shell("rm " + test::quote(dir / "err.txt"));
    // -A lists names starting with a dot too, so a hidden file left by the program would also fail
    // the test.
    EXPECT_EQ(test::shell("ls -A " + test::quote(dir.path()), &out), 0);
    EXPECT_EQ(out, "");
  }
}

// A diskette drive that a switch or a file name selects is checked before
// any question: not mapped, or mapped to what cannot be used, the run ends
// naming the drive and its variable (the host file at fault and the
// system's reason on the error output).
TEST(SplitterStartup, DisketteDrivesCheckedBeforeAnyQuestion) {
  // Every row needs at least one argument, because the trace label below reads args[1], the first
  // one after /I-.
  struct Case {
    std::vector<std::string> args;  // after /I-
    std::string drive_a;            // DOS_DRIVE_A below the scratch directory; empty: unset
    // An empty err checks nothing, since an empty string is found in any text; only rows that name
    // a host file test the error output.
    std::string out, err;           // after the banner; a part of the error output
    int exit_code;
  };
  const std::string no_a = "Jednotka A: neni pripojena (nastavte DOS_DRIVE_A)!\n";
  const std::string bad_a = "Jednotku A: nelze pouzit (zkontrolujte DOS_DRIVE_A)!\n";
  // In the third row the drive comes from the file name a:\X.ZIP, with a small letter, and not
  // from /T. In the fifth the second image's directory exists, yet the missing first image is
  // enough to refuse the drive.
  const Case cases[] = {
      {{"/TA:", "X.ZIP"}, "", no_a, "", 8},
      {{"/XB:"}, "", "Jednotka B: neni pripojena (nastavte DOS_DRIVE_B)!\n", "", 8},
      {{"/T", "X.ZIP", "a:\\X.ZIP"}, "", no_a, "", 8},
      {{"/TA:"}, "none.img", bad_a, "none.img: No such file or directory\n", 8},
      {{"/TA:"}, "none.img;set/disk01.img", bad_a, "none.img: No such file or directory\n", 8},
      {{"/TA:"}, "nodir/disk##.img", bad_a, "nodir: No such file or directory\n", 8},
      // Usable: a changer whose images are still to be made, a directory.
      {{"/TA:"}, "set/disk##.img", to_prompt, "", 4},
      {{"/TA:"}, "set", to_prompt, "", 4},
      // A drive named nowhere is not looked at; one asked for is checked
      // when it is chosen.
      {{"/T"}, "", to_prompt, "", 4},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    // Only "set" is made. It gives disk##.img an existing parent directory, while "nodir" stays
    // missing for the row that expects it to be named.
    test::shell("mkdir " + dir / "set");
    std::vector<std::string> args = {"/I-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[1] + " " + c.drive_a);
    std::map<std::string, std::string> env;
    if (!c.drive_a.empty()) {
      std::string mapping;
      // Puts the scratch directory before each part of a list separated by semicolons. For
      // "none.img;set/disk01.img", 23 characters long, the first part ends at 8 and the next
      // starts at 9; find then gives npos, min cuts it to 23, and at becomes 24, which ends the
      // loop.
      for (size_t at = 0; at <= c.drive_a.size();) {
        size_t end = std::min(c.drive_a.find(';', at), c.drive_a.size());
        mapping += (mapping.empty() ? "" : ";") + dir / c.drive_a.substr(at, end - at);
        at = end + 1;
      }
      env["DOS_DRIVE_A"] = mapping;
    }
    // With drive_a empty, env has no entry at all, which is how the unmapped drive is produced.
    test::RunResult r = run_in(dir, test::dorvanek_bin(), args, "*", env);
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

TEST(SplitterStartup, IniFileFromPkzipCfgDirectory) {
  struct Case {
    std::string cfg;  // PKZIP.CFG
    std::string expected;
  };
  // The rows with C:\CFG differ in case, slashes and a closing backslash but must print the same
  // path. In the last row the directory has 3 + 246 = 249 characters; a backslash and the 12 of
  // DORVANEK.INI make 262, over the limit of 259.
  const Case cases[] = {
      {"C:\\CFG", "Pouzit inicializacni soubor C:\\CFG\\DORVANEK.INI.\n"},
      {"c:\\cfg\\", "Pouzit inicializacni soubor C:\\CFG\\DORVANEK.INI.\n"},
      {"C:\\NONE", "Inicializacni soubor C:\\NONE\\DORVANEK.INI chybny nebo nenalezen.\n"},
      {"C:/cfg", "Pouzit inicializacni soubor C:\\CFG\\DORVANEK.INI.\n"},
      // A directory too long for the name behind it is named and ignored:
      // the name alone is tried.
      {"C:\\" + std::string(246, 'L'),
       "Adresar C:\\" + std::string(246, 'L') +
           " je prilis dlouhy pro jmeno DORVANEK.INI (nejvice 259 znaku)!\n"
           "Promenna prostredi PKZIP.CFG ignorovana.\n"
           "Inicializacni soubor DORVANEK.INI chybny nebo nenalezen.\n"},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::shell("mkdir " + dir / "cfg");
    // The host names are in small letters while the message shows capitals, so the file must be
    // found regardless of case. No copy lies in the current directory, which is why the fallback
    // to the bare name also ends in "nenalezen".
    test::write_file(dir / "cfg/dorvanek.ini", "[SIZES]\r\nT=1000\r\n");
    test::RunResult r = run_in(dir, test::dorvanek_bin(), {"/T"}, "*", {{"PKZIP.CFG", c.cfg}});
    EXPECT_EQ(r.out, banner + c.expected + to_prompt) << c.cfg;
  }
}

// Settings after the switches and the initialisation file, as the engine
// sees them: fields of the stand-in engine's settings line.
TEST(SplitterStartup, SettingsFromSwitchesAndIniFile) {
  struct Case {
    std::vector<std::string> args;  // before A.ZIP
    std::string ini;
    // Each entry is matched as a whole field; one ending in a blank is used as it stands, so "k= "
    // asks for an empty value.
    std::vector<std::string> fields;
  };
  // Two directories of the longest path each, as a switch and as a line.
  const std::string deep1 = "C:\\" + std::string(256, 'D'), deep2 = "D:\\" + std::string(256, 'E');
  // In origin= and fe= the rows show P for a setting given by a switch, K for one taken from the
  // file and N for neither. Blanks inside a number do not count towards its length: P = 30 000
  // fits the five places, J=123456 does not and leaves j=3002. An empty "Z =" clears an earlier
  // Z=5, but "Z = # nothing" keeps it. Section names may be shortened, as [P] or [SIZ], but not
  // lengthened or followed by a blank.
  const Case cases[] = {
      {{"/T", "/K+" + deep1 + ";" + deep2}, "", {"k=" + deep1 + ";" + deep2, "k+=1"}},
      {{"/T"}, "[PARAMS]\r\nK = +" + deep1 + "; " + deep2 + "\r\nV=Y\r\n",
       {"k=" + deep1 + ";" + deep2, "k+=1", "v=1"}},
      {{"/X", "/A"}, "", {"type=A", "drive=-", "cap=1212928"}},
      {{"/XA:"}, "", {"type=X", "drive=A", "cap=361984"}},
      {{"/xb"}, "", {"type=x", "drive=B"}},
      {{"/XC:"}, "", {"type=X", "drive=-"}},
      {{"/TA"}, "", {"type=T", "drive=A", "cap=1457664"}},
      // The 720 KB and 2.88 MB types: by switch or FTYPE, in clusters of 1024.
      {{"/TA"}, "", {"unit=512", "fe=NN"}},
      {{"/XA:"}, "", {"unit=1024"}},
      {{"/FA:"}, "", {"type=F", "drive=A", "cap=730112", "unit=1024", "fe=PN"}},
      {{"/eb"}, "", {"type=e", "drive=B", "cap=2931712", "unit=1024", "fe=NP"}},
      {{"/E", "/F"}, "", {"type=F", "drive=-", "cap=730112"}},
      {{}, "[PARAMS]\r\nFTYPE = f\r\n", {"type=f", "cap=730112", "unit=1024", "fe=NN"}},
      {{}, "[PARAMS]\r\nFTYPE=E\r\n[SIZES]\r\nE = 2 900 000\r\nF=720000\r\nT=1\r\n",
       {"type=E", "cap=2900000", "f=720000", "e=2900000", "t=1 ", "fe=KK"}},
      {{"/F"}, "[SIZES]\r\nF=123456789\r\nE=x\r\n", {"cap=730112", "e=2931712", "fe=PN"}},
      {{"/T", "/V", "/L", "/D", "/R", "/C"}, "", {"v=1", "l=1", "d=1", "r=1", "c=1"}},
      {{"/T", "/V", "/Vx", "/L-", "/D-"}, "", {"v=1", "l=0", "d=0"}},
      {{"/T", "/S", "1", "22", "333"}, "", {"p=1", "s=22", "j=333", "origin=PPPNNP"}},
      {{"/T", "/K+C:\\Z;D:\\Y"}, "", {"k=C:\\Z;D:\\Y", "k+=1"}},
      {{"/T", "/K+C:\\Z", "/K+"}, "", {"k=C:\\Z", "k+=1"}},
      {{"/T", "/K+C:\\Z", "/K-"}, "", {"k= ", "k+=0"}},
      {{"/T", "/Z12x"}, "", {"z= "}},
      {{"/T", "/Z"}, "[PARAMS]\r\nZ=123\r\n", {"z=123 ", "origin=NNNNNPNNPNN"}},
      // Initialisation file lines.
      {{"/T"}, "[params]\r\nc = ano\r\n", {"c=1", "origin=NNNNNPNNNNNNNNK"}},
      {{"/T"}, "[SIZES]\r\nx = 1457664\r\n", {"x=1457664"}},
      {{"/T"}, "[SIZES]\r\nX=123456789\r\n", {"x=361984", "origin=NNNNNP"}},
      {{"/T"}, "[PARAMS]\r\nZ=5\r\nZ=" + std::string(20, '1') + "\r\nK=+C:\\Z\r\nK=" + std::string(1040, 'K') + "\r\n",
       {"z=5 ", "k=C:\\Z ", "k+=1"}},
      {{"/T"}, "[PARAMS]\r\nK=+C:/ZIPS;D:/A\r\n", {"k=C:\\ZIPS;D:\\A ", "k+=1"}},
      {{"/T"}, "[SIZES]\r\nP = 30 000\r\nS=1\r\nJ=123456\r\n", {"p=30000", "s=1", "j=3002"}},
      {{}, "[PARAMS]\r\nFTYPE = tx\r\n", {"type=t", "cap=1457664"}},
      {{}, "[PARAMS]\r\nFTYPE=a\r\nDRIVE = b:\r\n", {"type=a", "drive=B"}},
      {{"/T"}, "[PARAMS]\r\nDRIVE = c\r\n", {"drive=-", "origin=NNNNNPNN"}},
      {{}, "[PARAMS]\r\nFTYPE=x\r\nDRIVE=A\r\nDRIVE=d\r\n", {"drive=A", "origin=NNNNNNKK"}},
      {{"/T"}, "[PARAMS]\r\nK = +C:\\ZIPS; D:\\ARCHIV\r\n", {"k=C:\\ZIPS;D:\\ARCHIV", "k+=1"}},
      {{"/T"}, "[PARAMS]\r\nK=+C:\\A\r\nK=\r\n", {"k= ", "k+=0"}},
      {{"/T"}, "[PARAMS]\r\nZ=5\r\nZ =\r\n", {"z= "}},
      {{"/T"}, "[PARAMS]\r\nZ=5\r\nZ = # nothing\r\n", {"z=5 "}},
      {{"/T"}, "V=Y\r\n[PATH]\r\nL=Y\r\n[P]\r\nD=Y\r\n", {"v=0", "l=0", "d=1"}},
      {{"/T"}, "[PARAMS]\r\nV = yes # comment\r\nL=no\r\nD = 1\r\n", {"v=1", "l=0", "d=0"}},
      {{"/T"}, "[PARAMS] \r\nV=Y\r\n", {"v=0"}},
      {{"/T"}, "[S]\r\nT=1000000\r\n[SIZ]\r\nA=7\r\n[SIZESX]\r\nX=9\r\n",
       {"t=1000000", "a=7", "x=361984"}},
      {{"/T"}, "[PARAMS]\r\nFTYP=x\r\nSIZE=1\r\n# V=Y\r\n\r\nR=Y", {"r=1", "v=0"}},
      {{"/T"}, "[PARAMS]\n\rC=n\rV=a\n", {"c=0", "v=1"}},
      {{"/T", "/V-"}, "[PARAMS]\r\nV=Y\r\n", {"v=0", "origin=NNNNNPNNNP"}},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    // The archive must exist, or the run would stop at the ZIP prompt and never print the
    // settings.
    test::write_file(dir / "A.ZIP", small_zip());
    if (!c.ini.empty()) test::write_file(dir / "DORVANEK.INI", c.ini);
    std::vector<std::string> args = c.args;
    // Goes last because /S takes the three arguments behind it as lengths.
    args.push_back("A.ZIP");
    // Diskette drives that the switches may select, and Enter for the
    // type, the fill and the menu where they are asked.
    test::shell("mkdir " + dir / "a" + " " + dir / "b");
    // Both drives are mapped to existing directories, since a selected drive without a usable
    // mapping ends the run before the engine starts.
    test::RunResult r = run_in(dir, fake_bin(), args, "\r\r\r",
                               {{"FAKE_SHOW_SIZES", "1"}, {"DOS_DRIVE_A", dir / "a"}, {"DOS_DRIVE_B", dir / "b"}});
    // The blanks between and behind the two lines let the first and last fields be matched like
    // those in the middle.
    std::string line = settings_line(r.out) + " " + sizes_line(r.out) + " ";
    std::string label = c.ini;
    for (const std::string &a : c.args) label += " " + a;
    for (const std::string &f : c.fields) {
      const bool marks = f.find("origin=") == 0 || f.find("fe=") == 0;
      // The blank behind makes "p=1" refuse p=10, and the one put in front when searching keeps
      // "p=" from being found inside "cap=". The origin= and fe= marks get none behind, so a row
      // may give just the leading letters it cares about.
      std::string field = f.back() == ' ' ? f : f + (marks ? "" : " ");
      EXPECT_NE(line.find(" " + field), std::string::npos) << label << "\n" << line << "\n" << r.out;
    }
  }
}

TEST(SplitterStartup, BinaryIniFileIsNoCrash) {
  test::TempDir dir;
  std::string junk;
  // 7919 is odd, so its multiples taken modulo 256 run through all 256 byte values before
  // repeating: 0, 239, 222 and so on. Zero bytes, line ends and equals signs thus all occur, and
  // the same junk is made on every run.
  for (int i = 0; i < 5000; ++i) junk += char((i * 7919) & 0xFF);
  // The section line comes first so that the junk is read as lines of a known section; the 600
  // equals signs add a long run without any line end.
  test::write_file(dir / "DORVANEK.INI", "[PARAMS]\r\n" + junk + std::string(600, '=') + "\r\n");
  test::RunResult r = run_in(dir, test::dorvanek_bin(), {"/T"}, "*");
  // 4 is the ordinary cancelled run, so the junk must neither kill the program nor stop it before
  // the prompt.
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, banner + ini_used + to_prompt);
}

}  // namespace
