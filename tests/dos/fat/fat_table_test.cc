// The cached FAT over images made by mkfs.fat: chains grown, cut and freed,
// changed sectors written to both copies in one run, a copy that differs
// put right, broken chains refused; fsck.fat reads what was written.
#include "dos/fat/fat_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/dos/fat/fat_support.h"
#include "tests/support/memory_device.h"

using namespace fattest;
namespace fat = dos::fat;

namespace {

class FatTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_blank_image(image_, 1440);
    std::string bytes = test::read_file(image_);
    dev_ = std::make_unique<fat::MemoryDevice>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(fat::read_layout(*dev_, layout_), 0);
  }
  int commit(fat::FatTable &t) {
    runs_.clear();
    return t.commit([&](long first, int count, const void *buf) {
      runs_.push_back({first, count});
      return dev_->write(first, count, buf);
    });
  }
  // The image as the device holds it now, for the checkers.
  std::string written() {
    const std::vector<uint8_t> &d = dev_->data();
    test::write_file(image_, std::string(d.begin(), d.end()));
    return image_;
  }
  test::TempDir dir_;
  std::string image_ = dir_ / "t.img";
  std::unique_ptr<fat::MemoryDevice> dev_;
  fat::Layout layout_;
  std::vector<std::pair<long, int>> runs_;
};

TEST_F(FatTableTest, ChainsGrowShrinkAndGoToBothCopiesInRuns) {
  fat::FatTable t;
  ASSERT_EQ(t.load(*dev_, layout_), 0);
  EXPECT_EQ(t.free_clusters(), 2847u);
  std::vector<unsigned> a, b, c;
  ASSERT_EQ(t.grow(a, 3), 0);
  ASSERT_EQ(t.grow(b, 2), 0);
  ASSERT_EQ(t.grow(a, 5), 0);  // a continues after b
  EXPECT_EQ(a, (std::vector<unsigned>{2, 3, 4, 7, 8}));
  EXPECT_EQ(b, (std::vector<unsigned>{5, 6}));
  ASSERT_EQ(t.chain(2, c), 0);
  EXPECT_EQ(c, a);
  t.shrink(a, 2);
  ASSERT_EQ(t.chain(2, c), 0);
  EXPECT_EQ(c, (std::vector<unsigned>{2, 3}));
  EXPECT_EQ(t.free_clusters(), 2847u - 4);
  // Only the FAT's first sector changed: one write from there to the
  // second copy's first sector.
  ASSERT_EQ(commit(t), 0);
  EXPECT_EQ(runs_, (std::vector<std::pair<long, int>>{{1, 10}}));
  ASSERT_EQ(commit(t), 0);
  EXPECT_TRUE(runs_.empty());
  // A chain no entry names is lost to fsck.fat; freed, the FAT is clean.
  t.free_chain(2);
  t.free_chain(5);
  EXPECT_EQ(t.free_clusters(), 2847u);
  ASSERT_EQ(commit(t), 0);
  EXPECT_TRUE(image_clean(written()));

  // Clusters across three FAT sectors (512 bytes map 341 clusters): one run.
  std::vector<unsigned> big;
  ASSERT_EQ(t.grow(big, 700), 0);
  ASSERT_EQ(commit(t), 0);
  EXPECT_EQ(runs_, (std::vector<std::pair<long, int>>{{1, 12}}));
  std::vector<unsigned> rest;
  EXPECT_EQ(t.grow(rest, 2847 - 700 + 1), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(FatTableTest, DifferingCopyAndBrokenChains) {
  // The second copy's fourth sector differs: the first commit rewrites it.
  uint8_t junk[512];
  std::memset(junk, 0x5A, sizeof junk);
  ASSERT_EQ(dev_->write(layout_.fat_start(1) + 3, 1, junk), 0);
  fat::FatTable t;
  ASSERT_EQ(t.load(*dev_, layout_), 0);
  ASSERT_EQ(commit(t), 0);
  EXPECT_EQ(runs_, (std::vector<std::pair<long, int>>{{4, 10}}));
  EXPECT_TRUE(image_clean(written()));

  // A chain that loops or leaves the data clusters is an error, not a hang.
  t.set(2, 3);
  t.set(3, 2);
  t.set(4, 5000);
  std::vector<unsigned> c;
  EXPECT_EQ(t.chain(2, c), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(t.chain(4, c), -1);
  EXPECT_EQ(t.chain(1, c), -1);
  ASSERT_EQ(t.chain(0, c), 0);
  EXPECT_TRUE(c.empty());

  // A FAT that cannot be read at all leaves the table as it was.
  dev_->fail_reads_of(layout_.fat_start(0));
  for (long s = 1; s < long(layout_.bpb.fat_sz16); ++s) dev_->also_fail_reads_of(layout_.fat_start(0) + s);
  for (long s = 0; s < long(layout_.bpb.fat_sz16); ++s) dev_->also_fail_reads_of(layout_.fat_start(1) + s);
  fat::FatTable u;
  EXPECT_EQ(u.load(*dev_, layout_), -1);
  EXPECT_EQ(errno, EIO);
}

// A worn FAT: a sector one copy cannot give comes from the other, and is
// not written for that alone; a sector neither gives loses the chains
// through it, and only those.
TEST_F(FatTableTest, EachCopyServesWhereTheOtherCannotBeRead) {
  // Chains laid out over the whole first FAT sector (clusters 2 to 341 of
  // FAT12) and on into the second one.
  fat::FatTable t;
  ASSERT_EQ(t.load(*dev_, layout_), 0);
  std::vector<unsigned> early, across, late;
  ASSERT_EQ(t.grow(early, 10), 0);     // clusters 2..11: first sector
  ASSERT_EQ(t.grow(across, 400), 0);   // 12..411: first and second sector
  ASSERT_EQ(t.grow(late, 5), 0);       // 412..416: second sector
  ASSERT_EQ(commit(t), 0);
  const unsigned free_before = t.free_clusters();
  const long first = layout_.fat_start(0), second = layout_.fat_start(1);
  struct Case {
    std::vector<long> bad;
    bool early_ok, across_ok, late_ok;
    bool fewer_free;   // the lost sector maps free clusters
  } cases[] = {
      {{first}, true, true, true, false},
      {{second}, true, true, true, false},
      {{first + 1, second}, true, true, true, false},
      {{first, second}, false, false, true, false},
      {{first + 1, second + 1}, true, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bad[0]) + (c.bad.size() > 1 ? "," + std::to_string(c.bad[1]) : ""));
    dev_->fail_reads_of(-1);
    for (long s : c.bad) dev_->also_fail_reads_of(s);
    fat::FatTable u;
    ASSERT_EQ(u.load(*dev_, layout_), 0);
    EXPECT_TRUE(u.any_unreadable());
    EXPECT_EQ(u.any_lost(), !(c.early_ok && c.late_ok));
    std::vector<unsigned> got;
    EXPECT_EQ(u.chain(early[0], got) == 0 && got == early, c.early_ok);
    EXPECT_EQ(u.chain(across[0], got) == 0 && got == across, c.across_ok);
    EXPECT_EQ(u.chain(late[0], got) == 0 && got == late, c.late_ok);
    if (!c.early_ok) {
      EXPECT_EQ(errno, EIO);
    }
    // The copies agree where both could be read: nothing to write.
    runs_.clear();
    EXPECT_EQ(commit(u), 0);
    EXPECT_TRUE(runs_.empty());
    // Clusters mapped by a lost sector are not counted free.
    if (c.fewer_free) {
      EXPECT_LT(u.free_clusters(), free_before);
    } else {
      EXPECT_EQ(u.free_clusters(), free_before);
    }
  }
}

}  // namespace
