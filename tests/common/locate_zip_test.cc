// locate_zip on archives built by the test ZIP writer, whole and cut short.
#include "common/locate_zip.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_reader.h"

namespace {

using test::dos_path;

struct Located {
  LocateResult result;
  int next_byte = -2;  // the byte the stream stands at afterwards
};

Located locate(const std::string &bytes) {
  test::TempDir dir;
  test::write_file(dir / "t.zip", bytes);
  Located out;
  dos::Stream *s = dos::fopen(dos_path(dir / "t.zip").c_str(), "rb");
  EXPECT_NE(s, nullptr);
  if (!s) return out;
  out.result = locate_zip(s);
  out.next_byte = dos::fgetc(s);
  dos::fclose(s);
  return out;
}

std::vector<test::ZipMember> two_members() {
  return test::members_of_sizes({300, 1000});
}

// Offset of the end record in an archive without comment.
size_t end_pos(const std::string &zip, size_t comment_len = 0) { return zip.size() - 22 - comment_len; }

TEST(CommonLocateZip, FindsRecordsOfWholeArchives) {
  struct Case {
    const char *what;
    std::string stub, comment;
    std::string name;  // extra member name, empty for none
  };
  const Case cases[] = {
      {"plain", "", "", ""},
      {"stub", std::string(1000, 'M'), "", ""},
      {"stub ending in PK", "MZ stub PK", "", ""},
      {"stub ending in P", "MZ stub PKP", "", ""},
      {"stub with PK\\3", "PK\x03 PPK", "", ""},
      {"comment", "", "archive comment", ""},
      {"208-byte name", "", "", std::string(204, 'N') + ".TXT"},
  };
  for (const Case &c : cases) {
    auto members = two_members();
    if (!c.name.empty()) members.push_back({c.name, "data", "", "", 0, 0, 0x6000, 0x2821, {}});
    std::string zip = test::build_zip(members, {c.stub, c.comment});
    Located l = locate(zip);
    EXPECT_EQ(l.result.status, LocateStatus::found) << c.what;
    EXPECT_EQ(l.result.zip_start, int32_t(c.stub.size())) << c.what;
    EXPECT_EQ(l.result.end_record_pos, int32_t(end_pos(zip, c.comment.size()))) << c.what;
    EXPECT_EQ(l.result.comment_length(), c.comment.size()) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(l.result.end_record), 4),
              std::string("PK\x05\x06", 4));
    EXPECT_EQ(l.result.cd_offset(), int32_t(zip::get32(reinterpret_cast<const unsigned char *>(
                                        zip.data() + end_pos(zip, c.comment.size()) + 16))));
    // The stream stands at the first comment byte (or at the end).
    EXPECT_EQ(l.next_byte, c.comment.empty() ? dos::DOS_EOF : (unsigned char)c.comment[0]) << c.what;
  }
}

TEST(CommonLocateZip, ReportsBrokenArchives) {
  const std::string zip = test::build_zip(two_members());
  const size_t first_data = 30 + 12;        // FILE0001.DAT-style names have 12 characters
  const size_t cd = zip::get32(reinterpret_cast<const unsigned char *>(zip.data() + end_pos(zip) + 16));
  std::string bad_kind = zip;
  bad_kind[cd + 2] = 9;
  struct Case {
    const char *what;
    std::string bytes;
    LocateStatus expected;
  };
  const Case cases[] = {
      {"empty file", "", LocateStatus::no_local_header},
      {"no signature", "just some text PK\x03", LocateStatus::no_local_header},
      {"end record only", test::build_zip({}), LocateStatus::no_local_header},
      {"cut in member data", zip.substr(0, first_data + 100), LocateStatus::bad_record},
      {"cut in a local header", zip.substr(0, 20), LocateStatus::cut_short},
      {"cut in a local name", zip.substr(0, 35), LocateStatus::cut_short},
      {"cut in a central header", zip.substr(0, cd + 20), LocateStatus::cut_short},
      {"cut in a central name", zip.substr(0, cd + 50), LocateStatus::cut_short},
      {"unknown record kind", bad_kind, LocateStatus::bad_record},
      {"cut in the end record", zip.substr(0, zip.size() - 5), LocateStatus::cut_short},
      {"cut right after a record", zip.substr(0, cd), LocateStatus::bad_record},
  };
  for (const Case &c : cases) EXPECT_EQ(locate(c.bytes).result.status, c.expected) << c.what;
}

TEST(CommonLocateZip, HugeCompressedSizeIsNoCrash) {
  std::string zip = test::build_zip(two_members());
  zip[18] = zip[19] = zip[20] = zip[21] = char(0xFF);
  EXPECT_EQ(locate(zip).result.status, LocateStatus::bad_record);
}

// Whether the end record's directory offset, size and entry counts name the
// directory the walk met; a reader that goes by the end record needs it.
TEST(CommonLocateZip, TellsWhetherTheEndRecordDescribesTheDirectory) {
  const auto members = test::members_of_sizes({300, 1000, 20});
  const std::string stub = "MZ" + std::string(98, 'x');
  const std::string plain = test::build_zip(members, {"", "comment"});
  const size_t end = plain.rfind(std::string("PK\x05\x06", 4));
  const uint32_t cd = test::le32(plain, end + 16);
  auto with = [&](size_t at, uint32_t value, bool wide) {
    std::string z = plain;
    wide ? test::set32(z, end + at, value) : test::set16(z, end + at, value);
    return z;
  };
  // Three local records, then a central header, a local header and two
  // central headers: the directory is the run in front of the end record.
  std::string local_between = plain;
  local_between.insert(cd + 46 + 12, plain.substr(0, 30 + 12 + 300));
  const struct {
    const char *what;
    std::string bytes;
    bool describes;
  } cases[] = {
      {"plain", plain, true},
      {"stub counted", test::build_zip(members, {stub, "", true}), true},
      {"stub put in front", test::build_zip(members, {stub, "", false}), true},
      {"offset at the end record", with(16, uint32_t(end), true), false},
      {"offset at the second entry", with(16, cd + 46 + 12, true), false},
      {"size one short", with(12, test::le32(plain, end + 12) - 1, true), false},
      {"size 0xFFFFFFF0", with(12, 0xFFFFFFF0, true), false},
      {"entries on this disk wrong", with(8, 2, false), false},
      {"entries in total wrong", with(10, 0xFFFF, false), false},
      {"local header inside the directory", local_between, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const LocateResult r = locate(c.bytes).result;
    ASSERT_EQ(r.status, LocateStatus::found);
    EXPECT_EQ(r.end_record_describes_directory(), c.describes);
  }
  const LocateResult r = locate(plain).result;
  EXPECT_EQ(r.walked_cd_pos, int32_t(cd));
  EXPECT_EQ(r.walked_entries, 3u);
  EXPECT_FALSE(r.walked_zip64_mark);
}

// A directory entry whose size or local-header offset is the ZIP64 mark
// (0xFFFFFFFF), whose value only a ZIP64 record holds.
TEST(CommonLocateZip, NotesZip64MarksInTheDirectory) {
  const std::string plain = test::build_zip(test::members_of_sizes({300, 1000}));
  const size_t end = plain.rfind(std::string("PK\x05\x06", 4));
  const size_t second = test::le32(plain, end + 16) + 46 + 12;
  for (size_t field : {20, 24, 42}) {
    SCOPED_TRACE(field);
    std::string z = plain;
    test::set32(z, second + field, 0xFFFFFFFF);
    const LocateResult r = locate(z).result;
    ASSERT_EQ(r.status, LocateStatus::found);
    EXPECT_TRUE(r.walked_zip64_mark);
    EXPECT_TRUE(r.end_record_describes_directory());
  }
}

// A stub that holds the bytes of a local header's signature, as a
// self-extractor's program may: the archive is found from its end record and
// central directory, whether its offsets count the stub (zip -A) or not (a
// stub put in front with cat).
TEST(CommonLocateZip, StubHoldingASignatureIsTheStubsBusiness) {
  const std::string stub = "MZPK\x03\x04" + test::pseudo_random(3000, 5);
  test::ZipMember streamed = test::members_of_sizes({200}, "S")[0];
  streamed.flags = 0x0008;
  const std::vector<test::ZipMember> plain = test::members_of_sizes({300, 1000});
  const std::vector<test::ZipMember> mixed = {plain[0], streamed};
  struct Case {
    const char *what;
    std::vector<test::ZipMember> members;
    bool counted;
  } cases[] = {
      {"offsets count the stub", plain, true},
      {"stub put in front", plain, false},
      {"member with bit 3, offsets count the stub", mixed, true},
      {"member with bit 3, stub put in front", mixed, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = test::build_zip(c.members, {stub, "note", c.counted});
    const Located l = locate(zip);
    ASSERT_EQ(l.result.status, LocateStatus::found);
    EXPECT_EQ(l.result.zip_start, int32_t(stub.size()));
    EXPECT_EQ(l.result.offset_base, c.counted ? 0 : int32_t(stub.size()));
    EXPECT_EQ(l.result.end_record_pos, int32_t(end_pos(zip, 4)));
    EXPECT_EQ(zip.substr(size_t(l.result.cd_position()), 4), std::string("PK\x01\x02", 4));
    EXPECT_TRUE(l.result.end_record_describes_directory());
    EXPECT_EQ(l.next_byte, 'n');
  }
  // Behind such a stub a damaged archive is still refused.
  const std::string zip = test::build_zip(plain, {stub, "", true});
  std::string cut = zip.substr(0, stub.size() + 30 + 12 + 100);
  EXPECT_NE(locate(cut).result.status, LocateStatus::found);
  std::string bad_kind = zip;
  bad_kind[size_t(locate(zip).result.cd_position()) + 2] = 9;
  EXPECT_NE(locate(bad_kind).result.status, LocateStatus::found);
  // A record of unknown kind among the members, behind a directory that
  // names them: the archive's own fault is told.
  std::string bad_member = zip;
  bad_member[stub.size() + 30 + 12 + 300 + 2] = 9;
  EXPECT_EQ(locate(bad_member).result.status, LocateStatus::bad_record);
}

namespace zip64 {

// The archive z.zip that `command` writes in a scratch directory holding
// a.dat (300 bytes) and b.dat (1000 bytes); `start_dir` is where Python's
// zipfile finds its central directory.
std::string written_by(const std::string &command, long *start_dir = nullptr) {
  test::TempDir dir;
  test::write_file(dir / "a.dat", test::pseudo_random(300, 1));
  test::write_file(dir / "b.dat", test::pseudo_random(1000, 2));
  std::string out;
  EXPECT_EQ(test::shell("cd '" + dir.path() + "' && " + command, &out), 0) << command << "\n" << out;
  if (start_dir)
    *start_dir = std::stol(test::tool(
        "python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).start_dir)' " +
        test::quote(dir / "z.zip")));
  return test::read_file(dir / "z.zip");
}

// Python's zipfile with force_zip64: a ZIP64 block in every local header,
// whose sizes hold the mark; on a stream also 24-byte descriptors.
std::string force_zip64(bool stream) {
  return test::zipfile_writer(std::string(stream ? "" : "--file ") + "--zip64 z.zip '' '' a.dat b.dat");
}

TEST(CommonLocateZip, TakesZip64FieldsThatFit) {
  const struct {
    const char *what;
    std::string command;
    bool zip64_end;  // a ZIP64 end record in front of the end record
  } cases[] = {
      {"zipfile, force_zip64", force_zip64(false), false},
      {"zipfile, force_zip64 on a stream", force_zip64(true), false},
      // Marks in central headers and in the end record, a ZIP64 end record.
      {"zip -fz", "zip -q -0 -fz z.zip a.dat b.dat", true},
      // An encrypted member whose local size leaves out the 12-byte
      // encryption header.
      {"zip -e to a pipe", "zip -q -0 -e -P pw - a.dat b.dat | cat > z.zip", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    long start_dir = 0;
    const std::string zip = written_by(c.command, &start_dir);
    const Located l = locate(zip);
    ASSERT_EQ(l.result.status, LocateStatus::found);
    EXPECT_EQ(l.result.zip_start, 0);
    EXPECT_EQ(l.result.cd_position(), int32_t(start_dir));
    EXPECT_TRUE(l.result.end_record_describes_directory());
    EXPECT_FALSE(l.result.walked_zip64_mark);
    const size_t z64 = zip.rfind(std::string("PK\x06\x06", 4));
    EXPECT_EQ(l.result.cd_end, c.zip64_end ? int32_t(z64) : l.result.end_record_pos);
    EXPECT_EQ(l.next_byte, dos::DOS_EOF);
  }
}

// An archive whose values do not fit the 32-bit fields.
TEST(CommonLocateZip, ReportsArchivesThatNeedZip64) {
  // zip -fz's ZIP64 end record, naming more than 65,535 entries.
  std::string many = written_by("zip -q -0 -fz z.zip a.dat b.dat");
  const size_t z64 = many.rfind(std::string("PK\x06\x06", 4));
  ASSERT_NE(z64, std::string::npos);
  test::set32(many, z64 + 24, 70000);
  test::set32(many, z64 + 32, 70000);
  test::set16(many, many.size() - 22 + 8, 0xFFFF);
  test::set16(many, many.size() - 22 + 10, 0xFFFF);
  // A member of 5 GiB uncompressed, its sizes in ZIP64 blocks.
  test::ZipMember big = test::members_of_sizes({300})[0];
  big.extra = std::string("\x01\x00\x10\x00", 4) + std::string("\x00\x00\x00\x40\x01\x00\x00\x00", 8) +
              std::string("\x2c\x01\x00\x00\x00\x00\x00\x00", 8);
  std::string huge = test::build_zip({big});
  const size_t cen = test::le32(huge, huge.size() - 22 + 16);
  for (size_t field : {size_t(18), size_t(22), cen + 20, cen + 24}) test::set32(huge, field, 0xFFFFFFFF);
  ASSERT_EQ(locate(huge.substr(0, cen) + huge.substr(cen)).result.status, LocateStatus::needs_zip64);
  // The same member with 300 bytes in the block is taken.
  std::string fits = huge;
  fits.replace(30 + 12 + 4, 8, std::string("\x2c\x01\x00\x00\x00\x00\x00\x00", 8));
  fits.replace(cen + 46 + 12 + 4, 8, std::string("\x2c\x01\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(locate(fits).result.status, LocateStatus::found);
  EXPECT_EQ(locate(many).result.status, LocateStatus::needs_zip64);
}

}  // namespace zip64

namespace descriptors {

// Members with bit 3: sizes left to a data descriptor behind the data.
test::ZipMember streamed(uint32_t size, uint32_t seed, bool signature = true) {
  test::ZipMember m = test::members_of_sizes({size}, "S" + std::to_string(seed))[0];
  m.data = test::pseudo_random(size, seed);
  m.flags = 0x0008;
  m.descriptor_signature = signature;
  return m;
}

// A member whose CRC-32 is the descriptor's signature.
test::ZipMember crc_is_signature(bool signature) {
  test::ZipMember m = streamed(200, 9, signature);
  m.data = test::with_crc(m.data, zip::DESCRIPTOR_SIGNATURE);
  return m;
}

TEST(CommonLocateZip, WalksMembersWithDataDescriptors) {
  test::ZipMember plain = test::members_of_sizes({500})[0];
  test::ZipMember local_sizes = streamed(300, 4);
  local_sizes.sizes_in_local = true;
  ASSERT_EQ(test::crc32(crc_is_signature(true).data), zip::DESCRIPTOR_SIGNATURE);
  const std::string stub = "MZ" + std::string(3000, 's');
  struct Case {
    const char *what;
    std::vector<test::ZipMember> members;
    test::ZipLayout layout;
  };
  const Case cases[] = {
      {"16-byte descriptors", {streamed(300, 1), streamed(0, 2), streamed(1000, 3)}, {}},
      {"12-byte descriptors", {streamed(300, 1, false), streamed(0, 2, false)}, {}},
      {"CRC equal to the signature, 16 bytes", {crc_is_signature(true), streamed(10, 1)}, {}},
      {"CRC equal to the signature, 12 bytes", {crc_is_signature(false), streamed(10, 1, false)}, {}},
      {"sizes in the local header as well", {local_sizes, streamed(10, 1)}, {}},
      {"mixed", {streamed(300, 1), plain, streamed(200, 2, false), plain}, {"", "a comment"}},
      {"stub counted by the offsets", {streamed(300, 1), plain}, {stub, "c", true}},
      {"stub put in front", {streamed(300, 1), plain}, {stub, "c", false}},
      {"stub put in front, no descriptors", {plain}, {stub, "", false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<test::ZipMember> members = c.members;
    // Names must differ: the walk finds a member by its local header.
    for (size_t i = 0; i < members.size(); ++i) members[i].name = "M" + std::to_string(i) + ".DAT";
    std::string zip = test::build_zip(members, c.layout);
    Located l = locate(zip);
    ASSERT_EQ(l.result.status, LocateStatus::found);
    EXPECT_EQ(l.result.zip_start, int32_t(c.layout.stub.size()));
    EXPECT_EQ(l.result.end_record_pos, int32_t(end_pos(zip, c.layout.comment.size())));
    EXPECT_EQ(l.result.offset_base, c.layout.offsets_count_stub ? 0 : int32_t(stub.size()));
    const size_t cd = zip::get32(reinterpret_cast<const unsigned char *>(
        zip.data() + end_pos(zip, c.layout.comment.size()) + 16));
    EXPECT_EQ(size_t(l.result.cd_position()), cd + (c.layout.offsets_count_stub ? 0 : stub.size()));
    EXPECT_EQ(zip.substr(size_t(l.result.cd_position()), 4), std::string("PK\x01\x02", 4));
    EXPECT_EQ(l.next_byte, c.layout.comment.empty() ? dos::DOS_EOF : (unsigned char)c.layout.comment[0]);
  }
}

TEST(CommonLocateZip, RefusesDamagedDescriptors) {
  std::vector<test::ZipMember> members = {streamed(300, 1), streamed(200, 2)};
  members[1].name = "OTHER.DAT";
  const std::string zip = test::build_zip(members);
  const size_t d0 = 30 + members[0].name.size() + 300;   // first descriptor
  const size_t cd = zip::get32(reinterpret_cast<const unsigned char *>(zip.data() + end_pos(zip) + 16));
  auto patched = [&](size_t at, const std::string &bytes) {
    std::string z = zip;
    z.replace(at, bytes.size(), bytes);
    return z;
  };
  auto put32 = [](uint32_t v) {
    unsigned char b[4];
    zip::put32(b, v);
    return std::string(reinterpret_cast<char *>(b), 4);
  };
  // A 12-byte descriptor in the 16-byte one's place, the offsets behind it
  // moved to match.
  std::string shorter = zip;
  shorter.erase(d0 + 12, 4);
  const size_t second_entry = cd - 4 + 46 + members[0].name.size();
  zip::put32(reinterpret_cast<unsigned char *>(&shorter[second_entry + 42]), uint32_t(d0 + 12));
  zip::put32(reinterpret_cast<unsigned char *>(&shorter[shorter.size() - 22 + 16]), uint32_t(cd - 4));
  std::string zip64_extra = test::build_zip({[&] {
    test::ZipMember m = streamed(100, 5);
    m.extra = std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0');
    return m;
  }()});
  std::string zip64_size = patched(cd + 20, "\xFF\xFF\xFF\xFF");
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"signature without the CRC", patched(d0 + 4, "\x01\x02\x03\x04")},
      {"compressed size differs", patched(d0 + 8, put32(301))},
      {"uncompressed size differs", patched(d0 + 12, put32(299))},
      {"descriptor 4 bytes short", shorter},
      {"no central header for the member", patched(cd + 42, put32(7))},
      {"central size runs into the next record", patched(cd + 20, put32(310))},
      {"local size differs from the central one", patched(18, put32(299))},
      {"bit 3 in the local header only", patched(cd + 8, std::string(2, '\0'))},
      {"bit 3 in the local header, data past the end", patched(cd + 20, put32(0x7FFFFFF0))},
      // A ZIP64 block in the local header gives the descriptor 8-byte sizes.
      {"ZIP64 extra field with a 32-bit descriptor", zip64_extra},
      {"local size 12 short, member not encrypted", patched(18, put32(300 - 12))},
      {"ZIP64 size in the central header", zip64_size},
      {"end record unreadable from the end", zip + std::string(70000, 'x')},
  };
  for (const Case &c : cases) EXPECT_EQ(locate(c.bytes).result.status, LocateStatus::bad_record) << c.what;
}

// Cut at every byte, an archive of streamed members is found only when
// nothing but its comment is short.
TEST(CommonLocateZip, DescriptorArchiveCutAnywhere) {
  std::vector<test::ZipMember> members = {streamed(40, 1), streamed(30, 2, false)};
  members[1].name = "OTHER.DAT";
  const std::string zip = test::build_zip(members, {"", "note"});
  const size_t end = end_pos(zip, 4);
  for (size_t n = 0; n < zip.size(); ++n) {
    LocateStatus status = locate(zip.substr(0, n)).result.status;
    EXPECT_EQ(status == LocateStatus::found, n >= end + 22) << "length " << n;
  }
}

}  // namespace descriptors

}  // namespace
