// The set bookkeeping: which pieces count as missing, when a join is
// complete, and the list of the pieces joined that closes one that is not.
#include "joiner/set_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SetTally, MissingCompleteAndTheListOfPiecesJoined) {
  struct Case {
    const char *what;
    std::vector<int> joined, refused;
    int repeats;
    bool chopped_left_out;
    std::vector<int> missing;
    bool complete;
    std::string list;
  } cases[] = {
      {"nothing met", {}, {}, 0, false, {}, true, ""},
      {"a whole set", {1, 2, 3}, {}, 0, false, {}, true, "01-03"},
      {"pieces after the last one joined are not known", {1, 2}, {}, 0, false, {}, true, "01-02"},
      {"gaps below the highest one joined", {1, 3, 4, 5, 9}, {}, 0, false, {2, 6, 7, 8}, false, "01, 03-05, 09"},
      {"the first piece missing", {2}, {}, 0, false, {1}, false, "02"},
      {"a refused piece, also above the highest one joined", {1, 2}, {5}, 0, false, {5}, false, "01-02"},
      {"a refused piece joined from a copy", {1, 2, 3}, {2}, 0, false, {}, true, "01-03"},
      {"a piece refused again after it was joined", {1}, {1}, 0, false, {}, true, "01"},
      {"a repeated diskette", {1, 2}, {}, 1, false, {}, false, "01-02"},
      {"the chopped file left out", {1}, {}, 0, true, {}, false, "01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    joiner::SetTally t;
    for (int n : c.joined) t.joined(n);
    for (int n : c.refused) t.refused(n);
    for (int i = 0; i < c.repeats; ++i) t.repeated();
    if (c.chopped_left_out) t.chopped_left_out();
    std::vector<int> missing;
    for (int n = 0; n <= 100; ++n)
      if (t.missing(n)) missing.push_back(n);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(t.complete(), c.complete);
    EXPECT_EQ(t.joined_list(), c.list);
    EXPECT_EQ(t.any_joined(), !c.joined.empty());
  }
}

// Piece 99 alone: every number below it is missing.
TEST(SetTally, TheLastNumber) {
  joiner::SetTally t;
  t.joined(99);
  int missing = 0;
  for (int n = 1; n <= 99; ++n) missing += t.missing(n);
  EXPECT_EQ(missing, 98);
  EXPECT_EQ(t.joined_list(), "99");
}

// A chopped file alone is a join too; numbers outside 1 to 99 are no
// pieces and change nothing.
TEST(SetTally, ChoppedFileAndNumbersThatAreNoPieces) {
  joiner::SetTally t;
  t.joined(0);
  t.joined(100);
  t.refused(-1);
  EXPECT_FALSE(t.any_joined());
  EXPECT_TRUE(t.complete());
  t.chopped_joined();
  EXPECT_TRUE(t.any_joined());
  EXPECT_TRUE(t.chopped_in());
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(t.joined_list(), "");
}

}  // namespace
