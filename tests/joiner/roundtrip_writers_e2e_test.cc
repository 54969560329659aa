// Archives of writers that every reader takes, made at test time: a stub
// that holds a local header's signature (put in front with cat, and after
// zip -A), Info-ZIP's stored and encrypted members written to a pipe (local
// sizes without the encryption header), Python's zipfile with force_zip64
// (a ZIP64 block in every local header, on a file and on a stream) and
// Info-ZIP's zip -fz (ZIP64 blocks, marks in the central directory and the
// end record, a ZIP64 end record; with encrypted members also descriptors
// with 8-byte sizes). Each is split by dorvanek to the hard disk, with one
// member in the chopped file; every piece is read by unzip, 7-Zip and
// Python's zipfile (with the password where there is one) and holds its
// members' records as the source has them, the chopped file's segments are
// read as a split archive, and melstor gives back every member.
#include <map>
#include <sstream>

#include "tests/joiner/joiner_support.h"

namespace joiner_test {
namespace {

// Python's zipfile over an archive: every member read (with the password
// "pw"), one line per member, sorted by name: "name crc size sha1-of-data",
// with `records` also the SHA-1 of its record as it stands in the file (from
// its local header up to the next record) and bit 3 of its flags.
std::string zipfile_lines(const std::string &zip, bool records) {
  return test::tool(
      "python3 -c 'import sys, zipfile, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "z.setpassword(b\"pw\")\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "starts = sorted(i.header_offset for i in z.infolist()) + [z.start_dir]\n"
      "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
      "  line = [i.filename, \"%08x\" % i.CRC, str(i.file_size), hashlib.sha1(z.read(i)).hexdigest()]\n"
      "  if sys.argv[2] == \"1\":\n"
      "    end = starts[starts.index(i.header_offset) + 1]\n"
      "    line += [hashlib.sha1(data[i.header_offset:end]).hexdigest(), str(i.flag_bits & 8)]\n"
      "  print(\" \".join(line))' " +
      test::quote(zip) + (records ? " 1" : " 0"));
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The member lines by name.
std::map<std::string, std::string> by_name(const std::string &lines) {
  std::map<std::string, std::string> out;
  for (const std::string &line : lines_of(lines)) out[line.substr(0, line.find(' '))] = line;
  return out;
}

class WritersRoundTrip : public JoinerTest {
 protected:
  void SetUp() override {
    for (const char *tool : {"zip", "unzip", "7z", "python3"})
      if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // A fresh scratch directory with the source files under src/ and a stub
  // that holds a local header's signature.
  void make_sources() {
    test::shell("rm -rf '" + dir_.path() + "'/* && mkdir -p '" + dir_.path() + "/src'");
    test::write_file(dir_ / "src/a.dat", test::pseudo_random(200000, 1));
    test::write_file(dir_ / "src/big.dat", test::pseudo_random(500000, 2));
    test::write_file(dir_ / "src/d.dat", test::pseudo_random(50000, 4));
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    test::write_file(dir_ / "src/c.txt", text);
    test::write_file(dir_ / "stub.exe", "MZPK\x03\x04" + test::pseudo_random(3000, 9));
  }
  // Every reader takes the archive `name`, with the password where it needs
  // one.
  void expect_read(const std::string &name) {
    SCOPED_TRACE(name);
    test::tool("unzip -tqq -P pw " + test::quote(dir_ / name));
    test::tool("7z t -bd -ppw " + test::quote(dir_ / name));
  }
};

// Python's zipfile with force_zip64, the output a file or a stream.
std::string force_zip64(bool stream) {
  return test::zipfile_writer(std::string(stream ? "" : "--file ") + "--zip64 ARCHIVE7.ZIP '' '' src/*");
}

struct Writer {
  const char *name;
  std::string make;  // run in the scratch directory; writes ARCHIVE7.ZIP
  bool encrypted = false;
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }

const Writer WRITERS[] = {
    {"stub_put_in_front", "cd src && zip -q -r ../plain.zip . && cd .. && "
                          "cat stub.exe plain.zip > ARCHIVE7.ZIP"},
    {"stub_zip_A", "cd src && zip -q -r ../plain.zip . && cd .. && "
                   "cat stub.exe plain.zip > ARCHIVE7.ZIP && zip -q -A ARCHIVE7.ZIP"},
    {"zip_encrypted_to_a_pipe", "cd src && zip -q -0 -e -P pw -r - . | cat > ../ARCHIVE7.ZIP", true},
    {"zipfile_force_zip64", force_zip64(false)},
    {"zipfile_force_zip64_stream", force_zip64(true)},
    {"zip_fz", "cd src && zip -q -fz -r ../ARCHIVE7.ZIP ."},
    // Encrypted members with bit 3 and ZIP64 blocks: 24-byte descriptors,
    // kept in the chopped file.
    {"zip_encrypted_fz", "cd src && zip -q -e -fz -P pw -r ../ARCHIVE7.ZIP .", true},
};

class Writers : public WritersRoundTrip, public ::testing::WithParamInterface<Writer> {};

TEST_P(Writers, EveryPieceReadableAndEveryMemberBack) {
  make_sources();
  std::string out;
  ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && " + GetParam().make, &out), 0) << out;
  // (Of the readers, only zipfile takes a stub put in front without a
  // word; the pieces have none.)
  const std::string want = zipfile_lines(dir_ / "ARCHIVE7.ZIP", false);
  const std::map<std::string, std::string> source = by_name(zipfile_lines(dir_ / "ARCHIVE7.ZIP", true));
  ASSERT_EQ(source.size(), 4u) << want;

  test::RunResult s = run_on_c(test::dorvanek_bin(), {"/X", "/R", "ARCHIVE7.ZIP"}, "\r", {});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  test::shell("cd '" + dir_.path() + "' && mv ARCHIVE7.ZIP source.zip");

  // The pieces: read by every reader, each member's record as the source
  // has it.
  std::string got;
  std::map<std::string, std::string> in_pieces;
  int pieces = 0;
  for (; test::file_exists(dir_ / ("ARCHIV0" + std::to_string(pieces + 1) + ".ZIP")); ++pieces) {
    const std::string name = "ARCHIV0" + std::to_string(pieces + 1) + ".ZIP";
    expect_read(name);
    got += zipfile_lines(dir_ / name, false);
    for (const auto &[member, line] : by_name(zipfile_lines(dir_ / name, true))) {
      EXPECT_EQ(line, source.at(member)) << name;
      in_pieces[member] = line;
    }
  }
  EXPECT_GE(pieces, 1) << s.out;
  // The chopped file's segments as a split archive (X.z01, ..., X.zip).
  size_t segs = 0;
  while (test::file_exists(dir_ / segment_name("ARCHIV", segs))) ++segs;
  ASSERT_GE(segs, 2u) << s.out;
  std::vector<std::string> segments;
  for (size_t i = 0; i < segs; ++i) segments.push_back(get(segment_name("ARCHIV", i)));
  ASSERT_TRUE(test::join_split_archive(segments, dir_ / "span", dir_ / "J.ZIP", "pw"));
  expect_read("J.ZIP");
  got += zipfile_lines(dir_ / "J.ZIP", false);
  std::vector<std::string> all = lines_of(got);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, lines_of(want));

  // The joined archive: every member back, a record as the source or its
  // piece has it; a member with bit 3 that travelled in the chopped file
  // has become a plain record there.
  test::RunResult r = melstor({"archive7"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Every member checked (its sizes in a ZIP64 block too), an encrypted one
  // counted as not checked.
  EXPECT_NE(r.out.find(GetParam().encrypted ? crc_summary(0, 0, 4) : crc_summary(4)), std::string::npos)
      << r.out;
  expect_read("ARCHIVE7.ZIP");
  EXPECT_EQ(zipfile_lines(dir_ / "ARCHIVE7.ZIP", false), want);
  for (const auto &[member, line] : by_name(zipfile_lines(dir_ / "ARCHIVE7.ZIP", true))) {
    const std::string &from = source.at(member);
    if (in_pieces.count(member) || from.back() == '0') {
      EXPECT_EQ(line, from) << member;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, Writers, ::testing::ValuesIn(WRITERS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace joiner_test
