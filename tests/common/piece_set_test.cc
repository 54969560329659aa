// The piece-set conventions: piece names, segment names and labels.
#include "common/piece_set.h"

#include <gtest/gtest.h>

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

}  // namespace
