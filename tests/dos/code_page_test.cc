// The code pages: their bytes against Python's codecs, the letters that
// have capitals, UTF-8 and the upper-casing of host names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "tests/support/support.h"

namespace {

// The characters of bytes 128..255 of code page `cp` as Python's codecs
// decode them, in UTF-8.
std::string python_page(const char *cp) {
  return test::tool(std::string("python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128, 256))"
                                ".decode('cp") + cp + "').encode('utf-8'))\"");
}

TEST(DosCodePage, BytesAreThoseOfTheCodePage) {
  for (const char *cp : {"437", "850", "852"}) {
    SCOPED_TRACE(cp);
    setenv("DOS_CODEPAGE", cp, 1);
    const std::string want = python_page(cp);
    if (want.empty()) GTEST_SKIP() << "python3 gave no code page";
    std::string got;
    for (int b = 128; b < 256; ++b) {
      const char32_t c = dos::oem_char((unsigned char)b);
      dos::append_utf8(got, c);
      EXPECT_EQ(dos::oem_byte(c), b) << b;
      // The country case map stays inside the page and is done once.
      const unsigned char up = dos::case_map((unsigned char)b);
      EXPECT_EQ(dos::case_map(up), up) << b;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(dos::oem_byte(U'€'), -1);
    EXPECT_EQ(dos::oem_byte(U'A'), -1);  // ASCII is no byte of the upper half
  }
  unsetenv("DOS_CODEPAGE");
  EXPECT_EQ(dos::oem_byte(U'é'), -1);
  EXPECT_EQ(dos::oem_char(0x82), 0u);
  EXPECT_EQ(dos::oem_char('A'), char32_t('A'));
}

// Every pair of letters that a page's case map makes, small to capital,
// is one of upper_letter's; so a name upper-cased on the host is what DOS
// makes of it, wherever the page has both letters.
TEST(DosCodePage, CapitalsOfTheCodePagesLetters) {
  for (const char *cp : {"437", "850", "852"}) {
    setenv("DOS_CODEPAGE", cp, 1);
    for (int b = 128; b < 256; ++b) {
      const unsigned char up = dos::case_map((unsigned char)b);
      if (up == b || up < 128) continue;
      EXPECT_EQ(dos::upper_letter(dos::oem_char((unsigned char)b)), dos::oem_char(up)) << cp << " " << b;
      EXPECT_EQ(dos::lower_letter(dos::oem_char(up)), dos::oem_char((unsigned char)b)) << cp << " " << b;
    }
  }
  unsetenv("DOS_CODEPAGE");
  EXPECT_EQ(dos::upper_letter(U'ß'), U'ß');
  EXPECT_EQ(dos::upper_letter(U'ÿ'), U'ÿ');
  EXPECT_EQ(dos::upper_letter(U'q'), U'Q');
  EXPECT_EQ(dos::lower_letter(U'Ž'), U'ž');
}

TEST(DosCodePage, Utf8AndUpperCasedNames) {
  struct Case {
    const char *text;
    bool valid;
    const char *upper;
  } cases[] = {
      {"Příliš žluťoučký kůň.zip", true, "PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ.ZIP"},
      {"straße-ÿ-€-µ", true, "STRAßE-ÿ-€-µ"},       // no capital in the pages, or none at all
      {"ÀÉÎ", true, "ÀÉÎ"},
      {"caf\xE9.txt", false, "CAF\xE9.TXT"},        // Latin-1: a to z only
      {"\xC0\xAF", false, "\xC0\xAF"},              // overlong
      {"\xED\xA0\x80", false, "\xED\xA0\x80"},      // a surrogate
      {"a\xF4\x90\x80\x80", false, "A\xF4\x90\x80\x80"},  // above U+10FFFF
      {"\xF0\x9F\x92\xBE disk", true, "\xF0\x9F\x92\xBE DISK"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dos::valid_utf8(c.text), c.valid) << c.text;
    std::string text = c.text;
    dos::upcase_name(text.data());
    EXPECT_EQ(text, c.upper) << c.text;
  }
  // Characters of every length, there and back.
  std::string all;
  for (char32_t c : {char32_t('x'), char32_t(U'ř'), char32_t(U'€'), char32_t(U'\U0001F4BE')}) dos::append_utf8(all, c);
  const char *p = all.c_str();
  EXPECT_EQ(dos::next_utf8(p), char32_t('x'));
  EXPECT_EQ(dos::next_utf8(p), U'ř');
  EXPECT_EQ(dos::next_utf8(p), U'€');
  EXPECT_EQ(dos::next_utf8(p), U'\U0001F4BE');
  EXPECT_EQ(*p, '\0');
}

}  // namespace
