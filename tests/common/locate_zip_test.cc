// locate_zip on archives built by the test ZIP writer, whole and cut short.
#include "common/locate_zip.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"
#include "tests/support/zip_builder.h"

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

}  // namespace
