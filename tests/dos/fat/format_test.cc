// Blank diskette images: made under a temporary name beside the image and
// renamed once formatted and synced, never over an existing file; a
// temporary that a killed run left is made again.
#include "dos/fat/format.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/dos/fat/fat_support.h"

using namespace fattest;

namespace {

TEST(BlankImage, MadeUnderATemporaryNameThenRenamed) {
  test::TempDir dir;
  const std::string image = dir / "disk01.img", temp = image + ".new";
  // What a kill while formatting leaves: a half-made temporary.
  test::write_file(temp, "half");
  ASSERT_EQ(dos::fat::create_blank_image(image, 'X'), 0);
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(test::read_file(image).size(), 368640u);
  EXPECT_FALSE(test::file_exists(temp));

  // An existing file is never replaced, and nothing is left beside it.
  test::write_file(image, "mine");
  errno = 0;
  EXPECT_EQ(dos::fat::create_blank_image(image, 'T'), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(test::read_file(image), "mine");
  EXPECT_FALSE(test::file_exists(temp));

  errno = 0;
  EXPECT_EQ(dos::fat::create_blank_image(dir / "other.img", 'Q'), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(test::file_exists(dir / "other.img"));
}

}  // namespace
