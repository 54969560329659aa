// The worn-diskette hook: reads of the sectors DOS_TEST_BAD_SECTORS names
// for an image fail with EIO; its other sectors, its writes and other images
// are untouched.
#include "dos/fat/bad_sectors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/support/support.h"

namespace {

TEST(BadSectors, ReadsOfTheNamedSectorsFail) {
  test::TempDir dir;
  const std::string worn = dir / "worn.img", other = dir / "other.img";
  test::write_file(worn, std::string(8 * 512, 'w'));
  test::write_file(other, std::string(8 * 512, 'o'));
  setenv("DOS_TEST_BAD_SECTORS", (worn + ":2,5;" + other + "x:1").c_str(), 1);
  auto dev = dos::fat::open_file_device(worn);
  auto fine = dos::fat::open_file_device(other);
  unsetenv("DOS_TEST_BAD_SECTORS");
  ASSERT_TRUE(dev && fine);
  std::vector<uint8_t> buf(3 * 512);
  struct Case {
    long first;
    int count;
    bool fails;
  } cases[] = {{0, 2, false}, {1, 2, true}, {2, 1, true}, {3, 2, false}, {4, 3, true}, {6, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    errno = 0;
    EXPECT_EQ(dev->read(c.first, c.count, buf.data()), c.fails ? -1 : 0);
    if (c.fails) {
      EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(fine->read(c.first, c.count, buf.data()), 0);
  }
  // Writes go through, onto the bad sectors too.
  std::vector<uint8_t> sector(512, 'n');
  EXPECT_EQ(dev->write(2, 1, sector.data()), 0);
  EXPECT_EQ(dev->sector_count(), 8);
  EXPECT_EQ(dev->sync(), 0);
  EXPECT_EQ(test::read_file(worn).substr(2 * 512, 512), std::string(512, 'n'));
  EXPECT_EQ(dev->read(2, 1, buf.data()), -1);
}

}  // namespace
