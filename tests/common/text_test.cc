// Text routines: membership test, upper-casing, line reader, field splitter,
// digit grouping and blank removal.
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using test::dos_path;

// A host path as a DOS path on C: (C: is the host root here).
TEST(CommonText, MemberOf) {
  struct Case {
    const char *text, *set;
    int count, all;
    char expected;
  };
  const Case cases[] = {
      {"", "0123456789", 0, 1, 0},     {"12a4", "0123456789", 0, 1, 0},
      {"1234", "0123456789", 0, 1, '4'}, {"p", "pP", 2, 1, 0},
      {"Pp5", "pP", 2, 1, 'p'},          {"x", "aAyYnN", 1, 0, 0},
      {"Yes", "aAyYnN", 1, 0, 'Y'},      {"", "aAyYnN", 1, 0, 0},
      {"", "", 1, 0, 0},                 {"n", "aAyYnN", 1, 0, 'n'},
      {"7", "0123456789", 0, 1, '7'},
  };
  for (const Case &c : cases)
    EXPECT_EQ(member_of(c.text, c.set, c.count, c.all), c.expected)
        << '"' << c.text << "\" in \"" << c.set << "\" count " << c.count << " all " << c.all;
}

// The cut to a number of bytes (cut_length) and the cut to a number of
// characters (char_cut_length): both between whole UTF-8 characters; a text
// that is not UTF-8 by bytes.
TEST(CommonText, CutLengthKeepsWholeUtf8Characters) {
  struct Case {
    const char *text;
    size_t max, bytes, chars;   // what each cut leaves, in bytes
  };
  const Case cases[] = {
      {"ABCDEFGH", 6, 6, 6},
      {"ABC", 6, 3, 3},
      {"", 8, 0, 0},
      {"ABC", 0, 0, 0},
      {"ABCDE\xC5\xBD", 6, 5, 7},                // "ABCDEŽ"
      {"\xC4\x8C" "ESK\xC3\x89" "DISKY", 6, 5, 8},  // "ČESKÉDISKY"
      {"\xC4\x8C" "ESK\xC3\x89" "DISKY", 8, 8, 10},
      {"\xC4\x8C" "ESK\xC3\x89" "DISKY", 12, 12, 12},
      {"P\xC5\x98\xC3\x8DLI\xC5\xA0.ZIP", 12, 12, 13},  // "PŘÍLIŠ.ZIP", ten characters
      {"P\xC5\x98\xC3\x8DLI\xC5\xA0", 6, 6, 9},
      {"P\xC5\x98\xC3\x8DLI\xC5\xA0", 5, 5, 7},
      {"\xC5\xBD\xC5\xBD\xC5\xBD", 3, 2, 6},      // "ŽŽŽ"
      {"\xC5\xBD\xC5\xBD\xC5\xBD", 2, 2, 4},
      {"AB\xE2\x82\xAC" "CD", 4, 2, 6},           // "AB€CD"
      {"AB\xE2\x82\xAC" "CD", 3, 2, 5},
      {"AB\xF0\x9F\x98\x80" "CD", 5, 2, 8},       // four bytes
      {"AB\xF0\x9F\x98\x80" "CD", 6, 6, 8},
      {"AB\xF0\x9F\x98\x80" "CD", 3, 2, 6},
      // Not UTF-8: cut by bytes, as the code page has it.
      {"ABCDE\xA6\xA7X", 6, 6, 6},                // code page 852 "ŽŽ"
      {"ABCDE\xC0\x80X", 6, 6, 6},                // overlong
      {"ABCDE\xED\xA0\x80X", 6, 6, 6},            // surrogate
      {"ABCDE\xC5", 5, 5, 5},                     // sequence cut short
      {"ABCDE\xC5", 6, 6, 6},
      {"ABCDE\xF4\x90\x80\x80", 6, 6, 6},         // above U+10FFFF
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cut_length(c.text, c.max), c.bytes) << '"' << c.text << "\" to " << c.max << " bytes";
    EXPECT_EQ(char_cut_length(c.text, c.max), c.chars) << '"' << c.text << "\" to " << c.max << " characters";
  }
}

TEST(CommonText, GroupDigits) {
  const std::pair<int32_t, const char *> cases[] = {
      {1457664, "1 457 664"}, {30000, "30 000"}, {512, "512"}, {0, "0"},
      {361984, "361 984"},    {4096, "4 096"},   {999, "999"}, {1000, "1 000"},
      {2147483647, "2 147 483 647"},
  };
  for (const auto &[value, expected] : cases) {
    char buffer[16];
    EXPECT_STREQ(group_digits(value, buffer), expected) << value;
  }
}

TEST(CommonText, RemoveBlanks) {
  const std::pair<const char *, const char *> cases[] = {
      {" 30\t000 ", "30000"}, {"", ""}, {" \t ", ""}, {"C:\\A; D:\\B", "C:\\A;D:\\B"}};
  for (const auto &[in, expected] : cases) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", in);
    EXPECT_STREQ(remove_blanks(text), expected);
  }
}

TEST(CommonText, UpcaseWithAndWithoutCaseMap) {
  struct Case {
    const char *codepage;  // nullptr: no country table
    unsigned char in, out;
  };
  const Case cases[] = {
      {nullptr, 'a', 'A'},   {nullptr, 'z', 'Z'},   {nullptr, '{', '{'},  {nullptr, 0x87, 0x87},
      {nullptr, 0xA0, 0xA0}, {"852", 'q', 'Q'},     {"852", 0x87, 0x80},  {"852", 0x9F, 0xAC},
      {"852", '@', '@'},     {"437", 0x81, 0x9A},
  };
  for (const Case &c : cases) {
    if (c.codepage)
      setenv("DOS_CODEPAGE", c.codepage, 1);
    else
      unsetenv("DOS_CODEPAGE");
    const DosProbe probe = probe_dos();
    EXPECT_EQ(probe.case_map, c.codepage != nullptr);
    EXPECT_EQ(upcase_char(c.in, probe.case_map), c.out) << (c.codepage ? c.codepage : "none") << " " << int(c.in);
  }
  setenv("DOS_CODEPAGE", "852", 1);
  char text[] = "abc\x87xyz";
  EXPECT_STREQ(upcase_str(text, probe_dos().case_map), "ABC\x80XYZ");
  // Before DOS 3 there is no country information, so no case map.
  setenv("DOS_VERSION", "2.11", 1);
  EXPECT_FALSE(probe_dos().case_map);
  unsetenv("DOS_VERSION");
  unsetenv("DOS_CODEPAGE");
}

// Names as the host gives them: UTF-8 letters upper-cased whatever the code
// page (never byte by byte through its case map, which would break them),
// other text as upcase_str.
TEST(CommonText, UpcaseNames) {
  struct Case {
    const char *codepage;  // nullptr: none
    const char *in, *out;
  } cases[] = {
      {nullptr, "C:\\P\xC5\x99\xC3\xADli\xC5\xA1\\a.zip", "C:\\P\xC5\x98\xC3\x8DLI\xC5\xA0\\A.ZIP"},
      {"852", "C:\\P\xC5\x99\xC3\xADli\xC5\xA1\\a.zip", "C:\\P\xC5\x98\xC3\x8DLI\xC5\xA0\\A.ZIP"},
      {"852", "caf\x87.txt", "CAF\x80.TXT"},  // code page bytes: by its case map
      {nullptr, "caf\x87.txt", "CAF\x87.TXT"},
  };
  for (const Case &c : cases) {
    if (c.codepage)
      setenv("DOS_CODEPAGE", c.codepage, 1);
    else
      unsetenv("DOS_CODEPAGE");
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.in);
    EXPECT_STREQ(upcase_name(text, probe_dos().case_map), c.out) << c.in;
  }
  unsetenv("DOS_CODEPAGE");
}

TEST(CommonText, ProbeShellKind) {
  struct Case {
    const char *version, *ndos;
    int expected;
  };
  const Case cases[] = {{"6.22", nullptr, 1}, {"5.0", nullptr, 0}, {"5.0", "1", 2},
                        {"6.0", "1", 2},      {"2.11", "1", 0}};
  for (const Case &c : cases) {
    setenv("DOS_VERSION", c.version, 1);
    if (c.ndos)
      setenv("DOS_NDOS", c.ndos, 1);
    else
      unsetenv("DOS_NDOS");
    EXPECT_EQ(probe_dos().shell, c.expected) << c.version;
  }
  unsetenv("DOS_VERSION");
  unsetenv("DOS_NDOS");
}

// Every line read_line gives for a file, with the result of each call;
// `reader` is left as the last call left it.
std::vector<std::pair<int, std::string>> read_all_lines(const std::string &content,
                                                        LineReader &reader) {
  test::TempDir dir;
  test::write_file(dir / "lines.txt", content);
  dos::Stream *f = dos::fopen(dos_path(dir / "lines.txt").c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::vector<std::pair<int, std::string>> out;
  if (!f) return out;
  for (int guard = 0; guard < 100; ++guard) {
    int rc = read_line(f, reader);
    EXPECT_EQ(reader.length, int(std::string(reader.line).size()));
    out.emplace_back(rc, std::string(reader.line, reader.length));
    if (rc == -1) break;
  }
  dos::fclose(f);
  return out;
}

TEST(CommonText, ReadLine) {
  using Lines = std::vector<std::pair<int, std::string>>;
  const std::string long_line(LINE_BUF_MAX + 46, 'x');
  const std::pair<std::string, Lines> cases[] = {
      {"A\r\nB\r\n", {{0, "A"}, {0, "B"}, {-1, ""}}},
      {"A\r\nlast", {{0, "A"}, {-1, "last"}}},
      {"A\n\nB", {{0, "A"}, {0, ""}, {-1, "B"}}},
      {"A\n\n\nB\r\n\n", {{0, "A"}, {0, ""}, {0, ""}, {0, "B"}, {-1, ""}}},
      {"A\n\r\nB", {{0, "A"}, {0, ""}, {-1, "B"}}},
      {"A\rB\r", {{0, "A"}, {-1, "B"}}},
      {"", {{-1, ""}}},
      {"\r\n\r\nX\r\n", {{0, ""}, {0, ""}, {0, "X"}, {-1, ""}}},
      {long_line + "\r\n", {{0, std::string(LINE_BUF_MAX, 'x')}, {0, std::string(46, 'x')}, {-1, ""}}},
      // An LF right behind a line of the longest length ends that line.
      {std::string(LINE_BUF_MAX, 'x') + "\nB", {{0, std::string(LINE_BUF_MAX, 'x')}, {-1, "B"}}},
  };
  for (const auto &[content, expected] : cases) {
    LineReader reader;
    EXPECT_EQ(read_all_lines(content, reader), expected) << content.substr(0, 20);
  }
}

TEST(CommonText, ReadLineClearsTheRestOfTheBuffer) {
  // One reader for the whole file: the long line's characters are gone
  // behind every shorter line that follows it.
  LineReader reader;
  auto lines = read_all_lines(std::string(200, 'y') + "\r\nab\r\n", reader);
  ASSERT_GE(lines.size(), 2u);
  for (int i = 2; i <= LINE_BUF_MAX; ++i) ASSERT_EQ(reader.line[i], '\0') << i;
}

TEST(CommonText, GetField) {
  struct Case {
    const char *line;
    int n, rc;
    const char *field;
  };
  const Case cases[] = {
      {"000000512 000007 001 ", 3, 0, "001"}, {"000000512 000007 001 ", 4, -1, nullptr},
      {"000000512 000007 001 NAME.TXT", 4, 0, "NAME.TXT"},
      {"\t a \t b", 2, 0, "b"},              {"   ", 1, -1, nullptr},
      {"", 1, -1, nullptr},                   {"one", 1, 0, "one"},
      {"one", 2, -1, nullptr},
  };
  for (const Case &c : cases) {
    LineReader reader;
    std::snprintf(reader.line, sizeof reader.line, "%s", c.line);
    reader.length = int(std::strlen(c.line));
    EXPECT_EQ(get_field(reader, c.n), c.rc) << c.line << " field " << c.n;
    if (c.field) {
      EXPECT_STREQ(reader.field, c.field);
    }
  }
}

TEST(CommonText, GetFieldStopsAtLineLength) {
  // Characters past the line's length are not part of the line.
  LineReader reader;
  std::snprintf(reader.line, sizeof reader.line, "ab cd");
  reader.length = 2;
  EXPECT_EQ(get_field(reader, 1), 0);
  EXPECT_STREQ(reader.field, "ab");
  EXPECT_EQ(get_field(reader, 2), -1);
}

}  // namespace
