// 8.3 names, and the directory iterator over the root directory and a
// subdirectory of images that mtools filled.
#include "dos/fat/directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/dos/fat/fat_support.h"
#include "tests/support/memory_device.h"

using namespace fattest;
namespace fat = dos::fat;

namespace {

// `name` as an entry's 11 bytes `entry` (nullptr: no valid name), shown
// again as `shown`.
void expect_short_name(const char *name, const char *entry, const char *shown) {
  uint8_t e[fat::DIR_ENTRY_LEN] = {};
  bool valid = fat::to_83(name, e);
  ASSERT_EQ(valid, entry != nullptr);
  if (!valid) return;
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e), fat::NAME_LEN), entry);
  EXPECT_EQ(fat::from_83(e), shown);
}

TEST(FatDirectory, ShortNames) {
  struct Case {
    const char *name;
    const char *entry;  // nullptr: no valid name
    const char *shown;
  } cases[] = {
      {"A.ZIP", "A       ZIP", "A.ZIP"},
      {"piece01.zip", "PIECE01 ZIP", "PIECE01.ZIP"},
      {"MELSAAAAAAA", "MELSAAAA   ", "MELSAAAA"},
      {"LONGNAME.TEXT", "LONGNAMETEX", "LONGNAME.TEX"},
      {"\xE5X.TXT", "\x05X      TXT", "\xE5X.TXT"},
      {"A+B.TXT", nullptr, nullptr},
      {"NAME.", nullptr, nullptr},
      {".ZIP", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expect_short_name(c.name, c.entry, c.shown));
  }
  uint8_t label[fat::DIR_ENTRY_LEN] = {};
  std::memcpy(label, "PKBACK# 001", fat::NAME_LEN);
  label[fat::DIR_ATTR] = fat::ATTR_VOLUME_ID;
  EXPECT_EQ(fat::from_83(label), "PKBACK# 001");
}

// With a code page the names are UTF-8 and the entries hold the page's
// bytes, upper-cased by its case map; without one the bytes go in as they
// are (a to z upper-cased).
TEST(FatDirectory, ShortNamesInTheCodePage) {
  struct Case {
    const char *codepage;  // nullptr: none
    const char *name;
    const char *entry;     // nullptr: no valid name
    const char *shown;
  } cases[] = {
      {"852", "p\xC5\x99\xC3\xADli\xC5\xA1.txt", "P\xFC\xD6LI\xE6  TXT", "P\xC5\x98\xC3\x8DLI\xC5\xA0.TXT"},
      {"852", "\xC5\x88.zip", "\xD5       ZIP", "\xC5\x87.ZIP"},        // ň, upper-cased to Ň
      {"437", "caf\xC3\xA9.txt", "CAF\x90    TXT", "CAF\xC3\x89.TXT"},  // é to É
      {"437", "\xCF\x83.txt", "\x05       TXT", "\xCF\x83.TXT"},        // σ is byte E5
      {"852", "\xE2\x82\xAC.txt", nullptr, nullptr},                   // no € in the page
      {"852", "caf\xE9.txt", nullptr, nullptr},                          // not UTF-8
      {"852", "A B.TXT", nullptr, nullptr},
      {nullptr, "caf\xE9.txt", "CAF\xE9    TXT", "CAF\xE9.TXT"},
      {nullptr, "\xC5\x99.zip", "\xC5\x99      ZIP", "\xC5\x99.ZIP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.codepage ? c.codepage : "none") + " " + c.name);
    if (c.codepage)
      setenv("DOS_CODEPAGE", c.codepage, 1);
    else
      unsetenv("DOS_CODEPAGE");
    ASSERT_NO_FATAL_FAILURE(expect_short_name(c.name, c.entry, c.shown));
  }
  setenv("DOS_CODEPAGE", "852", 1);
  uint8_t label[fat::DIR_ENTRY_LEN] = {};
  std::memcpy(label, "\xAC\x45SKO      ", fat::NAME_LEN);
  label[fat::DIR_ATTR] = fat::ATTR_VOLUME_ID;
  EXPECT_EQ(fat::from_83(label), "\xC4\x8C" "ESKO");
  unsetenv("DOS_CODEPAGE");
}

class FatDirIterator : public ::testing::Test {
 protected:
  void load() {
    std::string bytes = test::read_file(image_);
    dev_ = std::make_unique<fat::MemoryDevice>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(fat::read_layout(*dev_, layout_), 0);
    ASSERT_EQ(table_.load(*dev_, layout_), 0);
  }
  // Names of the entries stepped onto (unused ones as "-"), and how it ended.
  std::vector<std::string> walk(fat::DirRef dir, bool &failed, std::vector<fat::Loc> *locs = nullptr) {
    fat::DirIterator it;
    std::vector<std::string> names;
    failed = it.open(*dev_, layout_, table_, dir) != 0;
    while (!failed && it.next()) {
      const uint8_t *e = it.entry();
      names.push_back(e[0] == fat::NAME_FREE ? "-" : fat::from_83(e));
      if (locs) locs->push_back(it.loc());
    }
    failed = failed || it.failed();
    return names;
  }
  test::TempDir dir_;
  std::string image_ = dir_ / "d.img";
  std::unique_ptr<fat::MemoryDevice> dev_;
  fat::Layout layout_;
  fat::FatTable table_;
};

TEST_F(FatDirIterator, RootUpToItsCountAndASubdirectoryOverItsClusters) {
  test::make_blank_image(image_, 360);  // 112 root entries, clusters of 2 sectors
  test::write_file(dir_ / "f", "x");
  ASSERT_TRUE(mtools_write(image_, dir_ / "f", "A.TXT"));
  ASSERT_EQ(mtools("mmd -i " + q(image_) + " ::SUB"), 0);
  // 70 files in SUB besides . and ..: three clusters of 32 entries each.
  for (int i = 0; i < 70; ++i)
    ASSERT_TRUE(mtools_write(image_, dir_ / "f", "SUB/F" + std::to_string(i) + ".TXT"));
  EXPECT_TRUE(image_clean(image_));
  load();

  bool failed = false;
  std::vector<fat::Loc> locs;
  std::vector<std::string> root = walk(fat::DirRef{}, failed, &locs);
  EXPECT_FALSE(failed);
  ASSERT_EQ(root.size(), 112u);
  EXPECT_EQ(root[0], "A.TXT");
  EXPECT_EQ(root[1], "SUB");
  EXPECT_EQ(root[2], "-");
  EXPECT_EQ(locs.front(), (fat::Loc{5, 0}));
  EXPECT_EQ(locs.back(), (fat::Loc{11, 15}));

  fat::DirIterator find;
  ASSERT_EQ(find.open(*dev_, layout_, table_, fat::DirRef{}), 0);
  unsigned first = 0;
  while (find.next())
    if (fat::from_83(find.entry()) == "SUB") first = fat::get16(find.entry() + fat::DIR_FST_CLUS_LO);
  ASSERT_NE(first, 0u);
  std::vector<unsigned> chain;
  ASSERT_EQ(table_.chain(first, chain), 0);
  locs.clear();
  std::vector<std::string> names = walk(fat::DirRef{false, first}, failed, &locs);
  EXPECT_FALSE(failed);
  EXPECT_EQ(names.size(), chain.size() * 32);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  EXPECT_EQ(names[2], "F0.TXT");
  EXPECT_EQ(names[71], "F69.TXT");
  EXPECT_EQ(locs[32].sector, layout_.cluster_sector(chain[1]));

  // An unreadable sector of the root directory loses its own 16 entries;
  // one of a subdirectory ends the walk as a failure; a broken chain is EIO.
  dev_->fail_reads_of(7);
  fat::DirIterator worn;
  ASSERT_EQ(worn.open(*dev_, layout_, table_, fat::DirRef{}), 0);
  std::vector<fat::Loc> seen;
  while (worn.next()) seen.push_back(worn.loc());
  EXPECT_FALSE(worn.failed());
  EXPECT_TRUE(worn.lost());
  ASSERT_EQ(seen.size(), 112u - 16u);
  EXPECT_EQ(seen[31], (fat::Loc{6, 15}));
  EXPECT_EQ(seen[32], (fat::Loc{8, 0}));
  dev_->fail_reads_of(layout_.cluster_sector(chain[1]));
  EXPECT_EQ(walk(fat::DirRef{false, first}, failed).size(), 32u);
  EXPECT_TRUE(failed);
  walk(fat::DirRef{false, 0}, failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
