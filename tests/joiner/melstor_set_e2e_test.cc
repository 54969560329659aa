// The set as a whole: a piece missing from the hard disk or from the
// diskettes inserted is named and the archive joined from the others, a
// diskette inserted twice is refused the second time, a manual-mode source
// that is the target or an earlier source under another name is refused,
// and a join that lacks something closes with the pieces it holds.
#include <unistd.h>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

const char *const PROMPT = "Zalozte disketu, stisknete Enter, konec Esc...\n";

class JoinerSet : public JoinerTest {
 protected:
  // DOCS.ZIP of 40 members, written by Python's zipfile at test time.
  void make_docs(uint32_t member_size) {
    test::shell("mkdir -p '" + dir_.path() + "/src' '" + dir_.path() + "/set'");
    for (int i = 0; i < 40; ++i)
      test::write_file(dir_ / ("src/doc" + std::to_string(i) + ".txt"),
                       test::pseudo_random(member_size + uint32_t(i) * 37, uint32_t(i + 1)));
    ASSERT_TRUE(test::run_tool("cd " + test::quote(dir_.path()) +
                               " && python3 -c 'import zipfile, os\n"
                               "with zipfile.ZipFile(\"DOCS.ZIP\", \"w\") as z:\n"
                               "  [z.write(\"src/\" + n, n) for n in sorted(os.listdir(\"src\"))]'"));
  }
  test::RunResult split(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
    test::RunResult s = run_on_c(test::dorvanek_bin(), args, std::string(20, '\r'), env);
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
    test::shell("cd '" + dir_.path() + "' && mv DOCS.ZIP source.zip");
    return s;
  }
  // The pieces DOCS01.ZIP ... in the scratch directory, or copied off the
  // images set/disk01.img ...
  std::vector<std::string> pieces(bool on_images) {
    std::vector<std::string> out;
    for (int n = 1; n <= 9; ++n) {
      const std::string name = "DOCS0" + std::to_string(n) + ".ZIP";
      if (on_images) {
        const std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img");
        if (!test::file_exists(img)) break;
        test::fsck_image(img);
        test::mcopy_out(img, name, dir_ / ("copy-" + name));
        out.push_back(get("copy-" + name));
      } else {
        if (!test::file_exists(dir_ / name)) break;
        out.push_back(get(name));
      }
    }
    return out;
  }
  std::string image(int n) { return dir_ / ("set/disk0" + std::to_string(n) + ".img"); }
  // DOCS.ZIP split onto the images set/disk01.img ...: the pieces on them.
  std::vector<std::string> split_onto_diskettes() {
    make_docs(25000);
    split({"/XA:", "DOCS.ZIP"}, {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
    return pieces(true);
  }
};

// Five pieces on the hard disk, the second deleted: named, and the archive
// joined from the other four with their members intact.
TEST_F(JoinerSet, APieceMissingFromTheHardDiskIsNamed) {
  make_docs(8000);
  test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nT=80000\r\n");
  split({"/T", "DOCS.ZIP"});
  std::vector<std::string> p = pieces(false);
  ASSERT_EQ(p.size(), 5u);
  std::remove((dir_ / "DOCS02.ZIP").c_str());
  test::RunResult r = melstor({"DOCS"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Soubor: C:\\DOCS01.ZIP..+..OK\n"
                       "Soubor: C:\\DOCS03.ZIP..+..OK\n"
                       "Soubor: C:\\DOCS04.ZIP..+..OK\n"
                       "Soubor: C:\\DOCS05.ZIP..+..OK\n"
                       "Dilci soubor C:\\DOCS02.ZIP chybi!\n"
                       "Sekany soubor neexistuje/nezpracovan.\n"
                       "Pocet zpracovanych souboru: 4.\n"
                       "Vytvarim soubor C:\\DOCS.ZIP.\n"
                       "Spojeny dilci soubory 01, 03-05.\n" +
                       crc_summary(long(entries(p[0]).size() + entries(p[2]).size() + entries(p[3]).size() +
                                        entries(p[4]).size())));
  expect_valid("DOCS.ZIP");
  expect_same_records({p[0], p[2], p[3], p[4]}, get("DOCS.ZIP"));
  for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(get("DOCS0" + std::to_string(i + 1) + ".ZIP"), p[i]);
  EXPECT_TRUE(work_files().empty());
}

// The same on diskettes: the first and the third inserted, then Esc.
TEST_F(JoinerSet, ADisketteNotInsertedIsNamed) {
  std::vector<std::string> p = split_onto_diskettes();
  ASSERT_EQ(p.size(), 3u);
  test::RunResult r = melstor({"/A", "DOCS"}, "\r\r\x1b\x1b", {{"DOS_DRIVE_A", image(1) + ";" + image(3)}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Kontrola")),
            std::string(BANNER) + PROMPT + "Soubor: A:\\DOCS01.ZIP..+..OK\n" + PROMPT +
                "Soubor: A:\\DOCS03.ZIP..+..OK\n" + PROMPT + "Dilci soubor A:\\DOCS02.ZIP chybi!\n" +
                "Zalozte disketu PKBACK# 001, stisknete Enter, konec Esc...\n"
                "Sekany soubor neexistuje/nezpracovan.\n"
                "Pocet zpracovanych souboru: 2.\n"
                "Vytvarim soubor C:\\DOCS.ZIP.\n"
                "Spojeny dilci soubory 01, 03.\n");
  expect_valid("DOCS.ZIP");
  expect_same_records({p[0], p[2]}, get("DOCS.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

// The first diskette inserted twice: the second time it is refused, nothing
// of it joined, and the prompt comes again; the archive holds every member
// once, as the source has it, and the set is complete. The refusal costs
// no diskette of the 99 the loop takes: three more follow it.
TEST_F(JoinerSet, ADisketteInsertedTwiceIsRefusedTheSecondTime) {
  std::vector<std::string> p = split_onto_diskettes();
  ASSERT_EQ(p.size(), 3u);
  const std::string changer = image(1) + ";" + image(1) + ";" + image(2) + ";" + image(3);
  test::RunResult r = melstor({"/A", "DOCS"}, "\r\r\r\r\x1b\x1b", {{"DOS_DRIVE_A", changer}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Kontrola")),
            std::string(BANNER) + PROMPT + "Soubor: A:\\DOCS01.ZIP..+..OK\n" + PROMPT +
                "Dilci soubor A:\\DOCS01.ZIP jiz je spojen!\n" + PROMPT + "Soubor: A:\\DOCS02.ZIP..+..OK\n" + PROMPT +
                "Soubor: A:\\DOCS03.ZIP..+..OK\n" + PROMPT +
                "Zalozte disketu PKBACK# 001, stisknete Enter, konec Esc...\n"
                "Sekany soubor neexistuje/nezpracovan.\n"
                "Pocet zpracovanych souboru: 3.\n"
                "Vytvarim soubor C:\\DOCS.ZIP.\n"
                "Spojeny dilci soubory 01-03.\n");
  expect_valid("DOCS.ZIP");
  expect_same_records(p, get("DOCS.ZIP"));
  expect_same_records_by_name({get("source.zip")}, get("DOCS.ZIP"));
  EXPECT_EQ(test::read_zip(dir_ / "DOCS.ZIP").size(), test::read_zip(dir_ / "source.zip").size());
  EXPECT_TRUE(work_files().empty());
}

// Manual mode: the target named again through a link, and a source named
// again through a link, are refused; nothing is joined twice.
TEST_F(JoinerSet, ManualModeRefusesTheTargetAndAnEarlierSourceUnderOtherNames) {
  const std::string t = test::build_zip(test::members_of_sizes({700}, "T"));
  const std::string s1 = test::build_zip(test::members_of_sizes({500, 300}, "S"));
  put("T.ZIP", t);
  put("S1.ZIP", s1);
  ASSERT_EQ(symlink("T.ZIP", (dir_ / "TLINK.ZIP").c_str()), 0);
  ASSERT_EQ(symlink("S1.ZIP", (dir_ / "SLINK.ZIP").c_str()), 0);
  // D: the target's own members first, then S1; the target and S1 again
  // under their links are left out.
  test::RunResult r = melstor({"/M", "T", "TLINK", "S1", "SLINK"}, "d");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Soubor jiz existuje; Prepsat, Doplnit, Nechat? d\n"
                       "Soubor: C:\\T.ZIP..+..OK\n"
                       "Soubor C:\\TLINK.ZIP je cilovy soubor, vynechavam!\n"
                       "Soubor: C:\\S1.ZIP..+..OK\n"
                       "Soubor C:\\SLINK.ZIP jiz je spojen jako C:\\S1.ZIP, vynechavam!\n"
                       "Pocet zpracovanych souboru: 2.\n"
                       "Vytvarim soubor C:\\T.ZIP.\n" +
                       crc_summary(3));
  expect_valid("T.ZIP");
  expect_same_records({t, s1}, get("T.ZIP"));
  EXPECT_EQ(get("S1.ZIP"), s1);
  // P: the target is replaced, and is no source of its own replacement
  // either.
  r = melstor({"/M", "T", "S1", "TLINK"}, "p");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Soubor C:\\TLINK.ZIP je cilovy soubor, vynechavam!\n"), std::string::npos) << r.out;
  expect_valid("T.ZIP");
  expect_same_records({s1}, get("T.ZIP"));
  EXPECT_TRUE(work_files().empty());
}

}  // namespace
}  // namespace joiner_test
