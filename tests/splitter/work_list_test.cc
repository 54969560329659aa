// The work list: its lines as the scan writes them, the table the engine
// holds it in, and the two orders SORT gives it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

class EngineWorkList : public EngineTest {};

// The work list in memory: every line parsed as the file has it, marks in
// place (a four-character number runs over the blank, as in the file), the
// text written back unchanged but for the marks, and the rows of each
// diskette in file order.
TEST_F(EngineWorkList, TableKeepsTheFileFormat) {
  const std::string text =
      "000000186 000000 000 A.TXT\r\n"
      "000000304 000001 -001 DIR/B.TXT\r\n"
      "000000186 000002 000 C.TXT\r\n"
      "000000010 000003 002 D D.TXT\r\n"
      "000000020 000004 000 E.TXT";  // last line without CR LF
  test::write_file(host("WORK.prc"), text);
  WorkTable table;
  ASSERT_EQ(table.load("WORK.PRC", false), 0);
  ASSERT_EQ(table.size(), 5u);
  struct Want {
    int32_t cost, ordinal, disk_no;
    const char *name;
  } want[] = {{186, 0, 0, "A.TXT"}, {304, 1, -1, "DIR/B.TXT"}, {186, 2, 0, "C.TXT"},
              {10, 3, 2, "D"}, {20, 4, 0, "E.TXT"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table.row(i).cost, want[i].cost) << i;
    EXPECT_EQ(table.row(i).ordinal, want[i].ordinal) << i;
    EXPECT_EQ(table.row(i).disk_no, want[i].disk_no) << i;
    EXPECT_STREQ(table.name(i), want[i].name) << i;
  }
  table.mark(0, 2);
  table.mark(2, 1);
  table.mark(4, 1000);
  ASSERT_EQ(table.save("WORK.PRC"), 0);
  EXPECT_EQ(test::read_file(host("WORK.prc")),
            "000000186 000000 002 A.TXT\r\n"
            "000000304 000001 -001 DIR/B.TXT\r\n"
            "000000186 000002 001 C.TXT\r\n"
            "000000010 000003 002 D D.TXT\r\n"
            "000000020 000004 1000E.TXT");

  ASSERT_EQ(table.load("WORK.PRC", true), 0);
  auto rows_of = [&](int32_t disk) {
    WorkTable::Rows rows = table.rows_of(disk);
    return std::vector<int32_t>(rows.first, rows.first + rows.count);
  };
  EXPECT_EQ(rows_of(-1), std::vector<int32_t>({1}));
  EXPECT_EQ(rows_of(1), std::vector<int32_t>({2}));
  EXPECT_EQ(rows_of(2), std::vector<int32_t>({0, 3}));
  EXPECT_EQ(rows_of(3), std::vector<int32_t>());
  EXPECT_EQ(rows_of(1000), std::vector<int32_t>({4}));
  EXPECT_EQ(table.load("NONE.PRC", true), -1);
}

// The lines as the scan writes them, sorted by the system's SORT with the
// switches the format gives: by cost, larger first (equal costs by
// descending ordinal), and back by ordinal, also past an over-long
// member's wider diskette field; a mark lands in the diskette field.
TEST_F(EngineWorkList, SortSwitchesOrderTheLinesAsWritten) {
  setenv("COMSPEC", test::doscmd_bin(), 1);
  SplitJob job(settings_, run_, disk_);
  ASSERT_TRUE(job.lists.name());
  struct Line {
    int32_t cost, ordinal, disk;
    const char *name;
  } lines[] = {{186, 0, 0, "A.TXT"}, {304, 1, -1, "DIR/B.TXT"}, {186, 2, 0, "C.TXT"},
               {9, 3, 0, "D.TXT"}, {123456789, 4, 0, "E.TXT"}};
  dos::Stream *out = dos::fopen(job.lists.work(), "wb");
  ASSERT_NE(out, nullptr);
  for (const Line &l : lines) EXPECT_TRUE(write_work_line(out, l.cost, l.ordinal, l.disk, l.name));
  ASSERT_EQ(dos::fclose(out), 0);
  EXPECT_EQ(test::read_file(host(job.lists.work())),
            "000000186 000000 000 A.TXT\r\n"
            "000000304 000001 -001 DIR/B.TXT\r\n"
            "000000186 000002 000 C.TXT\r\n"
            "000000009 000003 000 D.TXT\r\n"
            "123456789 000004 000 E.TXT\r\n");
  auto ordinals = [&] {
    WorkTable table;
    EXPECT_EQ(table.load(job.lists.work(), false), 0);
    std::vector<int32_t> out;
    for (size_t i = 0; i < table.size(); ++i) out.push_back(table.row(i).ordinal);
    return out;
  };
  ASSERT_TRUE(job.lists.sort(WorkOrder::by_cost_descending));
  EXPECT_EQ(ordinals(), (std::vector<int32_t>{4, 1, 2, 0, 3}));
  WorkTable table;
  ASSERT_EQ(table.load(job.lists.work(), false), 0);
  table.mark(3, 7);
  ASSERT_EQ(table.save(job.lists.work()), 0);
  ASSERT_TRUE(job.lists.sort(WorkOrder::by_ordinal));
  EXPECT_EQ(ordinals(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(table.load(job.lists.work(), true), 0);
  EXPECT_STREQ(table.name(0), "A.TXT");
  EXPECT_EQ(table.row(0).disk_no, 7);
  EXPECT_EQ(table.rows_of(-1).count, 1);
  job.lists.finish(run_.zip_base);
  EXPECT_TRUE(work_lists_in(dir_).empty());
}

}  // namespace
}  // namespace engine_test
