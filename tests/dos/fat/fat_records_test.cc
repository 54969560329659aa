// The FAT on-disk records: the BPB of images made by mkfs.fat and by our own
// formatter, and the root directory walked by absolute sectors on images
// that mtools filled.
#include "dos/fat/fat_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/fat/format.h"
#include "dos/host.h"
#include "tests/dos/fat/fat_support.h"

using namespace fattest;
namespace fat = dos::fat;

namespace {

// Fixture for tests that reach one scratch image in three ways: as raw bytes, through mtools, and
// as drive A through DOS_DRIVE_A.
class FatRootDirectory : public ::testing::Test {
 protected:
  void TearDown() override {
    dos::host::reset();
    unsetenv("DOS_DRIVE_A");
  }
  // Both tests call this once the image holds its final bytes, since RootDirectory then reads the
  // drive rather than the file.
  void map_a() {
    setenv("DOS_DRIVE_A", image().c_str(), 1);
    dos::host::reset();
  }
  std::string image() const { return dir / "a.img"; }
  // The file's content is its own DOS name, so a later read shows which file the data came from
  // whatever the entry is called by then. A failed assertion leaves only this helper; the calling
  // test goes on.
  void add(const std::string &dos_name) {
    test::write_file(dir / "f.txt", dos_name);
    ASSERT_TRUE(mtools_write(image(), dir / "f.txt", dos_name));
  }
  test::TempDir dir;
};

TEST_F(FatRootDirectory, BpbOfEachDisketteType) {
  struct Case {
    int kilobytes;
    char letter;
    unsigned sectors, sec_per_clus, root_ent_cnt, fat_sz16;
  } cases[] = {
      {360, 'X', 720, 2, 112, 2},
      {1200, 'A', 2400, 1, 224, 7},
      {1440, 'T', 2880, 1, 224, 9},
      {720, 'F', 1440, 2, 112, 3},
      {2880, 'E', 5760, 2, 240, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.letter);
    for (bool ours : {false, true}) {
      // Both formatters use the same path, so the second pass must not start from the first one's
      // image.
      std::remove(image().c_str());
      if (ours)
        ASSERT_EQ(fat::create_blank_image(image(), c.letter), 0);
      else
        test::make_blank_image(image(), c.kilobytes);
      EXPECT_TRUE(image_clean(image()));
      std::string bytes = test::read_file(image());
      fat::Bpb bpb = fat::read_bpb(reinterpret_cast<const uint8_t *>(bytes.data()));
      EXPECT_EQ(bpb.byts_per_sec, 512u);
      EXPECT_EQ(bpb.tot_sec, c.sectors);
      EXPECT_EQ(bpb.sec_per_clus, c.sec_per_clus);
      EXPECT_EQ(bpb.rsvd_sec_cnt, 1u);
      EXPECT_EQ(bpb.num_fats, 2u);
      EXPECT_EQ(bpb.root_ent_cnt, c.root_ent_cnt);
      EXPECT_EQ(bpb.fat_sz16, c.fat_sz16);
      EXPECT_TRUE(bpb.ext_boot_sig);
      // One reserved sector and two FATs precede the root: 1 + 2 * 9 = 19 for 1440 KB, 1 + 2 * 2 =
      // 5 for 360 KB.
      EXPECT_EQ(bpb.root_start(), long(1 + 2 * c.fat_sz16));
      // Each entry takes 32 bytes: 224 entries fill 14 sectors, 112 fill 7.
      EXPECT_EQ(bpb.root_sectors(), long(c.root_ent_cnt * 32 / 512));
    }
  }
}

TEST_F(FatRootDirectory, WalkVisitsUpToTheEndMark) {
  test::make_blank_image(image(), 1440, "OLDLABEL");
  add("A.TXT");
  add("B.TXT");
  ASSERT_EQ(mtools("mdel -i " + q(image()) + " ::A.TXT"), 0);
  map_a();
  fat::RootDirectory root(0);
  ASSERT_EQ(root.read_boot(), 0);
  std::vector<std::string> seen;
  auto all = root.walk([&](fat::EntryPlace at, const uint8_t *e) {
    EXPECT_EQ(at.sector, 19);
    // Must run before the push_back: the size is still the number of entries visited earlier.
    EXPECT_EQ(at.index, int(seen.size()));
    seen.push_back(std::string(reinterpret_cast<const char *>(e), fat::NAME_LEN) +
                   (fat::is_volume_label(e) ? " label" : ""));
    return false;
  });
  EXPECT_EQ(all, fat::RootDirectory::Walk::end_mark);
  EXPECT_EQ(root.end(), (fat::EntryPlace{19, 3}));
  // The label comes first, and the deleted A.TXT is still visited, its first name byte now 0xE5.
  // Three entries at indexes 0 to 2 put the end mark at index 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"OLDLABEL    label", "\xE5" "       TXT", "B       TXT"}));

  auto first = root.walk([](fat::EntryPlace, const uint8_t *) { return true; });
  EXPECT_EQ(first, fat::RootDirectory::Walk::stopped);

  // An entry changed in its sector and written back, seen by mtools.
  uint8_t *e = root.entry(fat::EntryPlace{19, 2});
  ASSERT_NE(e, nullptr);
  // Only the 11 name bytes change; start cluster and size stay, so C.TXT must read back as
  // "B.TXT".
  std::memcpy(e, "C       TXT", fat::NAME_LEN);
  ASSERT_EQ(root.store(), 0);
  dos::host::reset();
  EXPECT_EQ(mtools_read(image(), "C.TXT", dir / "out"), "B.TXT");
  EXPECT_TRUE(image_clean(image()));
}

TEST_F(FatRootDirectory, WalkOfAFullRootAndOfNoDiskette) {
  ASSERT_EQ(fat::create_blank_image(image(), 'X'), 0);
  std::string bytes = test::read_file(image());
  // Every one of the 112 root entries a file's: the walk ends at the last.
  for (int i = 0; i < 112; ++i) {
    // Eleven name characters and the terminator, which the memcpy leaves out because byte 11 of an
    // entry is the attribute.
    char name[12];
    std::snprintf(name, sizeof name, "F%03d    TXT", i);
    // The 360 KB root starts at sector 5, so entry 16 is the first in sector 6.
    std::memcpy(&bytes[size_t(5 * 512 + i * 32)], name, 11);
    bytes[size_t(5 * 512 + i * 32 + fat::DIR_ATTR)] = char(fat::ATTR_ARCHIVE);
  }
  test::write_file(image(), bytes);
  EXPECT_TRUE(image_clean(image()));
  map_a();
  fat::RootDirectory root(0);
  ASSERT_EQ(root.read_boot(), 0);
  int visited = 0;
  // The comma expression counts the entry and yields false, so the callback never ends the walk.
  EXPECT_EQ(root.walk([&](fat::EntryPlace, const uint8_t *) { return ++visited, false; }),
            fat::RootDirectory::Walk::last_entry);
  EXPECT_EQ(visited, 112);
  // With all 112 entries in use there is no end mark to find.
  EXPECT_FALSE(root.end().found());

  // No image was ever created at this path, so the boot sector cannot be read.
  setenv("DOS_DRIVE_A", (dir / "none.img").c_str(), 1);
  dos::host::reset();
  fat::RootDirectory none(0);
  EXPECT_EQ(none.read_boot(), -1);
}

}  // namespace
