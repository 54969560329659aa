// The layout read from boot sectors made by mkfs.fat: the three diskette
// types (FAT12) and a FAT16 volume.
#include "dos/fat/boot_sector.h"

#include <gtest/gtest.h>

#include "tests/dos/fat/fat_support.h"
#include "tests/support/memory_device.h"

using namespace fattest;
namespace fat = dos::fat;

namespace {

// Builds FAT volumes, copies each image into a memory device and checks the layout that
// read_layout derives from it. Diskette rows are held to fixed figures, the FAT16 volume mostly to
// relations between the layout's own fields. The last case cuts a medium short and expects a
// refusal.
std::unique_ptr<fat::MemoryDevice> device_of(const std::string &image) {
  std::string bytes = test::read_file(image);
  return std::make_unique<fat::MemoryDevice>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// In the 360 KB row, one boot sector and two 2-sector FATs put the root at 5; its 112 entries of
// 32 bytes fill 7 sectors, so data starts at 12 and (720 - 12) / 2 gives 354 clusters.
TEST(FatBootSector, LayoutOfEachVolumeType) {
  struct Case {
    const char *what;
    int kilobytes;
    long root_start, data_start;
    unsigned clusters, bits, cluster_bytes;
    long fat_cached;
  } cases[] = {
      {"360 KB", 360, 5, 12, 354, 12, 1024, 2},
      {"1.2 MB", 1200, 15, 29, 2371, 12, 512, 7},
      {"1.44 MB", 1440, 19, 33, 2847, 12, 512, 9},
      {"16 MB FAT16", 16384, 0, 0, 0, 16, 0, 0},
  };
  test::TempDir dir;
  const std::string image = dir / "v.img";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // mkfs.fat -C refuses an existing file, and the earlier rows left one under this name, hence
    // the rm.
    if (c.bits == 16)
      ASSERT_EQ(test::shell("rm -f " + q(image) + " && mkfs.fat -C " + q(image) + " 16384 -F 16 -s 4 >/dev/null"), 0);
    else
      test::make_blank_image(image, c.kilobytes);
    EXPECT_TRUE(image_clean(image));
    auto dev = device_of(image);
    fat::Layout layout;
    ASSERT_EQ(fat::read_layout(*dev, layout), 0);
    EXPECT_EQ(layout.fat_bits, c.bits);
    EXPECT_EQ(layout.tot_sec, dev->sector_count());
    EXPECT_EQ(layout.root_start, layout.fat_start(layout.bpb.num_fats));
    EXPECT_EQ(layout.data_start, layout.root_start + layout.root_sectors);
    EXPECT_EQ(layout.cluster_sector(fat::FIRST_CLUSTER), layout.data_start);
    if (c.bits == 12) {
      EXPECT_EQ(layout.root_start, c.root_start);
      EXPECT_EQ(layout.data_start, c.data_start);
      EXPECT_EQ(layout.clusters, c.clusters);
      EXPECT_EQ(layout.cluster_bytes(), c.cluster_bytes);
      EXPECT_EQ(layout.fat_cached, c.fat_cached);
    } else {
      EXPECT_EQ(layout.cluster_bytes(), 2048u);
      EXPECT_GT(layout.clusters, fat::MAX_FAT12_CLUSTERS);
      EXPECT_EQ(layout.clusters, unsigned((layout.tot_sec - layout.data_start) / 4));
      // FAT16 entries take 2 bytes, two reserved ones come before the first cluster's, and adding
      // 511 rounds up to whole sectors.
      EXPECT_EQ(layout.fat_cached, long((layout.clusters + 2) * 2 + 511) / 512);
    }
  }
  // A medium shorter than its BPB says holds no volume.
  test::make_blank_image(image, 1440);
  std::string bytes = test::read_file(image);
  // Sector 0 survives the cut, so the BPB still promises 2880 sectors while the device holds 2000.
  fat::MemoryDevice cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000 * 512));
  fat::Layout layout;
  errno = 0;
  EXPECT_EQ(fat::read_layout(cut, layout), -1);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
