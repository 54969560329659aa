// Archives from streaming writers, whose members carry their sizes in a data
// descriptor behind the data (general purpose bit 3), made at test time by
// Python's zipfile on an output it cannot seek, Info-ZIP zip writing to a
// pipe, jar, and the test ZIP writer; split by dorvanek onto 360 KB pieces on
// the hard disk and on diskette images, joined back by melstor from both and
// in manual mode. Every archive written passes unzip, 7-Zip, Python's zipfile
// and bsdtar reading from a pipe.
#include <unistd.h>

#include <map>

#include "tests/joiner/joiner_support.h"
#include "tests/support/loop_device.h"

namespace joiner_test {
namespace {

// Whether a streaming reader can tell where each member's data ends: not
// for a stored member with bit 3 whose local header leaves the sizes to a
// descriptor without its signature.
bool members_stream(const std::string &zip) {
  for (const Entry &e : entries(zip)) {
    const uint32_t flags = le16(e.central, 8), method = le16(e.central, 10);
    if (!(flags & 0x0008) || method != 0 || le32(e.local, 18) != 0) continue;
    const size_t head = 30 + le16(e.local, 26) + le16(e.local, 28);
    if (e.local.size() == head + le32(e.central, 20) + 12) return false;
  }
  return true;
}

// Whether an archive can be read as a stream: its first bytes are a local
// header (no stub in front), and its members stream.
bool streams(const std::string &zip) { return zip.compare(0, 4, "PK\x03\x04") == 0 && members_stream(zip); }

class StreamedRoundTrip : public JoinerTest {
 protected:
  void SetUp() override {
    JoinerTest::SetUp();
    if (!test::have_program("bsdtar")) GTEST_SKIP() << "bsdtar (Debian's libarchive-tools) is not installed";
    test::shell("mkdir -p '" + dir_.path() + "/src'");
    test::write_file(dir_ / "src/a.dat", test::pseudo_random(200000, 1));
    test::write_file(dir_ / "src/b.dat", test::pseudo_random(150000, 2));
    test::write_file(dir_ / "src/c.dat", test::pseudo_random(60000, 3));
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    test::write_file(dir_ / "src/d.txt", text);
    test::write_file(dir_ / "stub.exe", "MZ" + std::string(5000, 's'));
  }
  // Runs `command` in the scratch directory; it writes ARCHIVE7.ZIP.
  void make(const std::string &command) {
    std::string out;
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && " + command, &out), 0) << out;
  }
  std::string streamed_zip(const std::string &out, const std::string &stub, const std::string &comment,
                           const std::string &files) {
    return test::zipfile_writer(out + " '" + stub + "' '" + comment + "' " + files);
  }
  // Every reader takes the archive, and bsdtar reading it from a pipe too
  // when it can be read as a stream.
  void expect_readable(const std::string &name) {
    expect_valid(name);
    if (streams(get(name))) test::bsdtar_stream_test(dir_ / name);
  }
  // Python's zipfile list ("name crc size" lines, with `flags` bit 3 of the
  // flags too), sorted.
  std::string members(const std::string &name, bool flags = false) {
    const std::string flag = flags ? ", i.flag_bits & 8" : "";
    return test::tool("python3 -c 'import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "assert z.testzip() is None\n"
                      "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                      "  print(i.filename, \"%08x\" % i.CRC, i.file_size" +
                      flag + ")' " + test::quote(dir_ / name));
  }
  // The joined archive holds each member of `source` (an archive whose
  // offsets are file positions) once, its central entry and local record
  // byte for byte; a member with bit 3 that travelled in the chopped file
  // comes back as a plain record: bit 3 cleared in both headers, CRC-32 and
  // sizes in the local header, no descriptor, nothing else changed.
  void expect_same_records(const std::string &source, const std::string &joined) {
    std::map<std::string, Entry> want;
    for (const Entry &e : entries(source)) want[e.name] = e;
    std::vector<Entry> got = entries(joined);
    EXPECT_EQ(got.size(), want.size());
    for (const Entry &e : got) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(want.count(e.name), 1u);
      Entry w = want[e.name];
      const uint32_t flags = le16(w.central, 8);
      if ((flags & 0x0008) && !(le16(e.central, 8) & 0x0008)) {
        set16(w.central, 8, flags & ~0x0008u);
        set16(w.local, 6, flags & ~0x0008u);
        w.local.replace(14, 12, w.central, 16, 12);
        w.local.resize(e.local.size());
        EXPECT_EQ(e.local.size(), 30 + le16(w.local, 26) + le16(w.local, 28) + le32(w.central, 20));
      }
      EXPECT_EQ(e.central, w.central);
      EXPECT_EQ(e.local, w.local);
      want.erase(e.name);
    }
  }
  // ARCHIVE7.ZIP split and joined every way; `plain` is the archive with
  // offsets that are file positions (the source itself, or the source
  // without a stub its offsets do not count). `segments` is the least
  // number of chopped-file segments expected.
  void round_trip(const std::string &plain, size_t segments = 0) {
    const std::string source = get("ARCHIVE7.ZIP");
    const std::string want = members("ARCHIVE7.ZIP");
    ASSERT_FALSE(want.empty());
    ASSERT_NE(members("ARCHIVE7.ZIP", true).find(" 8\n"), std::string::npos) << "no member with bit 3";
    // The pieces and the joined archives, which have no stub, are read as a
    // stream when the source's members stream.
    const bool streamable = members_stream(plain);

    // Hard disk.
    test::RunResult s = run_on_c(test::dorvanek_bin(), {"/X", "/R", "ARCHIVE7.ZIP"}, "\r", {});
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    put("source.zip", source);
    std::remove((dir_ / "ARCHIVE7.ZIP").c_str());
    int pieces = 0;
    while (test::file_exists(dir_ / ("ARCHIV0" + std::to_string(pieces + 1) + ".ZIP"))) {
      ++pieces;
      expect_readable("ARCHIV0" + std::to_string(pieces) + ".ZIP");
    }
    EXPECT_GE(pieces, 1) << s.out;
    size_t segs = 0;
    while (test::file_exists(dir_ / segment_name("ARCHIV", segs))) ++segs;
    EXPECT_GE(segs, segments) << s.out;
    if (segs > 0) expect_segments_readable(segs);

    test::RunResult r = melstor({"archive7"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", chybnych 0, nezkontrolovano 0.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(!streamable || streams(get("ARCHIVE7.ZIP")));
    expect_readable("ARCHIVE7.ZIP");
    EXPECT_EQ(members("ARCHIVE7.ZIP"), want);
    expect_same_records(plain, get("ARCHIVE7.ZIP"));
    EXPECT_EQ(end_record(get("ARCHIVE7.ZIP")).comment, end_record(plain).comment);

    // Manual mode, the source archive itself as the source.
    r = melstor({"/M", "T.ZIP", "source.zip"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", chybnych 0, nezkontrolovano 0.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(!streamable || streams(get("T.ZIP")));
    expect_readable("T.ZIP");
    EXPECT_EQ(members("T.ZIP"), want);
    expect_same_records(plain, get("T.ZIP"));

    // Diskettes.
    test::shell("cd '" + dir_.path() + "' && rm -f ARCHIV* T.ZIP && mkdir -p set && cp source.zip ARCHIVE7.ZIP");
    const std::map<std::string, std::string> drive = {{"DOS_DRIVE_A", dir_ / "set/disk##.img"}};
    s = run_on_c(test::dorvanek_bin(), {"/XA:", "/R", "ARCHIVE7.ZIP"}, "\r" + std::string(20, '\r'), drive);
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    std::remove((dir_ / "ARCHIVE7.ZIP").c_str());
    int images = 0;
    while (test::file_exists(dir_ / ("set/disk0" + std::to_string(images + 1) + ".img"))) {
      ++images;
      std::string img = dir_ / ("set/disk0" + std::to_string(images) + ".img");
      test::fsck_image(img);
      EXPECT_NE(test::mdir(img).find("ARCHIV"), std::string::npos) << img;
    }
    // One Enter per piece diskette, Esc, then one per further segment.
    std::string keys = std::string(size_t(pieces), '\r') + "\x1b" +
                       std::string(size_t(images - pieces), '\r') + "\x1b";
    r = melstor({"/A", "archive7"}, keys, drive);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", chybnych 0, nezkontrolovano 0.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(!streamable || streams(get("ARCHIVE7.ZIP")));
    expect_readable("ARCHIVE7.ZIP");
    EXPECT_EQ(members("ARCHIVE7.ZIP"), want);
    expect_same_records(plain, get("ARCHIVE7.ZIP"));
    EXPECT_TRUE(work_files().empty());
    if (on_loop_devices_) loop_device_trip(images, keys, want, plain, streamable);
  }
  // The diskette run again over `images` loop devices standing in for
  // floppy drives, each over a blank 360 KB image.
  void loop_device_trip(int images, const std::string &keys, const std::string &want,
                        const std::string &plain, bool streamable) {
    test::shell("cd '" + dir_.path() + "' && rm -f ARCHIVE7.ZIP && mkdir -p loop && cp source.zip ARCHIVE7.ZIP");
    std::vector<std::string> files;
    for (int n = 1; n <= images; ++n) {
      files.push_back(dir_ / ("loop/disk" + std::to_string(n) + ".img"));
      test::make_blank_image(files.back(), 360);
    }
    test::LoopDevices loops;
    if (!loops.attach(files)) GTEST_SKIP() << loops.why();
    const std::map<std::string, std::string> drive = {{"DOS_DRIVE_A", loops.changer()}};
    test::RunResult s = run_on_c(test::dorvanek_bin(), {"/XA:", "/R", "ARCHIVE7.ZIP"}, std::string(21, '\r'), drive);
    std::remove((dir_ / "ARCHIVE7.ZIP").c_str());
    test::RunResult r = melstor({"/A", "archive7"}, keys, drive);
    loops.detach();
    ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string &img : files) {
      test::fsck_image(img);
      EXPECT_NE(test::mdir(img).find("ARCHIV"), std::string::npos) << img;
    }
    EXPECT_TRUE(!streamable || streams(get("ARCHIVE7.ZIP")));
    expect_readable("ARCHIVE7.ZIP");
    EXPECT_EQ(members("ARCHIVE7.ZIP"), want);
    expect_same_records(plain, get("ARCHIVE7.ZIP"));
  }
  bool on_loop_devices_ = false;
  // The chopped file's segments as a split archive (X.z01, X.z02, ...,
  // X.zip) for 7-Zip and for zip -s 0, and put together end to end for a
  // reader that trusts the local headers.
  void expect_segments_readable(size_t segs) {
    ASSERT_EQ(test::shell("rm -rf '" + dir_.path() + "/span'"), 0);
    std::vector<std::string> segments;
    for (size_t i = 0; i < segs; ++i) segments.push_back(get(segment_name("ARCHIV", i)));
    ASSERT_TRUE(test::join_split_archive(segments, dir_ / "span", dir_ / "span/J.zip"));
    expect_readable("span/J.zip");
    std::string whole;
    for (const std::string &s : segments) whole += s;
    put("span/whole.zip", whole);
    test::bsdtar_stream_test(dir_ / "span/whole.zip");
  }
};

TEST_F(StreamedRoundTrip, ZipfileOnAStreamWithCommentAndAMemberLargerThanADiskette) {
  test::write_file(dir_ / "src/big.dat", test::pseudo_random(800000, 4));
  make(streamed_zip("ARCHIVE7.ZIP", "", "streamed comment", "src/a.dat src/big.dat src/b.dat src/c.dat src/d.txt"));
  round_trip(get("ARCHIVE7.ZIP"), 3);
}

// The same archive on loop devices as the diskettes of drive A:.
TEST_F(StreamedRoundTrip, ZipfileOnAStreamThroughLoopDevices) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (!test::have_program("losetup")) GTEST_SKIP() << "losetup is not installed";
  test::write_file(dir_ / "src/big.dat", test::pseudo_random(800000, 4));
  make(streamed_zip("ARCHIVE7.ZIP", "", "streamed comment", "src/a.dat src/big.dat src/b.dat src/c.dat src/d.txt"));
  on_loop_devices_ = true;
  round_trip(get("ARCHIVE7.ZIP"), 3);
}

TEST_F(StreamedRoundTrip, DescriptorsWithoutTheirSignature) {
  std::vector<test::ZipMember> m = test::members_of_sizes({200000, 150000, 700, 60000, 400000});
  for (test::ZipMember &x : m) {
    x.flags = 0x0008;
    x.descriptor_signature = false;
  }
  put("ARCHIVE7.ZIP", test::build_zip(m, {"", "twelve"}));
  round_trip(get("ARCHIVE7.ZIP"), 2);
}

TEST_F(StreamedRoundTrip, MixedMembers) {
  std::vector<test::ZipMember> m = test::members_of_sizes({200000, 150000, 700, 60000, 3000, 400000});
  for (size_t i = 0; i < m.size(); i += 2) m[i].flags = 0x0008;
  m[2].descriptor_signature = false;
  put("ARCHIVE7.ZIP", test::build_zip(m));
  round_trip(get("ARCHIVE7.ZIP"), 2);
}

TEST_F(StreamedRoundTrip, InfoZipWritingToAPipe) {
  make("cd src && zip -q - a.dat b.dat c.dat d.txt | cat > ../ARCHIVE7.ZIP");
  round_trip(get("ARCHIVE7.ZIP"));
}

// Traditional encryption ties the check byte of a member's encryption header
// to bit 3 (the time instead of the CRC-32): an encrypted member keeps bit 3
// and its descriptor in the chopped file, and every piece, the segments and
// the joined archive take the password.
TEST_F(StreamedRoundTrip, EncryptedMembersFromInfoZipWritingToAPipe) {
  test::write_file(dir_ / "src/big.dat", test::pseudo_random(800000, 4));
  make("cd src && zip -q -e -P secret - a.dat big.dat c.dat | cat > ../ARCHIVE7.ZIP");
  // Python's zipfile list, read with the password: name, CRC-32, size, bits 0 and 3.
  auto listed = [&](const std::string &name) {
    return test::tool("python3 -c 'import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "z.setpassword(b\"secret\")\n"
                      "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                      "  assert z.read(i.filename)\n"
                      "  print(i.filename, \"%08x\" % i.CRC, i.file_size, i.flag_bits & 9)' " +
                      test::quote(dir_ / name));
  };
  const std::string want = listed("ARCHIVE7.ZIP");
  ASSERT_NE(want.find("big.dat"), std::string::npos) << want;
  ASSERT_NE(want.find(" 9\n"), std::string::npos) << "no encrypted member with bit 3: " << want;
  test::RunResult s = run_on_c(test::dorvanek_bin(), {"/X", "/R", "ARCHIVE7.ZIP"}, "\r", {});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  std::remove((dir_ / "ARCHIVE7.ZIP").c_str());
  for (int n = 1; test::file_exists(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP")); ++n)
    test::tool("unzip -P secret -tqq " + test::quote(dir_ / ("ARCHIV0" + std::to_string(n) + ".ZIP")));
  size_t segs = 0;
  while (test::file_exists(dir_ / segment_name("ARCHIV", segs))) ++segs;
  ASSERT_GE(segs, 3u) << s.out;
  ASSERT_EQ(test::shell("rm -rf '" + dir_.path() + "/span'"), 0);
  std::vector<std::string> segments;
  for (size_t i = 0; i < segs; ++i) segments.push_back(get(segment_name("ARCHIV", i)));
  const std::string span = dir_ / "span";
  ASSERT_TRUE(test::join_split_archive(segments, span, span + "/J.zip", "secret"));
  test::tool("unzip -P secret -tqq " + test::quote(span + "/J.zip"));

  test::RunResult r = melstor({"archive7"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(", chybnych 0, nezkontrolovano 3.\n"), std::string::npos) << r.out;
  test::tool("unzip -P secret -tqq " + test::quote(dir_ / "ARCHIVE7.ZIP"));
  test::tool("7z t -bd -psecret " + test::quote(dir_ / "ARCHIVE7.ZIP"));
  EXPECT_EQ(listed("ARCHIVE7.ZIP"), want);
}

TEST_F(StreamedRoundTrip, JarTool) {
  if (!test::have_program("jar")) GTEST_SKIP() << "no JDK: jar is not installed";
  make("cd src && jar cf ../ARCHIVE7.ZIP a.dat b.dat c.dat d.txt");
  round_trip(get("ARCHIVE7.ZIP"));
}

TEST_F(StreamedRoundTrip, SelfExtractorWhoseOffsetsCountTheStub) {
  make(streamed_zip("ARCHIVE7.ZIP", "stub.exe", "", "src/a.dat src/b.dat src/c.dat src/d.txt"));
  EXPECT_EQ(get("ARCHIVE7.ZIP").substr(0, 2), "MZ");
  round_trip(get("ARCHIVE7.ZIP"));
}

TEST_F(StreamedRoundTrip, StubPutInFrontWithCat) {
  make(streamed_zip("plain.zip", "", "", "src/a.dat src/b.dat src/c.dat src/d.txt") +
       " && cat stub.exe plain.zip > ARCHIVE7.ZIP");
  round_trip(get("plain.zip"));
}

}  // namespace
}  // namespace joiner_test
