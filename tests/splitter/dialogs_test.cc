// Dialogs and main loop, as transcripts of the splitter with stand-in
// engines: keys typed on standard input, exact console output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/splitter/front_helpers.h"

namespace {

using namespace front_test;

const std::string type_question =
    "Zvolte zpusob rozdeleni podle typu disket:\n  x - XT: 5,25\" 360KB\n"
    "  a - AT: 5,25\" 1,2MB\n  t - AT: 3,5\" 1,44MB\nTyp [x/a/t/Enter(=t)]: ";
const std::string drive_question =
    "Pozadujete zapis na disk nebo diskety v A:, B: ? [d/a/b/Enter(=d)]: ";
const std::string stars = "**********************************************************************\n";
const std::string box_head = stars + "* Napiste pocatecni zaplneni diskety. Pokud stisknete pouze 'Enter', *\n";
const std::string box_zero = "* bude prevzata nula.                                                *\n";
const std::string box_carry = "* bude prevzato zaplneni posledni diskety z predchoziho trideni.     *\n";
const std::string box_p =
    "* Napisete-li: - 'p', bude dosazena delka souboru PKUNZIP.EXE,       *\n"
    "*              - 'pp',jako 'p', ale reserva se tyka kazde diskety,   *\n";
const std::string box_sj =
    "*              - 's', budou ZIP-soubory prevedeny na samorozbalovaci,*\n"
    "*              - 'j', jako 's', ale pripoji se PKsfx Junior (kratsi).*\n";
const std::string fill_prompt = "Pocatecni zaplneni diskety (mensi nez 1 457 664): ";
const std::string first_box = box_head + box_zero + box_p + box_sj + stars + fill_prompt;
const std::string later_box = box_head + box_carry + box_p + box_sj + stars + fill_prompt;
const std::string menu =
    "Trideni hotovo. Moznosti pokracovani:\n"
    "  dalsi  (D) - zpracovani dalsiho souboru .ZIP,\n"
    "  quit   (Q) - normalni ukonceni,\n"
    "  cancel (C) - ukonceni chybovym kodem.\n"
    "Stisknete klavesu d/c/q (Dalsi/Quit/Cancel): ";
const std::string settings_t =
    "[settings type=T drive=- cap=1457664 x=361984 a=1212928 t=1457664 p=30000 s=15770 j=3002 "
    "z= v=0 l=0 d=0 k= k+=0 r=0 c=0 origin=NNNNNNNNNNNNNNN]\n";

// The stand-in engine's first line for an archive of C:\.
std::string engine_line(const std::string &base, long length, long fill, int skip,
                        const std::string &more = "kind=0 every=0 ureserve=0 list=0: clash=0 unzip=:30000") {
  return "[split C:\\" + base + ".ZIP base=" + base + " length=" + std::to_string(length) +
         " fill=" + std::to_string(fill) + " skip=" + std::to_string(skip) + " " + more +
         " zip2exe= temp=C:\\#&@AAAAA.ZIP]\n";
}

// Every one-key question with a wrong key first, line editing at the fill
// prompt, the member-list offer, the menu, and "*" at the end.
TEST(SplitterDialogs, WrongKeysEverywhereAndLineEditing) {
  test::TempDir dir;
  const std::string zip = small_zip();
  test::write_file(dir / "DATA.ZIP", zip);
  test::write_file(dir / "DATA.LST", "FILE0000.DAT\r\n");
  const std::string keys = std::string("q\r") + "z\r" + "DATA\r" + "xn" +
                           std::string("99\b7\0K8\r", 8) + "xd" + "*";
  test::RunResult r = run_in(dir, fake_bin(), {"/I-"}, keys);
  const std::string expected =
      banner + cwd_line + type_question +
      "q\nStisknete, prosim, nekterou z klaves x/a/t/Enter(=t): T\n" + drive_question +
      "z\nStisknete, prosim, nekterou z klaves d/a/b/Enter(=d): D\n" + zip_prompt +
      "Umisteni souboru k uprave: C:\\DATA.ZIP\n"
      "Nalezen soubor C:\\DATA.LST.\n"
      "Pouzit jako seznam pro 1. dilci soubor ? [a/n] x\n"
      "Pouzit jako seznam pro 1. dilci soubor ? [a/n] n\n" +
      first_box + "99\b \b7\b \b8\n" + "Pocatecni zaplneni diskety je 98.\n" +
      engine_line("DATA", long(zip.size()), 512, 0,
                  "kind=0 every=0 ureserve=0 list=0:C:\\DATA.LST clash=0 unzip=:30000") +
      settings_t + menu + "x\nStisknete, prosim, klavesu 'd', 'q', popr. 'c'!\n" + menu + "d\n" +
      zip_prompt + cancelled;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 4);
}

TEST(SplitterDialogs, EndOfInputAtAQuestionEndsTheRun) {
  // The type, the drive, the fill, the menu; and the member list offered.
  const std::vector<std::string> key_sets = {"", "\r", "\r\rDATA\r", "\r\rDATA\r\r",
                                             "\r\rLISTED\r"};
  for (const std::string &keys : key_sets) {
    test::TempDir dir;
    test::write_file(dir / "DATA.ZIP", small_zip());
    test::write_file(dir / "LISTED.ZIP", small_zip());
    test::write_file(dir / "LISTED.LST", "FILE0000.DAT\r\n");
    test::RunResult r = run_in(dir, fake_bin(), {"/I-"}, keys);
    EXPECT_EQ(r.exit_code, 4) << keys.size();
    EXPECT_NE(r.err, "") << keys.size();
    // The notice once, and no closing line: the run ends where input did.
    EXPECT_EQ(r.err, "Standard input ended while an answer was awaited.\n") << keys;
    EXPECT_EQ(r.out.find("Program ukoncen"), std::string::npos) << r.out;
  }
  // At the ZIP prompt the way out is taken.
  test::TempDir dir;
  test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T"}, "");
  EXPECT_EQ(r.out, banner + cwd_line + zip_prompt + cancelled);
  EXPECT_EQ(r.exit_code, 4);
}

// The fill prompt: what is typed, the messages it gives, and the fill the
// engine is handed.
TEST(SplitterDialogs, FillPromptAnswers) {
  struct Case {
    std::vector<std::string> args;  // before A.ZIP
    std::string keys;
    std::string messages;  // printed between the echoed line and the next box
    std::string engine;    // fields of the engine line
  };
  const std::string hint_psj = "Napiste 'p', 'pp', 's', 'j' nebo cislo 1 az 1 457 664 !\n";
  const std::string hint_p = "Napiste 'p', 'pp' nebo cislo 1 az 1 457 664 !\n";
  const Case cases[] = {
      {{}, "\r", "", "fill=0 skip=0 kind=0"},
      {{}, "100\r", "", "fill=512 skip=0"},
      {{}, "512\r", "", "fill=512 skip=0"},
      {{}, "1457664\r1457663\r", hint_psj, "fill=1457664 skip=0"},
      {{}, "99999999999\r0\r", hint_psj, "fill=0"},
      {{}, "4294967808\r0\r", hint_psj, "fill=0"},
      {{}, "x\r0\r", "Udaj chybne zadan !\nUdaj chybne zadan (cislo)!\n" + hint_psj, "fill=0"},
      {{}, "12 \r0\r", "Udaj chybne zadan (cislo)!\n" + hint_psj, "fill=0"},
      {{"/C"}, "s\r0\r", "Udaj chybne zadan !\nUdaj chybne zadan (cislo)!\n" + hint_p, "fill=0"},
      {{}, std::string("5\0H\0K\r", 6), "", "fill=0"},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::write_file(dir / "A.ZIP", small_zip());
    std::vector<std::string> args = {"/I-", "/T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("A.ZIP");
    test::RunResult r = run_in(dir, fake_bin(), args, c.keys);
    EXPECT_EQ(r.exit_code, 0) << c.keys << "\n" << r.out;
    if (!c.messages.empty()) {
      EXPECT_NE(r.out.find("\n" + c.messages + box_head), std::string::npos) << c.keys << "\n" << r.out;
    }
    EXPECT_NE(r.out.find(" " + c.engine + " "), std::string::npos) << c.keys << "\n" << r.out;
  }
}

// s and j with ZIP2EXE.EXE found: the typed number is the plain fill.
TEST(SplitterDialogs, SelfExtractorFills) {
  struct Case {
    std::string keys, engine;
  };
  const Case cases[] = {
      {"s500\r", "fill=512 skip=0 kind=2 every=0"},
      {"J\r", "fill=0 skip=0 kind=3 every=0"},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::write_file(dir / "A.ZIP", small_zip());
    test::shell("mkdir " + dir / "BIN");
    test::write_file(dir / "BIN/ZIP2EXE.EXE", "MZ");
    test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T", "/V", "A.ZIP"}, c.keys,
                               {{"PATH", dir / "BIN"}});
    EXPECT_NE(r.out.find("Soubor C:\\BIN\\ZIP2EXE.EXE byl nalezen.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" " + c.engine + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zip2exe=C:\\BIN\\ZIP2EXE.EXE "), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 0);
  }
}

// Fills carried from one archive to the next: Enter takes over the last
// diskette's fill when enough of it is free.
TEST(SplitterDialogs, CarriedFill) {
  struct Case {
    std::string last_fill;  // what the engine leaves in disk_fill
    std::string second_keys;
    std::string second_engine;
  };
  const Case cases[] = {
      {"512", "\r", "fill=512 skip=1"},
      {"1455616", "\r", "fill=0 skip=0"},
      {"1453568", "\r", "fill=1453568 skip=1"},
      {"512", "0\r", "fill=0 skip=0"},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    const std::string zip = small_zip();
    test::write_file(dir / "A.ZIP", zip);
    test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T"}, "A\r\rdA\r" + c.second_keys + "q",
                               {{"FAKE_LAST_FILL", c.last_fill}});
    size_t second = r.out.find(later_box);
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" " + c.second_engine + " ", second), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - quit.size()), quit);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// PKUNZIP.EXE twice along a translated PATH: "search further" once, then
// the second is taken, measured and its path confirmed after a wrong key.
TEST(SplitterDialogs, PkunzipAlongPath) {
  test::TempDir dir;
  const std::string zip = small_zip();
  test::write_file(dir / "A.ZIP", zip);
  test::shell("mkdir " + dir / "BIN1" + " " + dir / "BIN2");
  test::write_file(dir / "BIN1/PKUNZIP.EXE", std::string(1234, 'x'));
  test::write_file(dir / "BIN2/pkunzip.exe", std::string(2000, 'x'));
  test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T", "A.ZIP"}, "pp100\ranxn",
                             {{"PATH", dir / "BIN1" + ":" + dir / "BIN2" + ":/usr/bin"}});
  const std::string expected =
      banner + cwd_line + "Umisteni souboru k uprave: C:\\A.ZIP\n" + first_box + "pp100\n" +
      "Nalezeno C:\\BIN1\\PKUNZIP.EXE - hledat dal ? [a/n] a\n"
      "Nalezeno C:\\BIN2\\PKUNZIP.EXE - hledat dal ? [a/n] n\n"
      "Soubor C:\\BIN2\\PKUNZIP.EXE byl nalezen. Pozadujete opakovani volby? [a/n]: x\n"
      "Soubor C:\\BIN2\\PKUNZIP.EXE byl nalezen. Pozadujete opakovani volby? [a/n]: n\n"
      "Delka PKUNZIP.EXE je 2000 B.\n"
      "Pocatecni zaplneni diskety je 2 100.\n" +
      engine_line("A", long(zip.size()), 2560, 0,
                  "kind=1 every=1 ureserve=2560 list=0: clash=0 unzip=C:\\BIN2\\PKUNZIP.EXE:2000") +
      "[settings type=T drive=- cap=1457664 x=361984 a=1212928 t=1457664 p=2000 s=15770 j=3002 "
      "z= v=0 l=0 d=0 k= k+=0 r=0 c=0 origin=NNNNNPNNNNNNNNN]\n" +
      quit;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
}

// A PATH entry and a /K directory of 200 characters each, behind others.
TEST(SplitterDialogs, LongPathEntriesAndArchiveDirectories) {
  test::TempDir dir;
  const std::string tools = "TOOLS/" + std::string(100, 'T') + "/" + std::string(86, 'U');
  const std::string zips = "ZIPS/" + std::string(100, 'Z') + "/" + std::string(87, 'Y');
  test::shell("mkdir -p " + dir / tools + " " + dir / zips + " " + dir / "BIN");
  test::write_file(dir / (tools + "/PKUNZIP.EXE"), std::string(1234, 'x'));
  test::write_file(dir / (zips + "/DATA.ZIP"), small_zip());
  std::string tools_dos = "C:\\" + tools, zips_dos = "C:\\" + zips;
  for (std::string *p : {&tools_dos, &zips_dos})
    for (char &c : *p) c = c == '/' ? '\\' : c;
  ASSERT_EQ(tools_dos.size(), 196u);
  test::RunResult r =
      run_in(dir, fake_bin(), {"/I-", "/T", "/V", "/Zp", "/KC:\\BIN;" + zips_dos, "DATA"}, "",
             {{"PATH", dir / "BIN" + ":" + dir.path() + ":" + dir / tools}});
  EXPECT_NE(r.out.find("Umisteni souboru k uprave: " + zips_dos + "\\DATA.ZIP\n"
                       "Soubor " + tools_dos + "\\PKUNZIP.EXE byl nalezen.\n"
                       "Delka PKUNZIP.EXE je 1234 B.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(SplitterDialogs, Zip2exeMissingWithConfirmSkip) {
  test::TempDir dir;
  test::write_file(dir / "A.ZIP", small_zip());
  test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T", "/V", "/Zs", "A.ZIP"}, "NOWHERE\r");
  const std::string expected =
      banner + cwd_line + "Umisteni souboru k uprave: C:\\A.ZIP\n" +
      "ZIP2EXE.EXE nenalezen v PATH !\n"
      "Napiste novou cestu k souboru ZIP2EXE.EXE: "
      "Soubor NOWHERE\\ZIP2EXE.EXE nebyl nalezen.\n"
      "Program ZIP2EXE.EXE nenalezen !\n"
      "Nebyl nalezen program nutny k vykonani funkce.\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 8);
}

// Three archives named, the second no ZIP: the run ends after it with code
// 6, and the third is not touched. PKUNZIP.EXE is looked for once; the
// second archive takes over the carried fill, not the /Z value.
TEST(SplitterDialogs, SecondOfThreeIsNoZip) {
  test::TempDir dir;
  const std::string zip = small_zip();
  test::write_file(dir / "A.ZIP", zip);
  test::write_file(dir / "B.ZIP", "this is no archive");
  test::write_file(dir / "C.ZIP", zip);
  test::shell("mkdir " + dir / "BIN");
  test::write_file(dir / "BIN/PKUNZIP.EXE", std::string(1234, 'x'));
  test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T", "/V", "/Zp", "A.ZIP", "B", "C.ZIP"}, "",
                             {{"PATH", dir / "BIN"}, {"FAKE_LAST_FILL", "1024"}});
  const std::string more = "kind=1 every=0 ureserve=0 list=0: clash=0 unzip=C:\\BIN\\PKUNZIP.EXE:1234";
  const std::string settings =
      "[settings type=T drive=- cap=1457664 x=361984 a=1212928 t=1457664 p=1234 s=15770 j=3002 "
      "z=p v=1 l=0 d=0 k= k+=0 r=0 c=0 origin=NNNNNPNNPPNNNNN]\n";
  const std::string expected =
      banner + cwd_line + "Umisteni souboru k uprave: C:\\A.ZIP\n" +
      "Soubor C:\\BIN\\PKUNZIP.EXE byl nalezen.\n"
      "Delka PKUNZIP.EXE je 1234 B.\n"
      "Pocatecni zaplneni diskety je 1 234.\n" +
      engine_line("A", long(zip.size()), 1536, 0, more) + settings +
      "Umisteni souboru k uprave: C:\\B.ZIP\n"
      "Pocatecni zaplneni diskety je 1 024.\n" +
      engine_line("B", 18, 1024, 1, more) + settings + "Chybny format souboru B.ZIP !\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 6);
}

TEST(SplitterDialogs, EngineResults) {
  struct Case {
    const char *result;
    std::string tail;
    int exit_code;
  };
  const Case cases[] = {
      {"0", quit, 0},
      {"2", "Nedostatek mista pro pracovni soubory!\n", 8},
      {"4", cancelled, 4},
      {"5", "Nezdaril se SORT, nedostatek mista ?!\n", 8},
      {"3", "", 8},
      {"9", "", 8},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::write_file(dir / "A.ZIP", small_zip());
    test::RunResult r =
        run_in(dir, fake_bin(), {"/I-", "/T", "/Z0", "A.ZIP"}, "", {{"FAKE_RESULT", c.result}});
    EXPECT_EQ(r.out.substr(r.out.find(settings_line(r.out)) + settings_line(r.out).size() + 1),
              c.tail)
        << c.result;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.result;
  }
}

TEST(SplitterDialogs, FillValueThatDoesNotFit) {
  const std::vector<std::string> fills = {"/Z1457664", "/Z99999999999999999", "/Zp1457664"};
  for (const std::string &fill : fills) {
    test::TempDir dir;
    test::write_file(dir / "A.ZIP", small_zip());
    test::RunResult r = run_in(dir, fake_bin(), {"/I-", "/T", "/V", fill, "A.ZIP"}, "X\r");
    std::string value = fill.substr(2, 19);
    EXPECT_NE(r.out.find("Chybna hodnota /z" + value + " !\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[split"), std::string::npos);
    EXPECT_EQ(r.exit_code, 12) << fill;
  }
}

// Diskette type and target drive.
TEST(SplitterDialogs, ChooseDisk) {
  struct Case {
    std::string cwd;                // DOS_CWD
    std::vector<std::string> args;  // after /I-
    std::string keys;               // before "*"
    std::string expected;           // from the current-directory line to the ZIP prompt
  };
  const std::string on_a = "Vas aktualni adresar je na diskete A: - dilci soubory se zapisi sem.\n";
  const Case cases[] = {
      {"A:\\WORK", {"/T"}, "",
       "Aktualni jednotka a adresar: A:\\WORK\n" + on_a +
           "Nezapomente po vyzve vlozit prazdnou disketu !\n"},
      {"A:\\", {"/T"}, "", "Aktualni jednotka a adresar: A:\\\n" + on_a},
      {"A:\\", {"/TB:"}, "", "Aktualni jednotka a adresar: A:\\\n"},
      {"A:\\", {}, "xaa",
       "Aktualni jednotka a adresar: A:\\\n" + type_question + "x\n" + drive_question +
           "a\nPOZOR, na teto jednotce mate aktualni adresar ! Opakujte: a\n"},
      {"C:\\", {}, std::string("\0Hab", 4),  // an extended key at the type question
       "Aktualni jednotka a adresar: C:\\\n" + type_question +
           "\nStisknete, prosim, nekterou z klaves x/a/t/Enter(=t): a\n" + drive_question + "b\n"},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::shell("mkdir -p " + dir / "a/WORK" + " " + dir / "b" + " " + dir / "c");
    std::vector<std::string> args = {"/I-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::RunResult r = run_in(dir, fake_bin(), args, c.keys + "*",
                               {{"DOS_DRIVE_A", dir / "a"}, {"DOS_DRIVE_B", dir / "b"}, {"DOS_CWD", c.cwd}});
    EXPECT_EQ(r.out, banner + c.expected + zip_prompt + cancelled) << c.cwd << " " << c.keys;
  }
}

// A diskette drive chosen at the question is checked at once: the run ends
// there, before the name and the fill are asked for.
TEST(SplitterDialogs, DriveChosenAtTheQuestionIsChecked) {
  test::TempDir dir;
  test::RunResult r = run_in(dir, fake_bin(), {"/I-"}, "tb*");
  EXPECT_EQ(r.out, banner + cwd_line + type_question + "t\n" + drive_question +
                       "b\nJednotka B: neni pripojena (nastavte DOS_DRIVE_B)!\n");
  EXPECT_EQ(r.exit_code, 8);
}

// Current directories up to the path limit; beyond it the directory is named.
// The limit counts characters: a UTF-8 letter of two bytes is one.
TEST(SplitterDialogs, DeepCurrentDirectories) {
  // "C:\\" and directories of `letter` (one character), n characters in all.
  auto deep = [](size_t n, const std::string &letter = "D") {
    std::string dir = "C:";
    size_t chars = 2;
    while (chars < n) {
      size_t k = std::min<size_t>(100, n - chars - 1);
      dir += "\\";
      for (size_t i = 0; i < k; ++i) dir += letter;
      chars += k + 1;
    }
    return dir;
  };
  // U+010C (Č), two bytes; a capital, as DOS shows a current directory.
  const std::string c_caron = "\xc4\x8c";
  auto accepted = [](const std::string &cwd) {
    return "Aktualni jednotka a adresar: " + cwd + "\n" + zip_prompt + cancelled;
  };
  auto no_room = [](const std::string &cwd) {
    return "Aktualni jednotka a adresar: " + cwd + "\nAdresar " + cwd +
           " je prilis dlouhy pro jmeno #&@AAAAA.ZIP (nejvice 259 znaku)!\n";
  };
  auto too_long = [](const std::string &cwd) {
    return "Adresar " + cwd + " je prilis dlouhy (nejvice 259 znaku)!\n";
  };
  // 139 characters below the root, 138 of them letters of two bytes.
  std::string caron_139 = "C:\\";
  for (int i = 0; i < 139; ++i) caron_139 += i == 69 ? "\\" : c_caron;
  struct Case {
    std::string cwd, expected;
    int exit_code;
  } cases[] = {
      {deep(246), accepted(deep(246)), 4},
      {deep(247), no_room(deep(247)), 8},
      {deep(259), no_room(deep(259)), 8},
      {deep(260), too_long(deep(260)), 8},
      {caron_139, accepted(caron_139), 4},
      {deep(246, c_caron), accepted(deep(246, c_caron)), 4},
      {deep(247, c_caron), no_room(deep(247, c_caron)), 8},
      {deep(260, c_caron), too_long(deep(260, c_caron)), 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cwd.size());
    test::TempDir dir;
    test::shell("mkdir " + dir / "a");
    test::RunResult r =
        run_in(dir, fake_bin(), {"/I-", "/TA:"}, "*", {{"DOS_CWD", c.cwd}, {"DOS_DRIVE_A", dir / "a"}});
    EXPECT_EQ(r.out, banner + c.expected);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

// Names as a user gives them: "/" is "\\" (after a drive letter too), the
// default extension goes to a last component without one, and a host path
// names the file on the drive that holds it. The current directory is
// C:\\WORK; the archives are C:\\WORK\\SUB.D\\SMALL.ZIP and C:\\SMALL.ZIP.
TEST(SplitterDialogs, NamesWithSlashesHostPathsAndTheDefaultExtension) {
  struct Case {
    std::vector<std::string> args;  // after /I- /T /Z0; "@" stands for the host path of C:
    std::string keys;               // names typed at the prompt
    std::string location;           // the archive selected; empty: none
    std::string before;             // printed before it
    int exit_code;
  };
  const std::string in_sub = "C:\\WORK\\SUB.D\\SMALL.ZIP", in_root = "C:\\WORK\\..\\SMALL.ZIP";
  const std::string nowhere = "Cesta /usr/bin/env neni na zadne jednotce (nastavte DOS_DRIVE_<L>)!\n";
  const Case cases[] = {
      {{"sub.d\\SMALL"}, "", in_sub, "", 0},
      {{"..\\SMALL"}, "", in_root, "", 0},
      {{"sub.d/SMALL"}, "", in_sub, "", 0},
      {{"../small"}, "", "C:\\WORK\\..\\SMALL.ZIP", "", 0},
      {{"C:/WORK/SUB.D/SMALL"}, "", in_sub, "", 0},
      {{"C:\\WORK\\SUB.D\\SMALL"}, "", in_sub, "", 0},
      {{}, "sub.d/small\r\rq", in_sub, "", 0},
      // Host paths: an existing file, a name that gets its extension in an
      // existing directory, one at the prompt, and one that no drive holds.
      {{"@/WORK/sub.d/small.zip"}, "", in_sub, "", 0},
      {{"@/SMALL"}, "", "C:\\SMALL.ZIP", "", 0},
      {{}, "@/WORK/sub.d/small\r\rq", in_sub, "", 0},
      {{"/usr/bin/env"}, "", "", nowhere, 8},
      {{}, "/usr/bin/env\r*", "", zip_prompt + nowhere + zip_prompt, 4},
      // A switch stays a switch, even where a host directory of its name
      // exists: a host path has two components at least.
      {{"/tmp", "SMALL"}, "", "", "Soubor SMALL NEBYL nalezen!", 4},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    test::shell("mkdir -p " + dir / "WORK/sub.d");
    test::write_file(dir / "WORK/sub.d/SMALL.ZIP", small_zip());
    test::write_file(dir / "SMALL.ZIP", small_zip());
    auto host = [&](std::string text) {
      if (!text.empty() && text[0] == '@') text = dir.path() + text.substr(1);
      return text;
    };
    std::vector<std::string> args = {"/I-", "/T", "/Z0"};
    for (const std::string &a : c.args) args.push_back(host(a));
    const std::string keys = host(c.keys);
    SCOPED_TRACE((c.args.empty() ? "" : args.back()) + " " + keys);
    test::RunResult r = run_in(dir, fake_bin(), args, keys + "*", {{"DOS_CWD", "C:\\WORK"}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.before), std::string::npos) << r.out;
    if (!c.location.empty()) {
      EXPECT_NE(r.out.find("Umisteni souboru k uprave: " + c.location + "\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("[split " + c.location + " base=SMALL "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("Umisteni souboru k uprave"), std::string::npos) << r.out;
    }
  }
}

// Which archive a name selects, and what choose_zip sets for it.
TEST(SplitterDialogs, ChooseZip) {
  struct Case {
    std::vector<std::string> files;  // created under C: (host names)
    std::vector<std::string> args;   // after /I- /T
    std::string keys;
    std::vector<std::string> expected;  // parts of the output, in order
  };
  const std::string long_name = std::string(90, 'L'), too_long = std::string(260, 'L');
  // 258 characters: a name that fits, a full path that does not.
  const std::string deep_dir = std::string(120, 'P') + "/" + std::string(128, 'Q');
  const std::string deep_name = std::string(120, 'P') + "\\" + std::string(128, 'Q') + "\\DATA";
  // A directory of 139 characters, 138 of them letters of two bytes: the
  // limit takes it by its characters.
  std::string caron_half, caron_capitals;
  for (int i = 0; i < 69; ++i) caron_half += "\xc4\x8d", caron_capitals += "\xc4\x8c";  // č, Č
  const std::string caron_dir = caron_half + "/" + caron_half;
  const Case cases[] = {
      {{"DATA.ZIP"}, {}, "DATA\r\rq", {"Umisteni souboru k uprave: C:\\DATA.ZIP\n", "clash=0"}},
      {{"DATA.ZIP", "ZIPS/DATA.ZIP"}, {"/KC:\\ZIPS"}, "DATA\r\rq",
       {"Umisteni souboru k uprave: C:\\ZIPS\\DATA.ZIP\n"}},
      {{"DATA.ZIP", "ZIPS/DATA.ZIP"}, {"/K+C:\\ZIPS"}, "DATA\r\rq",
       {"Umisteni souboru k uprave: C:\\DATA.ZIP\n"}},
      {{"ZIPS/DATA.ZIP"}, {"/K+C:\\NONE;C:\\ZIPS"}, "data\r\rq",
       {"Umisteni souboru k uprave: C:\\ZIPS\\DATA.ZIP\n"}},
      {{"DATA.ZIP", "OTHER.ZIP"}, {"/KC:\\ZIPS"}, "DATA\r.\\OTHER.ZIP\r\rq",
       {"Soubor DATA NEBYL nalezen! Napiste jine jmeno nebo '*'!\n", "C:\\OTHER.ZIP\n"}},
      {{"DATA.ZIP", "ZIPS/DATA.ZIP"}, {"/KQ:\\BIN;D:\\;C:\\ZIPS"}, "DATA\r\rq",
       {"Umisteni souboru k uprave: C:\\ZIPS\\DATA.ZIP\n", "[cwd C:\\]"}},
      {{"DATA.ZIP"}, {}, "Q:\\DATA\rDATA\r\rq",
       {"Soubor Q:\\DATA NEBYL nalezen! Napiste jine jmeno nebo '*'!\n", "C:\\DATA.ZIP\n"}},
      {{"X/DATA.ZIP", "ZIPS/DATA.ZIP"}, {"/KC:\\ZIPS"}, "C:\\X\\DATA\r\rq",
       {"Umisteni souboru k uprave: C:\\X\\DATA.ZIP\n"}},
      {{"X/DATA.ZIP"}, {}, ".\\X\\DATA\r\rq", {"Umisteni souboru k uprave: C:\\X\\DATA.ZIP\n"}},
      {{"MY DIR/MY DATA.ZIP"}, {}, "\"my dir\\my data\"\r\rq",
       {"Umisteni souboru k uprave: C:\\MY DIR\\MY DATA.ZIP\n"}},
      {{"SFX.EXE"}, {}, "SFX.EXE\r\rq", {"Umisteni souboru k uprave: C:\\SFX.EXE\n", "base=SFX "}},
      {{"DATA.ZIP"}, {}, "D*\rDATA\r\rq",
       {"Soubor D* NEBYL nalezen! Napiste jine jmeno nebo '*'!\n", "C:\\DATA.ZIP\n"}},
      {{"DATA.ZIP"}, {}, long_name + "\rDATA\r\rq",
       {"Soubor " + long_name + " NEBYL nalezen! Napiste jine jmeno nebo '*'!\n", "C:\\DATA.ZIP\n"}},
      {{"DATA.ZIP"}, {}, too_long + "\rDATA\r\rq",
       {"Jmeno " + too_long + " je prilis dlouhe (nejvice 259 znaku)!\n" + zip_prompt, "C:\\DATA.ZIP\n"}},
      {{"DATA.ZIP", deep_dir + "/DATA.ZIP"}, {}, deep_name + "\rDATA\r\rq",
       {"Adresar C:\\" + deep_name.substr(0, 249) + " je prilis dlouhy pro jmeno DATA.ZIP (nejvice 259 znaku)!\n" +
            zip_prompt,
        "C:\\DATA.ZIP\n"}},
      {{caron_dir + "/DATA.ZIP"}, {}, caron_half + "\\" + caron_half + "\\data\r\rq",
       {"Umisteni souboru k uprave: C:\\" + caron_capitals + "\\" + caron_capitals + "\\DATA.ZIP\n"}},
      {{"a/DATA.ZIP", "DATA.ZIP"}, {"/TA:"}, "A:\\DATA\rDATA\r\rq",
       {"Jednotku A: jste urcili k zapisu dilcich ZIP-souboru !\n" + zip_prompt,
        "Umisteni souboru k uprave: C:\\DATA.ZIP\n"}},
      {{"BACKUP12.ZIP"}, {}, "BACKUP12\r\rq",
       {"C:\\BACKUP12.ZIP\n--\n==> POZOR, v akt.adr. muze dojit ke kolizi jmen ! <==\n--\n",
        "clash=1"}},
      {{"BACKUP.ZIP", "BACKUP01.ZIP"}, {}, "BACKUP\r\rq",
       {"C:\\BACKUP.ZIP\n--\n==> POZOR, v akt.adr. muze dojit ke kolizi jmen ! <==\n--\n",
        "clash=1"}},
      {{"BACKUP.ZIP", "BACKUP01.ZIP"}, {"/TA:"}, "BACKUP\r\rq", {"C:\\BACKUP.ZIP\n" + box_head, "clash=0"}},
      {{"BACKUP.ZIP", "BACKUPXY.ZIP"}, {}, "BACKUP\r\rq", {"C:\\BACKUP.ZIP\n" + box_head, "clash=0"}},
      {{"DATA.ZIP", "DATA.LST"}, {"DATA.ZIP"}, "\r", {"C:\\DATA.ZIP\n" + box_head, "list=0: "}},
      {{"DATA.ZIP", "DATA.LST"}, {"/L", "DATA.ZIP"}, "\r",
       {"C:\\DATA.ZIP\nNalezen soubor C:\\DATA.LST.\n" + box_head, "list=1:C:\\DATA.LST "}},
      {{"DATA.ZIP", "DATA.LST"}, {}, "DATA\ra\rq",
       {"Pouzit jako seznam pro 1. dilci soubor ? [a/n] a\n", "list=1:C:\\DATA.LST "}},
      {{"ZIPS/DATA.ZIP", "ZIPS/DATA.LST", "DATA.LST"}, {"/K+C:\\ZIPS"}, "DATA\ra\rq",
       {"Nalezen soubor DATA.LST.\n", "list=1:DATA.LST "}},
  };
  for (const Case &c : cases) {
    test::TempDir dir;
    for (const std::string &f : c.files) {
      if (f.find('/') != std::string::npos)
        test::shell("mkdir -p '" + dir / f.substr(0, f.rfind('/')) + "'");
      test::write_file(dir / f, f.find(".LST") != std::string::npos ? "X\r\n" : small_zip());
    }
    std::vector<std::string> args = {"/I-", "/T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::shell("mkdir -p " + dir / "a" + " " + dir / "d");
    test::RunResult r = run_in(dir, fake_bin(), args, c.keys + "*",
                               {{"DOS_DRIVE_A", dir / "a"}, {"DOS_DRIVE_D", dir / "d"},
                                {"FAKE_SHOW_CWD", "1"}});
    size_t at = 0;
    for (const std::string &part : c.expected) {
      size_t found = r.out.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.keys << "\n" << part << "\n---\n" << r.out;
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

}  // namespace
