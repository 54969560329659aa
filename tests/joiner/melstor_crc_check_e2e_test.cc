// The CRC check of joined members: archives made by Info-ZIP zip and split
// by dorvanek, damaged on the hard disk as a user might (a byte flipped in a
// piece, two segments of a chopped file swapped), joined by melstor. A
// damaged member is named, exit bit 1 is set, the output holds every member
// byte for byte as the pieces had it, and the others stay intact. Each test
// runs with the members checked on the main thread (MELSTOR_THREADS=1) and
// on eight workers.
#include <map>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

const char *const FAILED = " je poskozen (nesouhlasi CRC)!\n";

class JoinerCrcCheck : public JoinerTest, public testing::WithParamInterface<const char *> {
 protected:
  // melstor with the test's count of check threads.
  test::RunResult melstor(const std::vector<std::string> &args, const std::string &keys = "",
                          std::map<std::string, std::string> env = {}) {
    env.emplace("MELSTOR_THREADS", GetParam());
    return JoinerTest::melstor(args, keys, env);
  }
  void make(const std::string &command) {
    std::string out;
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && " + command, &out), 0) << out;
  }
  // Text of `size` bytes over a small alphabet: deflate shrinks it, but not
  // to nothing.
  static std::string text(uint32_t size, uint32_t seed) {
    std::string data = test::pseudo_random(size, seed);
    for (char &c : data) c = char('a' + (unsigned char)c % 16);
    return data;
  }
  // Flips one byte in the middle of member `name`'s data in archive `file`.
  void flip_member_byte(const std::string &file, const std::string &name) {
    std::string zip = get(file);
    for (const Entry &e : entries(zip)) {
      if (e.name != name) continue;
      size_t data = e.offset + 30 + le16(e.local, 26) + le16(e.local, 28);
      zip[data + le32(e.local, 18) / 2] ^= 0x10;
      put(file, zip);
      return;
    }
    ADD_FAILURE() << name << " not in " << file;
  }
  // Members of `file` that Python's zipfile cannot read back whole, blank
  // separated; "" when every member is intact.
  std::string unreadable_members(const std::string &file) {
    return test::tool("python3 -c \"import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "bad = []\n"
                      "for i in z.infolist():\n"
                      "  try: z.read(i)\n"
                      "  except Exception: bad.append(i.filename)\n"
                      "print(' '.join(bad), end='')\" " + test::quote(dir_ / file));
  }
  // The members of `file` but `damaged` pass every reader.
  void expect_others_intact(const std::string &file, const std::vector<std::string> &all,
                            const std::string &damaged) {
    std::vector<std::string> others;
    for (const std::string &n : all)
      if (n != damaged) others.push_back(n);
    EXPECT_EQ(test::count(test::read_zip_members(dir_ / file, others), "\n"), int(others.size()));
  }
};

TEST_P(JoinerCrcCheck, DamagedMembersOfPiecesNamedTheOthersIntact) {
  struct Case {
    const char *what;
    const char *damaged;                  // member whose byte is flipped, or ""
    std::map<std::string, std::string> env;
    int exit_code;
    std::string report;                   // failure lines and summary
  } cases[] = {
      {"clean set", "", {}, 0, crc_summary(3)},
      {"stored member", "s.dat", {}, 1, "Clen s.dat" + std::string(FAILED) + crc_summary(3, 1)},
      {"deflated member", "t.txt", {}, 1, "Clen t.txt" + std::string(FAILED) + crc_summary(3, 1)},
      {"check turned off", "t.txt", {{"MELSTOR_CRC", "off"}}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::shell("rm -rf '" + dir_.path() + "'/*");
    put("s.dat", test::pseudo_random(20000, 3));
    // Over 1 MiB deflated: the piece is checked by the workers when there
    // are any.
    put("t.txt", text(2400000, 4));
    put("u.txt", text(5000, 5));
    make("zip -q -0 ABC01.ZIP s.dat && zip -q -9 ABC01.ZIP t.txt && zip -q ABC02.ZIP u.txt");
    if (*c.damaged) flip_member_byte("ABC01.ZIP", c.damaged);
    const std::string p1 = get("ABC01.ZIP"), p2 = get("ABC02.ZIP");
    test::RunResult r = melstor({"ABC"}, "", c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Failures follow the piece's line; the summary ends the run.
    const std::string failures = c.report.substr(0, c.report.rfind("Kontrola"));
    EXPECT_NE(r.out.find("Soubor: C:\\ABC01.ZIP..+..OK\n" + failures + "Soubor: C:\\ABC02.ZIP..+..OK\n"),
              std::string::npos)
        << r.out;
    const std::string last = "Vytvarim soubor C:\\ABC.ZIP.\n";
    EXPECT_EQ(r.out.substr(r.out.find(last) + last.size()), c.report.substr(failures.size()));
    expect_same_records({p1, p2}, get("ABC.ZIP"));
    EXPECT_EQ(unreadable_members("ABC.ZIP"), c.damaged);
    if (!*c.damaged)
      expect_valid("ABC.ZIP");
    else
      expect_others_intact("ABC.ZIP", {"s.dat", "t.txt", "u.txt"}, c.damaged);
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_P(JoinerCrcCheck, EncryptedAndBzip2MembersCountedAsNotChecked) {
  put("e.txt", text(3000, 6));
  put("b.txt", text(3000, 7));
  put("n.txt", text(3000, 8));
  // 7-Zip encrypts with ZipCrypto without a data descriptor.
  make("7z a -tzip -psecret -mem=ZipCrypto ABC01.ZIP e.txt >/dev/null && zip -q -Z bzip2 ABC01.ZIP b.txt && "
       "zip -q ABC02.ZIP n.txt");
  test::RunResult r = melstor({"ABC"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find(FAILED), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("Kontrola")), crc_summary(1, 0, 2));
  expect_same_records({get("ABC01.ZIP"), get("ABC02.ZIP")}, get("ABC.ZIP"));
  make("7z t -psecret ABC.ZIP >/dev/null");
}

// The chopped file's middle segments swapped: the member they carry is
// named; the pieces' members and the chopped file's other member are whole.
TEST_P(JoinerCrcCheck, ChoppedFileWithSwappedMiddleSegments) {
  test::shell("mkdir -p '" + dir_.path() + "/src'");
  for (int i = 0; i < 4; ++i) put("src/f" + std::to_string(i) + ".txt", text(40000, uint32_t(10 + i)));
  put("src/big.txt", text(900000, 20));
  put("src/big2.dat", test::pseudo_random(120000, 21));
  make("cd src && zip -q -9 ../ARCHIVE7.ZIP f0.txt f1.txt f2.txt f3.txt big.txt big2.dat");
  put("DORVANEK.INI", "[SIZES]\r\nT=100352\r\n");
  test::RunResult s = run_on_c(test::dorvanek_bin(), {"/T", "ARCHIVE7.ZIP"}, "\rr", {});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  ASSERT_TRUE(test::file_exists(dir_ / "ARCHIV00.Z03")) << s.out;
  make("mv ARCHIVE7.ZIP source.zip");

  test::RunResult clean = melstor({"archive7"});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out.substr(clean.out.rfind("Kontrola")), crc_summary(6));
  expect_valid("ARCHIVE7.ZIP");
  make("rm ARCHIVE7.ZIP && mv ARCHIV00.Z01 swap && mv ARCHIV00.Z02 ARCHIV00.Z01 && mv swap ARCHIV00.Z02");

  test::RunResult r = melstor({"archive7"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(test::count(r.out, FAILED), 1) << r.out;
  EXPECT_NE(r.out.find("OK\nClen big.txt" + std::string(FAILED) + "Pocet zpracovanych souboru:"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("Kontrola")), crc_summary(6, 1));
  EXPECT_EQ(unreadable_members("ARCHIVE7.ZIP"), "big.txt");
  expect_others_intact("ARCHIVE7.ZIP", {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "big.txt", "big2.dat"}, "big.txt");
  EXPECT_TRUE(work_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, JoinerCrcCheck, testing::Values("1", "8"));

}  // namespace
}  // namespace joiner_test
