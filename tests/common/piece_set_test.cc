// The piece-set conventions: piece names, segment names and labels.
#include "common/piece_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(PieceSet, PieceNames) {
  struct Case {
    const char *prefix, *base;
    int number;
    const char *name;
  } cases[] = {
      {"", "ARCHIV", 1, "ARCHIV01.ZIP"},
      {"A:\\", "ARCHIVES", 12, "A:\\ARCHIV12.ZIP"},  // the stem keeps six bytes
      {"", "AB", 0, "AB00.ZIP"},                      // the chopped file
      {"B:\\", "x1", 99, "B:\\X199.ZIP"},             // upper-cased
      {"", "ARCH\xC3\xA9S", 3, "ARCH\xC3\xA9""03.ZIP"},   // never half a character: é whole
      {"", "ARCHI\xC3\xA9", 3, "ARCHI03.ZIP"},           // é would be cut: left out
  };
  for (const Case &c : cases) {
    char out[64];
    piece_name(out, sizeof out, c.prefix, c.base, c.number);
    EXPECT_STREQ(out, c.name) << c.base << " " << c.number;
  }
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
  };
  for (const Case &c : cases) {
    char out[64];
    part_name(out, sizeof out, c.prefix, c.base, c.part);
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
