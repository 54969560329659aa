// The piece-set conventions: piece names, segment names and labels.
#include "common/piece_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr Medium HARD_DISK = Medium::hard_disk, DISKETTE = Medium::diskette;

TEST(PieceSet, PieceNames) {
  unsetenv("DOS_CODEPAGE");
  struct Case {
    const char *prefix, *base;
    int number;
    Medium medium;
    const char *name;
  } cases[] = {
      {"", "ARCHIV", 1, HARD_DISK, "ARCHIV01.ZIP"},
      {"A:\\", "ARCHIVES", 12, DISKETTE, "A:\\ARCHIV12.ZIP"},  // the stem keeps six bytes
      {"", "AB", 0, HARD_DISK, "AB00.ZIP"},                      // the chopped file
      {"B:\\", "x1", 99, DISKETTE, "B:\\X199.ZIP"},             // upper-cased
      {"", "ARCH\xC3\xA9S", 3, HARD_DISK, "ARCH\xC3\xA9""03.ZIP"},   // never half a character: é whole
      {"", "ARCHI\xC3\xA9", 3, HARD_DISK, "ARCHI03.ZIP"},           // é would be cut: left out
      // On a diskette the stem in characters a short name holds; on the
      // hard disk as the host spells it.
      {"", "BIG FILE", 1, HARD_DISK, "BIG FI01.ZIP"},
      {"A:\\", "BIG FILE", 1, DISKETTE, "A:\\BIG_FI01.ZIP"},
      {"A:\\", "A;B,C=D", 2, DISKETTE, "A:\\A_B_C_02.ZIP"},
      {"A:\\", "ARCH\xC3\xA9S", 0, DISKETTE, "A:\\ARCH_00.ZIP"},  // no code page
  };
  for (const Case &c : cases) {
    char out[64];
    piece_name(out, sizeof out, c.prefix, c.base, c.number, c.medium);
    EXPECT_STREQ(out, c.name) << c.base << " " << c.number;
  }
}

// The one rule for names on a diskette, by code page: what a short name
// cannot hold becomes "_", letters outside ASCII go into the code page of
// the run upper-cased by it, or become "_".
TEST(PieceSet, ShortNameParts) {
  struct Case {
    const char *codepage;  // nullptr: none
    const char *text, *part;
  } cases[] = {
      {nullptr, "BIG FILE", "BIG_FILE"},
      {nullptr, "a;b,c=d", "A_B_C_D"},
      {nullptr, "x+y[1]", "X_Y_1_"},
      {nullptr, "A.B\t\x01\x7F", "A_B___"},
      {nullptr, "!#$%&'()-@^_`{}~", "!#$%&'()-@^_`{}~"},
      {nullptr, "\"*/:<>?\\|", "_________"},
      {nullptr, "P\xC5\x98\xC3\x8DLI\xC5\xA0", "P__LI_"},             // PŘÍLIŠ
      {"852", "P\xC5\x98\xC3\x8DLI\xC5\xA0", "P\xC5\x98\xC3\x8DLI\xC5\xA0"},  // as it is
      {"852", "p\xC5\x99\xC3\xADli\xC5\xA1", "P\xC5\x98\xC3\x8DLI\xC5\xA0"},  // příliš upper-cased
      {"850", "P\xC5\x98\xC3\x8DLI\xC5\xA0", "P_\xC3\x8DLI_"},        // 850 has Í only
      {"437", "P\xC5\x98\xC3\x8DLI\xC5\xA0", "P_ILI_"},                // 437: í, upper-cased to I
      {"437", "caf\xC3\xA9", "CAF\xC3\x89"},                            // é to É
      {"852", "\xC3\x9F\xE2\x82\xAC", "\xC3\x9F_"},                       // ß stays, no €
      {"852", "AB\xFF\xC5", "AB__"},                                   // not UTF-8
  };
  for (const Case &c : cases) {
    if (c.codepage)
      setenv("DOS_CODEPAGE", c.codepage, 1);
    else
      unsetenv("DOS_CODEPAGE");
    char out[64];
    short_name_part(out, sizeof out, c.text);
    EXPECT_STREQ(out, c.part) << (c.codepage ? c.codepage : "none") << " " << c.text;
    EXPECT_LE(std::strlen(out), std::strlen(c.text));
  }
  // The stem: six bytes of the name, then the rule.
  setenv("DOS_CODEPAGE", "852", 1);
  char stem[16];
  piece_stem(stem, sizeof stem, "P\xC5\x98\xC3\x8DLI\xC5\xA0", DISKETTE);
  EXPECT_STREQ(stem, "P\xC5\x98\xC3\x8DL");
  piece_stem(stem, sizeof stem, "BIG FILE", HARD_DISK);
  EXPECT_STREQ(stem, "BIG FI");
  unsetenv("DOS_CODEPAGE");
}

TEST(PieceSet, ChopModeParts) {
  struct Case {
    const char *prefix, *base;
    int part;
    const char *name;
  } cases[] = {
      {"", "ARCHIVES", 0, "ARCHIVES.Z00"},
      {"A:\\", "LONGARCHIVE", 7, "A:\\LONGARCH.Z07"},  // the name keeps eight bytes
      {"", "X", MAX_PARTS - 1, "X.Z99"},
      {"", "BIG FILE", 1, "BIG FILE.Z01"},
      {"A:\\", "BIG FILE", 1, "A:\\BIG_FILE.Z01"},
  };
  for (const Case &c : cases) {
    char out[64];
    part_name(out, sizeof out, c.prefix, c.base, c.part, c.prefix[0] ? DISKETTE : HARD_DISK);
    EXPECT_STREQ(out, c.name) << c.base << " " << c.part;
  }
}

TEST(PieceSet, SegmentNamesAndLabels) {
  struct Case {
    int segment;
    const char *name, *label;
  } cases[] = {
      {0, "ARCHIV00.Z00", "PKBACK# 001"},
      {1, "ARCHIV00.Z01", "PKBACK# 002"},
      {9, "ARCHIV00.Z09", "PKBACK# 010"},
      {MAX_SEGMENTS - 1, "ARCHIV00.Z98", "PKBACK# 099"},
  };
  for (const Case &c : cases) {
    char name[] = "ARCHIV00.ZIP";
    set_last_two(name, c.segment);
    EXPECT_STREQ(name, c.name) << c.segment;
    char label[LABEL_FIELD];
    segment_label(label, c.segment);
    EXPECT_STREQ(label, c.label) << c.segment;
  }
  char digits[] = "??";
  put_number(digits, 7);
  EXPECT_STREQ(digits, "07");
  char short_name[] = "A";
  set_last_two(short_name, 5);
  EXPECT_STREQ(short_name, "A");  // too short: left as it is
}

TEST(PieceSet, NamesTheJoinerLooksFor) {
  char name[64];
  const int at = set_file_name(name, sizeof name, "C:\\DATA\\", "ARCHIV", 0, "EXE");
  EXPECT_STREQ(name, "C:\\DATA\\ARCHIV00.EXE");
  EXPECT_EQ(at, 14);
  put_number(name + at, 3);
  EXPECT_STREQ(name, "C:\\DATA\\ARCHIV03.EXE");
  put_any_number(name + at);
  EXPECT_STREQ(name, "C:\\DATA\\ARCHIV??.EXE");

  struct Case {
    const char *name;
    size_t stem_len;
    int number;
  } cases[] = {
      {"ARCHIV07.ZIP", 6, 7},  {"ARCHIV99.ZIP", 6, 99}, {"ARCHIV00.ZIP", 6, 0},
      {"ARCHIVA1.ZIP", 6, -1}, {"ARCHIV1.ZIP", 6, -1},  {"AB0", 2, -1},
      {"AB12", 2, 12},
  };
  for (const Case &c : cases) EXPECT_EQ(piece_number(c.name, c.stem_len), c.number) << c.name;
}

TEST(PieceSet, FilesThatMayBelongToASet) {
  char pattern[64];
  piece_pattern(pattern, sizeof pattern, "ARCHIVES");
  EXPECT_STREQ(pattern, "ARCHIV*.ZIP");
  piece_pattern(pattern, sizeof pattern, "AB");
  EXPECT_STREQ(pattern, "AB*.ZIP");
  struct Case {
    const char *name;
    bool piece;
  } cases[] = {
      {"ARCHIV01.ZIP", true}, {"X00.ZIP", true},     {"ARCHIVE.ZIP", false},
      {"AB1X.ZIP", false},    {"12", false},          {"1.ZIP", false},
      {"AB12", false},        {"AB12.Z01.ZIP", true},
  };
  for (const Case &c : cases) EXPECT_EQ(looks_like_piece(c.name), c.piece) << c.name;
}

TEST(PieceSet, SelfExtractingPiecesAndTheirChoppedFile) {
  char name[] = "A:\\ARCHIV01.ZIP";
  make_self_extracting(name);
  EXPECT_STREQ(name, "A:\\ARCHIV01.EXE");
  char tiny[] = "AB";
  make_self_extracting(tiny);
  EXPECT_STREQ(tiny, "AB");

  char out[16] = "unchanged";
  EXPECT_TRUE(chopped_file_fallback(out, sizeof out, "ARCHIV00.EXE"));
  EXPECT_STREQ(out, "ARCHIV00.ZIP");
  std::strcpy(out, "unchanged");
  EXPECT_FALSE(chopped_file_fallback(out, sizeof out, "ARCHIV00.ZIP"));  // nothing else to try
  EXPECT_FALSE(chopped_file_fallback(out, sizeof out, "ARCHIV00"));
  EXPECT_FALSE(chopped_file_fallback(out, 12, "ARCHIV00.EX"));  // 12 bytes would need 13
  EXPECT_STREQ(out, "unchanged");
  EXPECT_TRUE(chopped_file_fallback(out, 13, "ARCHIV00.EX"));
  EXPECT_STREQ(out, "ARCHIV00.ZIP");
}

}  // namespace
