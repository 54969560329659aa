// Archives whose readers need their first members first (a JAR's
// META-INF/MANIFEST.MF, an EPUB's mimetype), made at test time by Python's
// zipfile or the jar tool so that dorvanek puts those members on a late
// piece or into the chopped file; joined by melstor from the hard disk,
// from diskettes and in manual mode. In every joined archive mimetype is
// the first member and the manifest among the first two, in the order of
// the directory and of the local records alike (a stream reader meets them
// first), every other member keeps the order of the pieces, and no member's
// records change but for their offsets. Java's JarInputStream finds the
// manifest.
#include <algorithm>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Writes ARCHIVE.ZIP by Python's zipfile: `kind` jar (a small deflated
// manifest, three members that fill a 360 KB diskette each), epub (the
// stored mimetype first, then the same), or chopped (a stored manifest
// larger than a diskette).
const char *const MAKE_ARCHIVE = R"(
import random, sys, zipfile
kind = sys.argv[1]
rng = random.Random(7)
def noise(n):
    return bytes(rng.getrandbits(8) for _ in range(n))
with zipfile.ZipFile("ARCHIVE.ZIP", "w") as z:
    if kind == "epub":
        z.writestr("mimetype", b"application/epub+zip")
    z.writestr(zipfile.ZipInfo("META-INF/"), b"")
    if kind == "epub":
        z.writestr("META-INF/container.xml", b"<container/>" * 10, zipfile.ZIP_DEFLATED)
    elif kind == "jar":
        z.writestr("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n",
                   zipfile.ZIP_DEFLATED)
    else:
        lines = [b"Manifest-Version: 1.0", b"Main-Class: demo.Main", b""]
        for i in range(5000):
            lines += [b"Name: demo/C%04d.class" % i, b"SHA-256-Digest: " + noise(30).hex().encode(), b""]
        z.writestr("META-INF/MANIFEST.MF", b"\r\n".join(lines) + b"\r\n")
    for i in range(3):
        z.writestr("data/big%d.bin" % i, noise(361800 if kind != "chopped" else 200000))
    z.writestr("demo/Main.class", b"\xca\xfe\xba\xbe" + noise(300), zipfile.ZIP_DEFLATED)
)";

// JarInputStream over a file: the manifest's Main-Class, or "no manifest".
const char *const JAR_CHECK = R"(
import java.io.FileInputStream;
import java.util.jar.JarInputStream;
import java.util.jar.Manifest;
public class JarCheck {
  public static void main(String[] args) throws Exception {
    try (JarInputStream in = new JarInputStream(new FileInputStream(args[0]))) {
      Manifest m = in.getManifest();
      System.out.println(m == null ? "no manifest" : m.getMainAttributes().getValue("Main-Class"));
    }
  }
}
)";

bool front(const std::string &name) {
  return name == "mimetype" || name == "META-INF/" || name == "META-INF/MANIFEST.MF";
}

class FrontRoundTrip : public JoinerTest {
 protected:
  void SetUp() override { test::shell("mkdir -p '" + dir_.path() + "/set'"); }
  // ARCHIVE.ZIP of `kind`, kept as source.zip.
  void make(const std::string &kind) {
    test::shell("cd '" + dir_.path() + "' && rm -rf set/* ARCHIV* MELS* source.zip OUT.ZIP copy-*");
    if (kind == "jar tool") {
      test::shell("mkdir -p '" + dir_.path() + "/src/data' '" + dir_.path() + "/src/demo'");
      for (int i = 0; i < 3; ++i)
        test::write_file(dir_ / ("src/data/big" + std::to_string(i) + ".bin"), test::pseudo_random(360000, uint32_t(i + 1)));
      test::write_file(dir_ / "src/demo/Main.class", "\xca\xfe\xba\xbe" + test::pseudo_random(300, 9));
      test::write_file(dir_ / "manifest.txt", pad_manifest());
      ASSERT_TRUE(test::run_tool("cd " + test::quote(dir_.path()) + " && jar cfm ARCHIVE.ZIP manifest.txt -C src ."));
    } else {
      test::write_file(dir_ / "make.py", MAKE_ARCHIVE);
      ASSERT_TRUE(test::run_tool("cd " + test::quote(dir_.path()) + " && python3 make.py " + kind));
    }
    test::shell("cd '" + dir_.path() + "' && cp ARCHIVE.ZIP source.zip");
  }
  // A manifest of 200 attributes of 60 hexadecimal digits: about 7 KB once
  // deflated, more than the room a piece has left beside a big member.
  static std::string pad_manifest() {
    std::string m = "Main-Class: demo.Main\n";
    const std::string random = test::pseudo_random(6000, 5);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 200; ++i) {
      m += "X-Pad-" + std::to_string(1000 + i) + ": ";
      for (int k = 0; k < 30; ++k) {
        const unsigned char b = (unsigned char)random[size_t(i * 30 + k)];
        m += hex[b >> 4];
        m += hex[b & 15];
      }
      m += "\n";
    }
    return m;
  }
  // ARCHIVE.ZIP split onto the hard disk (360 KB pieces) or onto diskette
  // images; the pieces in their order, and how many images.
  std::vector<std::string> split(bool diskettes, bool chopped, int &images) {
    std::vector<std::string> args = {diskettes ? "/XA:" : "/X"};
    if (chopped) args.push_back("/R");
    args.push_back("ARCHIVE.ZIP");
    test::RunResult s = run_on_c(test::dorvanek_bin(), args, std::string(20, '\r'),
                                 {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
    std::remove((dir_ / "ARCHIVE.ZIP").c_str());
    std::vector<std::string> pieces;
    images = 0;
    for (int n = 1; n <= 9; ++n) {
      const std::string name = "ARCHIV0" + std::to_string(n) + ".ZIP";
      const std::string img = dir_ / ("set/disk0" + std::to_string(n) + ".img");
      if (diskettes && test::file_exists(img)) {
        ++images;
        test::fsck_image(img);
        const std::vector<std::string> names = test::mdir_names(img);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        test::mcopy_out(img, name, dir_ / ("copy-" + name));
        pieces.push_back(get("copy-" + name));
      } else if (!diskettes && test::file_exists(dir_ / name)) {
        pieces.push_back(get(name));
      }
    }
    return pieces;
  }
  // The archive `name` holds the source's members once each, records
  // unchanged; the front members first, in the order of the directory and
  // of the local records, and every other member as `pieces` (in the order
  // joined) and then the chopped file bring them.
  void expect_front_first(const std::string &name, const std::vector<std::string> &pieces) {
    SCOPED_TRACE(name);
    const std::string out = get(name);
    expect_valid(name);
    expect_same_records_by_name({get("source.zip")}, out);
    expect_local_order_is_central(out);
    const std::vector<std::string> names = central_names(out);
    std::vector<std::string> want;
    for (const std::string &p : pieces)
      for (const std::string &n : central_names(p)) want.push_back(n);
    for (const std::string &n : names)
      if (std::find(want.begin(), want.end(), n) == want.end()) want.push_back(n);   // the chopped file's
    std::stable_partition(want.begin(), want.end(), front);
    std::stable_partition(want.begin(), want.end(), [](const std::string &n) { return n == "mimetype"; });
    EXPECT_EQ(names, want);
    // A reader of the stream meets them in that order too.
    std::string listed;
    for (const std::string &n : names) listed += n + "\n";
    EXPECT_EQ(test::tool("bsdtar -tf - < " + test::quote(dir_ / name)), listed);
  }
  // The pieces do not bring the front members first: what the join has to do.
  void expect_front_late(const std::vector<std::string> &pieces) {
    ASSERT_FALSE(pieces.empty());
    const std::vector<std::string> first = central_names(pieces[0]);
    const size_t at_front = size_t(std::count_if(first.begin(), first.end(), front));
    ASSERT_TRUE(at_front < 2 || !front(first[0]) || !front(first[1])) << "the front members are on piece 01 already";
  }
  // The keys of a join from `images` diskettes, `pieces` of them with a
  // piece: Enter for each of those, Esc, then Enter for each further
  // segment of the chopped file.
  static std::string keys(size_t pieces, int images) {
    return std::string(pieces, '\r') + "\x1b" + std::string(size_t(images) - pieces, '\r') + "\x1b";
  }
  // Java's JarInputStream on `name`: its manifest's Main-Class.
  std::string jar_main_class(const std::string &name) {
    std::string out = test::tool("java -cp " + test::quote(dir_ / "java") + " JarCheck " + test::quote(dir_ / name));
    return out.substr(0, out.find('\n'));
  }
};

// Each kind of archive joined from the hard disk, in manual mode from its
// pieces, and from diskettes.
TEST_F(FrontRoundTrip, FirstMembersFirstFromEveryKindOfJoin) {
  struct Case {
    const char *kind;
    bool chopped;
  } cases[] = {{"jar", false}, {"epub", false}, {"chopped", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    make(c.kind);
    int images = 0;
    std::vector<std::string> pieces = split(false, c.chopped, images);
    if (!c.chopped) expect_front_late(pieces);
    EXPECT_EQ(c.chopped, test::file_exists(dir_ / "ARCHIV00.ZIP"));
    // The member data checked by the workers, on one thread, and not at
    // all: each way of copying it puts the records into their slots.
    const std::map<std::string, std::string> checks[] = {{}, {{"MELSTOR_THREADS", "1"}}, {{"MELSTOR_CRC", "0"}}};
    test::RunResult r;
    for (const auto &check : checks) {
      SCOPED_TRACE(check.empty() ? "check on" : check.begin()->first + "=" + check.begin()->second);
      std::remove((dir_ / "ARCHIVE.ZIP").c_str());
      r = melstor({"ARCHIVE"}, "", check);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      expect_front_first("ARCHIVE.ZIP", pieces);
    }
    for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(get("ARCHIV0" + std::to_string(i + 1) + ".ZIP"), pieces[i]);

    if (!c.chopped) {
      std::vector<std::string> args = {"/M", "OUT.ZIP"};
      for (size_t i = 0; i < pieces.size(); ++i) args.push_back("ARCHIV0" + std::to_string(i + 1) + ".ZIP");
      r = melstor(args);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      expect_front_first("OUT.ZIP", pieces);
    }

    test::shell("cd '" + dir_.path() + "' && rm -f ARCHIV* && cp source.zip ARCHIVE.ZIP");
    pieces = split(true, c.chopped, images);
    if (!c.chopped) expect_front_late(pieces);
    r = melstor({"/A", "ARCHIVE"}, keys(pieces.size(), images), {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_front_first("ARCHIVE.ZIP", pieces);
    EXPECT_TRUE(work_files().empty());
  }
}

// Java reads the manifest of the joined JAR as a stream, as it does that of
// the source: a JAR by zipfile, one by the jar tool (whose manifest carries
// a data descriptor) and one whose manifest travels in the chopped file.
TEST_F(FrontRoundTrip, JavaReadsTheManifestOfTheJoinedJar) {
  for (const char *p : {"java", "javac", "jar"})
    if (!test::have_program(p)) GTEST_SKIP() << p << " is not installed (no JDK)";
  test::shell("mkdir -p '" + dir_.path() + "/java'");
  test::write_file(dir_ / "java/JarCheck.java", JAR_CHECK);
  ASSERT_TRUE(test::run_tool("javac -d " + test::quote(dir_ / "java") + " " + test::quote(dir_ / "java/JarCheck.java")));
  struct Case {
    const char *kind;
    bool chopped;
  } cases[] = {{"jar", false}, {"jar tool", false}, {"chopped", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    make(c.kind);
    EXPECT_EQ(jar_main_class("source.zip"), "demo.Main");
    for (bool diskettes : {false, true}) {
      SCOPED_TRACE(diskettes ? "diskettes" : "hard disk");
      test::shell("cd '" + dir_.path() + "' && rm -rf ARCHIV* set/* copy-* && cp source.zip ARCHIVE.ZIP");
      int images = 0;
      const std::vector<std::string> pieces = split(diskettes, c.chopped, images);
      if (!c.chopped) expect_front_late(pieces);
      test::RunResult r = diskettes ? melstor({"/A", "ARCHIVE"}, keys(pieces.size(), images),
                                              {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}})
                                    : melstor({"ARCHIVE"});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      expect_front_first("ARCHIVE.ZIP", pieces);
      EXPECT_EQ(jar_main_class("ARCHIVE.ZIP"), "demo.Main");
    }
  }
}

// A write refused while the joined archive is written once more with its
// first members first (manual mode: the EPUB's mimetype comes from its last
// piece), by a full disk and by an I/O error, at each write in turn: the run
// ends with status 8 and names the work file and the system's reason, and
// leaves no work file nor a copy of one; the sources stay as they were.
TEST_F(FrontRoundTrip, AWriteRefusedWhileTheArchiveIsLaidOut) {
  const std::string strace = test::strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  make("epub");
  int images = 0;
  const std::vector<std::string> pieces = split(false, false, images);
  std::vector<std::string> args = {"-qq", "-o", "/dev/null", "-e", "", test::melstor_bin(), "/M", "OUT.ZIP"};
  for (size_t i = 0; i < pieces.size(); ++i) args.push_back("ARCHIV0" + std::to_string(i + 1) + ".ZIP");
  // The writes of the join up to the end of its last piece, which need not
  // be refused here.
  test::RunResult whole = melstor(std::vector<std::string>(args.begin() + 6, args.end()));
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  for (const char *error : {"ENOSPC", "EIO"}) {
    int failed = 0, laid_out = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(error) + " at write " + std::to_string(n));
      ASSERT_LT(n, 200) << "no run got to its end";
      std::remove((dir_ / "OUT.ZIP").c_str());
      args[4] = "inject=pwrite64,copy_file_range:error=" + std::string(error) + ":when=" + std::to_string(n);
      test::RunResult r = run_on_c(strace.c_str(), args, "", {{"ASAN_OPTIONS", "detect_leaks=0"}});
      if (r.exit_code == 0) {
        EXPECT_EQ(r.out, whole.out);
        expect_front_first("OUT.ZIP", pieces);
        break;
      }
      ++failed;
      // Only the failures after the last piece are the layout's own.
      if (r.out.find("Vytvarim soubor") != std::string::npos) ++laid_out;
      EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
      EXPECT_EQ(test::count(r.out, " nelze zapsat: "), 1) << r.out;
      EXPECT_EQ(test::count(r.out, "Soubor C:\\MELS"), 1) << r.out;
      EXPECT_TRUE(work_files().empty()) << r.out;
      EXPECT_FALSE(test::file_exists(dir_ / "OUT.ZIP"));
      for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(get("ARCHIV0" + std::to_string(i + 1) + ".ZIP"), pieces[i]);
    }
    EXPECT_GE(laid_out, 2) << error;
    EXPECT_GT(failed, laid_out) << error;
  }
}

}  // namespace
}  // namespace joiner_test
