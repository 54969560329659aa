// Round trips: archives written by Info-ZIP zip and by Python's zipfile,
// split by dorvanek to the hard disk or onto diskette images, joined by
// melstor; the joined archive holds every member of the source with the same
// records.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/joiner/joiner_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

class JoinerRoundTrip : public JoinerTest {
 protected:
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
    expect_same_records_by_name({test::read_file(dir_ / source)}, test::read_file(dir_ / joined));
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
    test::shell("rm -rf '" + dir_.path() + "'/*");
    make_files({30000, 45000, 20000, 60000, 35000, 50000, 10000, 40000});
    test::write_file(dir_ / "src/big1.dat", test::pseudo_random(230000, 1));
    test::write_file(dir_ / "src/big2.dat", test::pseudo_random(130000, 2));
    if (!c.chopped) test::shell("rm '" + dir_.path() + "'/src/big*");
    std::string out;
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && " + c.make, &out), 0) << out;
    test::write_file(dir_ / "DORVANEK.INI", "[SIZES]\r\nT=100352\r\n");
    test::RunResult s = split({"/T", "ARCHIVE7.ZIP"}, c.keys);
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    ASSERT_EQ(test::file_exists(dir_ / "ARCHIV00.Z01"), c.chopped) << s.out;
    test::shell("cd '" + dir_.path() + "' && mv ARCHIVE7.ZIP source.zip");
    for (int n = 1; test::file_exists(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP")); ++n)
      test::read_zip(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP"));

    test::RunResult r = melstor({"archive7"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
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
                       "Vytvarim soubor C:\\BIG.ZIP.\n" +
                       crc_summary(4));
  expect_same_members("source.zip", "BIG.ZIP");
  EXPECT_EQ(end_record(get("BIG.ZIP")).comment, "big");
  for (int n = 1; n <= 3; ++n) {
    std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img");
    test::fsck_image(img);
  }
}

// A deflated member larger than a diskette, whose second segment cannot be
// read: read again from a copy of that diskette, the member is checked from
// where the first segment left it and found whole.
TEST_F(JoinerRoundTrip, DeflatedMemberOfASegmentReadAgainIsWhole) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  test::shell("mkdir -p '" + dir_.path() + "/src'");
  std::string text = test::pseudo_random(2800000, 20);
  for (char &c : text) c = char('a' + (unsigned char)c % 16);
  test::write_file(dir_ / "src/big.txt", text);
  test::write_file(dir_ / "src/small.txt", text.substr(0, 30000));
  std::string out;
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "/src' && zip -q -9 ../BIG.ZIP big.txt small.txt", &out), 0) << out;
  test::RunResult s = split({"/TA:", "/R", "BIG.ZIP"}, "\r\r\r\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  test::shell("cd '" + dir_.path() + "' && mv BIG.ZIP source.zip");
  const std::string d1 = dir_ / "set/disk01.img", d2 = dir_ / "set/disk02.img";
  ASSERT_FALSE(test::file_exists(dir_ / "set/disk03.img")) << s.out;
  ASSERT_EQ(test::shell("cp '" + d2 + "' '" + d2 + ".copy'"), 0);
  // The second segment is the first file of its diskette, from sector 33
  // on: the bad sector lies in its second half, behind data already read.
  ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + d2 + "' ::BIG00.ZIP - | wc -c", &out), 0);
  const long sectors = std::atol(out.c_str()) / 512;
  ASSERT_GT(sectors, 300) << out;
  test::RunResult r = melstor({"/A", "BIG"}, "\r\x1b\r\r",
                              {{"DOS_DRIVE_A", d1 + ";" + d2 + ";" + d2 + ".copy"},
                               {"DOS_TEST_BAD_SECTORS", d2 + ":" + std::to_string(33 + sectors * 3 / 4)}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Usek: 2-nelze precist!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Usek: 2-OK\nPocet zpracovanych souboru: 2.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("Kontrola")), crc_summary(2));
  expect_same_members("source.zip", "BIG.ZIP");
}

TEST_F(JoinerRoundTrip, SeveralOverLongMembersOnDoubleDensityDiskettes) {
  test::write_file(dir_ / "SET.ZIP",
                   test::build_zip(test::members_of_sizes({500000, 90000, 420000, 60000, 380000}), {"", "set"}));
  test::RunResult s = split({"/XA:", "SET.ZIP"}, "\rr\r\r\r\r\r\r\r\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  test::shell("cd '" + dir_.path() + "' && mv SET.ZIP source.zip");
  int images = 0;
  while (test::file_exists(dir_ / ("set/disk0" + std::to_string(images + 1) + ".img"))) ++images;
  // One Enter per piece diskette, Esc, then one per further segment.
  std::string keys = "\r\x1b" + std::string(size_t(images - 1), '\r');
  test::RunResult r = melstor({"/A", "SET"}, keys, {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK\nPocet zpracovanych souboru: 2.\n"), std::string::npos) << r.out;
  expect_same_members("source.zip", "SET.ZIP");
  for (int n = 1; n <= images; ++n) {
    std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img");
    test::fsck_image(img);
  }
}

// A chopped file whose central directory would end exactly at a segment
// end would leave the end record alone in the last segment, which Info-ZIP
// does not read: the directory starts that segment instead, behind zeros.
// Members written by zipfile, stored, without extra fields (local records
// of 30 + name + data bytes, entries of 46 + name), on 360 KB diskettes in
// the hard-disk layout: a small piece fills 2048 bytes of the first one,
// segment 0 takes the 359,936 bytes left, every further segment 361,984.
TEST_F(JoinerRoundTrip, ChoppedDirectoryEndingExactlyAtASegmentEnd) {
  const uint32_t first = 359936, capacity = 361984;
  struct Case {
    const char *what;
    std::vector<uint32_t> long_sizes;  // members BIG1.DAT, BIG2.DAT, ... (names of 8)
    size_t segments;                   // with the one that holds the directory
  } cases[] = {
      // 4 + (38 + s) + 54 = the end of segment 1.
      {"one member", {first + capacity - 96}, 3},
      // 4 + 2 * 38 + s1 + s2 + 2 * 54 = the end of segment 2.
      {"two members", {541858, first + 2 * capacity - 188 - 541858}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    std::string script = "import zipfile, random\nrandom.seed(7)\nwith zipfile.ZipFile('SET.ZIP', 'w') as z:\n"
                         "  z.writestr(zipfile.ZipInfo('SMALL.DAT', (2020, 1, 2, 3, 4, 6)), random.randbytes(1000))\n";
    for (size_t i = 0; i < c.long_sizes.size(); ++i)
      script += "  z.writestr(zipfile.ZipInfo('BIG" + std::to_string(i + 1) + ".DAT', (2020, 1, 2, 3, 4, 6)), "
                "random.randbytes(" + std::to_string(c.long_sizes[i]) + "))\n";
    test::write_file(dir_ / "make.py", script);
    std::string out;
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && python3 make.py", &out), 0) << out;
    test::RunResult s = split({"/X", "/R", "SET.ZIP"}, "\r");
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    test::shell("cd '" + dir_.path() + "' && mv SET.ZIP source.zip");
    // The last segment holds the whole directory and the end record; the
    // one before ends with as many zeros.
    ASSERT_TRUE(test::file_exists(dir_ / segment_name("SET", c.segments - 1))) << s.out;
    ASSERT_FALSE(test::file_exists(dir_ / segment_name("SET", c.segments))) << s.out;
    const std::string last = get(segment_name("SET", c.segments - 1));
    const std::string before = get(segment_name("SET", c.segments - 2));
    const size_t directory = 54 * c.long_sizes.size();
    EXPECT_EQ(last.size(), directory + 22);
    EXPECT_EQ(last.substr(0, 4), std::string("PK\x01\x02", 4));
    EXPECT_EQ(before.size(), capacity);
    EXPECT_EQ(before.substr(before.size() - directory), std::string(directory, '\0'));
    // Read as a split archive by Info-ZIP and 7-Zip.
    std::vector<std::string> segments;
    for (size_t i = 0; i < c.segments; ++i) segments.push_back(get(segment_name("SET", i)));
    ASSERT_TRUE(test::join_split_archive(segments, dir_ / "span", dir_ / "J.ZIP"));
    EXPECT_EQ(test::read_zip(dir_ / "SET01.ZIP") + test::read_zip(dir_ / "J.ZIP"),
              test::python_zip_list(dir_ / "source.zip"));
    test::RunResult r = melstor({"SET"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_same_members("source.zip", "SET.ZIP");
  }
}

// Round trips started in a working directory of the user's own: a path with
// blanks, one 200 characters deep, UTF-8 names whose stem cut falls inside a
// character. The pieces on the hard disk, joined there, joined by hand into
// another directory with a blank, then the same on diskette images; each
// result holds every member and nothing is left behind.
TEST_F(JoinerRoundTrip, WorkingDirectoriesAsUsersHaveThem) {
  struct Case {
    const char *what;
    std::string dir;      // under the scratch directory, made by the test
    std::string archive;  // host name of the archive
    std::string stem;     // host name stem of the pieces
    std::string disk_stem;  // their stem on a diskette (a short name, no code page)
    std::string joined;   // host name of the joined archive (an 8.3 name)
  };
  // 200 characters as the programs see it: the scratch directory is C:\,
  // so "C:\\" and 197 more, whatever TMPDIR is.
  std::string deep = "retro-computing";
  while (deep.size() < 197) deep += "/floppy-sets";
  deep.resize(197);
  if (deep.back() == '/') deep.back() = 'x';
  const Case cases[] = {
      {"blanks", "My Floppies/Retro Stuff", "BIG.ZIP", "BIG", "BIG", "BIG.ZIP"},
      {"200 characters deep", deep, "BIG.ZIP", "BIG", "BIG", "BIG.ZIP"},
      // The stem's six bytes end inside the "É"; the joiner takes eight
      // characters of the name, whatever their bytes.
      {"UTF-8", "Příliš žluťoučký kůň", "ČESKÉDISKY.ZIP", "ČESK", "_ESK", "ČESKÉDIS.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    const std::string here = dir_ / c.dir;
    std::string made;
    ASSERT_EQ(test::shell("mkdir -p '" + here + "/j d' && cd '" + here + "' && python3 -c \"import zipfile,random\n"
                          "r=random.Random(5)\n"
                          "with zipfile.ZipFile('source.zip','w') as z:\n"
                          "  z.comment=b'set'\n"
                          "  [z.writestr('kůň%d.dat'%i, r.randbytes(n))"
                          " for i,n in enumerate((600000,2000000,500000,400000))]\"",
                          &made),
              0)
        << made;
    auto run_here = [&](const char *program, const std::vector<std::string> &args, const std::string &keys,
                        const std::map<std::string, std::string> &env = {}) {
      test::RunOptions o;
      o.args = args;
      o.keys = keys;
      o.cwd = here;
      o.env = {{"DOS_DRIVE_C", dir_.path()}};
      for (auto &kv : env) o.env[kv.first] = kv.second;
      return test::run(program, o);
    };
    auto piece = [&](int n) { return c.stem + "0" + std::to_string(n) + ".ZIP"; };
    auto listing = [&] {
      std::string out;
      test::shell("cd '" + here + "' && ls -A | LC_ALL=C sort | tr '\\n' ' '", &out);
      return out;
    };
    auto names = [](std::vector<std::string> list) {
      std::sort(list.begin(), list.end());
      std::string out;
      for (const std::string &n : list) out += n + " ";
      return out;
    };
    const std::string source = c.dir + "/source.zip";
    ASSERT_EQ(entries(get(source)).size(), 4u);

    // Hard disk: pieces 1 and 2, the chopped file in two segments.
    test::shell("cd '" + here + "' && cp source.zip '" + c.archive + "'");
    test::RunResult s = run_here(test::dorvanek_bin(), {"/T", "/R", c.archive}, "\r");
    if (c.dir == deep) {
      // The working directory as the splitter names it.
      std::string seen = "C:\\" + deep;
      std::replace(seen.begin(), seen.end(), '/', '\\');
      for (char &ch : seen) ch = char(std::toupper((unsigned char)ch));
      ASSERT_EQ(seen.size(), 200u);
      EXPECT_NE(s.out.find("Prohledavam " + seen + "\\BIG.ZIP...OK\n"), std::string::npos) << s.out;
    }
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    EXPECT_EQ(listing(), names({c.stem + "00.Z01", c.stem + "00.ZIP", piece(1), piece(2), c.archive, "j d",
                                "source.zip"}))
        << s.out;
    for (int n = 1; n <= 2; ++n) test::read_zip(here + "/" + piece(n));
    std::remove((here + "/" + c.archive).c_str());
    test::RunResult r = run_here(test::melstor_bin(), {c.archive}, "");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_same_members(source, c.dir + "/" + c.joined);
    r = run_here(test::melstor_bin(), {"/M", "j d\\OUT.ZIP", piece(1), piece(2)}, "");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_valid(c.dir + "/j d/OUT.ZIP");
    expect_same_records({get(c.dir + "/" + piece(1)), get(c.dir + "/" + piece(2))}, get(c.dir + "/j d/OUT.ZIP"));
    std::string in_jd;
    test::shell("ls -A '" + here + "/j d'", &in_jd);
    EXPECT_EQ(in_jd, "OUT.ZIP\n");

    // Diskettes.
    test::shell("cd '" + here + "' && rm -rf ./*0* '" + c.joined + "' 'j d'/* && cp source.zip '" + c.archive +
                "' && mkdir set");
    const std::map<std::string, std::string> drive_a = {{"DOS_DRIVE_A", here + "/set/disk##.img"}};
    s = run_here(test::dorvanek_bin(), {"/TA:", "/R", c.archive}, "\r\r\r\r", drive_a);
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("A:\\" + c.disk_stem + "02.ZIP: "), std::string::npos) << s.out;
    r = run_here(test::melstor_bin(), {"/A", "j d\\" + c.archive}, "\r\r\x1b\r", drive_a);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_same_members(source, c.dir + "/j d/" + c.joined);
    EXPECT_EQ(end_record(get(c.dir + "/j d/" + c.joined)).comment, "set");
    for (int n = 1; n <= 3; ++n) {
      std::string img = here + "/set/disk0" + std::to_string(n) + ".img";
      test::fsck_image(img);
    }
    EXPECT_EQ(listing(), names({c.archive, "j d", "set", "source.zip"}));
    test::shell("ls -A '" + here + "/j d'", &in_jd);
    EXPECT_EQ(in_jd, c.joined + "\n");
  }
}

// Archives whose names a diskette's short names cannot hold (a blank,
// separators, Czech letters) go there under the short names of the piece
// set, by the code page of the run: every image passes fsck.fat, mdir shows
// the names as they are meant, and the set joins back from the images under
// the name given, as the archive copied whole reads back.
TEST_F(JoinerRoundTrip, NamesADisketteCannotHoldTakeShortNamesThere) {
  struct Case {
    std::string archive;   // host name, as given to both programs
    const char *codepage;  // DOS_CODEPAGE; nullptr: none
    std::string stem;      // the pieces' stem on the diskettes, as mdir shows it
    std::string joined;    // host name of the joined archive
  } cases[] = {
      {"Big File.zip", nullptr, "BIG_FI", "BIG FILE.ZIP"},
      {"a;b,c=d.zip", nullptr, "A_B_C_", "A;B,C=D.ZIP"},
      {"šťáva.zip", "852", "ŠŤÁ", "ŠŤÁVA.ZIP"},
      {"šťáva.zip", "437", "__A", "ŠŤÁVA.ZIP"},  // 437 holds only á, upper-cased to A
      {"šťáva.zip", nullptr, "___", "ŠŤÁVA.ZIP"},
      // Ten characters in thirteen bytes: the joiner takes the whole name.
      {"příliš.zip", "852", "PŘÍL", "PŘÍLIŠ.ZIP"},
      // A base name longer than eight characters: cut, its extension kept.
      {"Big Files 2.zip", nullptr, "BIG_FI", "BIG FILE.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive + " " + (c.codepage ? c.codepage : "no code page"));
    test::shell("rm -rf '" + dir_.path() + "'/*");
    put(c.archive, test::build_zip(test::members_of_sizes({200000, 150000, 100000, 500000}), {"", "names"}));
    put("source.zip", get(c.archive));
    std::map<std::string, std::string> env = {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}};
    if (c.codepage) env["DOS_CODEPAGE"] = c.codepage;
    // Two pieces, the chopped file in two segments: three 360 KB diskettes.
    test::RunResult s = split({"/XA:", "/R", c.archive}, std::string(8, '\r'), env);
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    test::write_file(dir_ / "mtoolsrc", std::string("default_codepage=") + (c.codepage ? c.codepage : "850") + "\n");
    const std::vector<std::vector<std::string>> want = {
        {c.stem + "01.ZIP"}, {c.stem + "00.ZIP", c.stem + "02.ZIP"}, {c.stem + "00.ZIP"}};
    std::string list;
    for (size_t n = 1; n <= want.size(); ++n) {
      const std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img");
      test::fsck_image(img);
      std::vector<std::string> names;
      std::istringstream lines(test::mtools("LC_ALL=C.UTF-8 MTOOLSRC=" + test::quote(dir_ / "mtoolsrc") +
                                            " mdir -b -i " + test::quote(img) + " ::"));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, want[n - 1]) << img;
      list += (list.empty() ? "" : ";") + img;
    }
    env["DOS_DRIVE_A"] = list;
    test::shell("mkdir '" + (dir_ / "out") + "'");
    test::RunResult r = melstor({"/A", "out\\" + c.archive}, "\r\r\x1b\r", env);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Upper-cased whole on the hard disk, as the joiner names it.
    EXPECT_NE(r.out.find("Vytvarim soubor C:\\OUT\\" + c.joined + ".\n"), std::string::npos) << r.out;
    expect_same_members("source.zip", "out/" + c.joined);
  }
  // An archive that needs no dividing is copied whole under its short name.
  test::shell("rm -rf '" + dir_.path() + "'/*");
  put("Small One.zip", test::build_zip(test::members_of_sizes({1000, 2000})));
  test::RunResult s = split({"/XA:", "Small One.zip"}, "\r\r", {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  const std::string img = dir_ / "set/disk01.img";
  test::fsck_image(img);
  EXPECT_EQ(test::mdir_names(img), std::vector<std::string>{"SMALL_ON.ZIP"});
  test::mcopy_out(img, "SMALL_ON.ZIP", dir_ / "copied.zip");
  EXPECT_EQ(get("copied.zip"), get("Small One.zip"));
}

}  // namespace
}  // namespace joiner_test
