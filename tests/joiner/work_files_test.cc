// The work files' mark: a roll-back cuts both work files back to what they
// held at the mark and takes the counts and the check's tally back with them.
#include <cstring>
#include <memory>

#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

void append(dos::Stream *to, int64_t &length, const std::string &bytes) {
  ASSERT_EQ(dos::fwrite(bytes.data(), 1, bytes.size(), to), bytes.size());
  length += int64_t(bytes.size());
}

TEST_F(JoinerRoutines, RollBackCutsBothWorkFilesToTheMark) {
  joiner::RunState run;
  auto arc = with_work_files(run);
  ASSERT_NE(arc, nullptr);
  // One piece in, then the mark.
  append(arc->members_file, arc->members_length, std::string(70000, 'm'));
  append(arc->directory_file, arc->directory_length, "first entry");
  arc->entry_count = 1;
  arc->pieces_done = 1;
  run.checker.tally.checked = 1;
  const joiner::WorkMark mark = joiner::set_mark(*arc);
  // A second piece half-way in: more bytes in both, counts moved on.
  append(arc->members_file, arc->members_length, std::string(5000, 'n'));
  append(arc->directory_file, arc->directory_length, "second entry");
  arc->entry_count = 2;
  arc->pieces_done = 2;
  arc->end_saved = true;
  run.checker.tally.checked = 2;
  run.checker.tally.failed = 1;
  run.checker.tally.pending.push_back("N.DAT");

  ASSERT_EQ(joiner::roll_back(run, *arc, mark), joiner::GO_ON);
  EXPECT_EQ(arc->members_length, 70000);
  EXPECT_EQ(arc->directory_length, 11);
  EXPECT_EQ(arc->entry_count, 1u);
  EXPECT_EQ(arc->pieces_done, 1);
  EXPECT_FALSE(arc->end_saved);
  EXPECT_EQ(run.checker.tally.checked, 1);
  EXPECT_EQ(run.checker.tally.failed, 0);
  EXPECT_TRUE(run.checker.tally.pending.empty());
  // Both stay open for the next piece, at their ends.
  append(arc->members_file, arc->members_length, "next");
  append(arc->directory_file, arc->directory_length, "+next");
  dos::fclose(arc->members_file);
  dos::fclose(arc->directory_file);
  EXPECT_EQ(get("CLE"), std::string(70000, 'm') + "next");
  EXPECT_EQ(get("ADR"), "first entry+next");
  EXPECT_TRUE(work_files().empty());   // no old copy left behind
}

}  // namespace
}  // namespace joiner_test
