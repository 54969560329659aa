// A diskette image mapped to A: through the DOS calls the programs use:
// streams, find first/next with the label, free space, absolute sectors,
// rename and delete, the changer through disk_confirmed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "dos/dos.h"
#include "dos/host.h"
#include "tests/dos/fat/fat_support.h"

using namespace fattest;

namespace {

// Runs the DOS calls against images mapped to A: through the environment, then checks the results
// from outside with mtools and a consistency check. Each test makes or names its image, calls
// map_a and only then uses the drive. The tests cover ordinary file work, a disk that fills up,
// and a changer that moves to another image at a confirmation.
class FatDosApi : public ::testing::Test {
 protected:
  // The variables are set before the reset, so that the drives are set up again from the new
  // mapping.
  void map_a(const std::string &mapping) {
    setenv("DOS_DRIVE_A", mapping.c_str(), 1);
    setenv("DOS_DRIVE_C", dir.path().c_str(), 1);
    dos::host::reset();
  }
  // Runs before the fixture's members are destroyed, so the drives are reset while dir still
  // exists.
  void TearDown() override {
    dos::host::reset();
    unsetenv("DOS_DRIVE_A");
    unsetenv("DOS_DRIVE_C");
  }
  // A search that fails at once gives an empty list, the same as one without matches.
  std::vector<std::string> find(const char *pattern, int attrib) {
    std::vector<std::string> names;
    dos::ffblk blk;
    for (int rc = dos::findfirst(pattern, &blk, attrib); rc == 0; rc = dos::findnext(&blk))
      names.push_back(blk.ff_name);
    dos::findclose(&blk);
    return names;
  }
  test::TempDir dir;
};

TEST_F(FatDosApi, StreamsFindAndSectorsOnAnImage) {
  std::string image = dir / "a.img";
  test::make_blank_image(image, 1440, "PKBACK# 001");
  map_a(image);
  ASSERT_TRUE(dos::drive_is_diskette(0));
  EXPECT_EQ(dos::disk_free(0), 2847L * 512);
  ASSERT_EQ(dos::mkdir("A:\\SUB"), 0);
  dos::Stream *s = dos::fopen("A:\\SUB\\piece01.zip", "wb");
  ASSERT_NE(s, nullptr);
  std::string data = pattern_data(100000, 5);
  // Both sides are cast to unsigned char because fputc returns the byte as a non-negative int; a
  // plain char of 0x80 or more could compare as negative.
  for (char c : data) ASSERT_EQ(dos::fputc((unsigned char)c, s), (unsigned char)c);
  ASSERT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(dos::file_length("A:\\SUB\\PIECE01.ZIP"), 100000);
  EXPECT_EQ(dos::rename("A:\\SUB\\PIECE01.ZIP", "A:\\SUB\\BIG00.ZIP"), 0);

  EXPECT_EQ(find("A:\\*.*", dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC),
            std::vector<std::string>{"SUB"});
  // The label is listed only when FA_LABEL is asked for; the search above leaves it out.
  EXPECT_EQ(find("A:\\*.*", dos::FA_LABEL | dos::FA_DIREC), (std::vector<std::string>{"PKBACK# 001", "SUB"}));
  EXPECT_EQ(find("A:\\SUB\\*.ZIP", 0), std::vector<std::string>{"BIG00.ZIP"});
  char boot[512];
  ASSERT_EQ(dos::absread(0, 1, 0, boot), 0);
  EXPECT_EQ(std::string(boot + 43, 11), "PKBACK# 001");
  // The tools below read the image file itself, so pending writes must reach it first.
  dos::sync_all();
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(mtools_read(image, "SUB/BIG00.ZIP", dir / "out"), data);
  EXPECT_EQ(dos::remove("A:\\SUB\\BIG00.ZIP"), 0);
  EXPECT_EQ(dos::rmdir("A:\\SUB"), 0);
  // The 100000-byte file took 196 clusters of 512 bytes and SUB at least one; all must be free
  // again.
  EXPECT_EQ(dos::disk_free(0), 2847L * 512);
  EXPECT_TRUE(image_clean(image));
}

TEST_F(FatDosApi, FullDiskFailsTheStreamAndTheFileCanGo) {
  std::string image = dir / "a.img";
  test::make_blank_image(image, 360);
  map_a(image);
  dos::Stream *s = dos::fopen("A:\\BIG.BIN", "wb");
  ASSERT_NE(s, nullptr);
  std::string block = pattern_data(4096, 1);
  size_t total = 0;
  // The disk has room for 354 * 1024 = 362496 bytes, so a write should fail long before the limit,
  // which only keeps the loop finite.
  while (total < 1000000 && dos::fwrite(block.data(), 1, block.size(), s) == block.size())
    total += block.size();
  EXPECT_LT(total, 1000000u);  // the stream's buffer may hide the last blocks
  EXPECT_TRUE(dos::ferror(s));
  dos::fclose(s);
  EXPECT_EQ(dos::remove("A:\\BIG.BIN"), 0);
  dos::sync_all();
  EXPECT_TRUE(image_clean(image));
}

TEST_F(FatDosApi, ChangerThroughDiskConfirmed) {
  map_a(dir / "disk##.img");
  EXPECT_EQ(dos::disk_free(0), -1);  // disk01 missing: empty drive
  EXPECT_EQ(errno, ENXIO);
  // The first confirmation stays on disk01 and, as that image is missing, creates it as a blank
  // 360 KB diskette.
  dos::disk_confirmed(0, 'X');
  EXPECT_EQ(dos::disk_free(0), 354L * 1024);
  dos::Stream *s = dos::fopen("A:\\ONE.TXT", "wb");
  ASSERT_NE(s, nullptr);
  dos::fputc('1', s);
  ASSERT_EQ(dos::fclose(s), 0);
  // The second confirmation moves on to disk02, made as a blank 1.44 MB diskette, so ONE.TXT is
  // out of sight but must remain on disk01.
  dos::disk_confirmed(0, 'T');
  EXPECT_FALSE(dos::exists("A:\\ONE.TXT"));
  EXPECT_EQ(dos::disk_free(0), 2847L * 512);
  dos::sync_all();
  EXPECT_TRUE(image_clean(dir / "disk01.img"));
  EXPECT_TRUE(image_clean(dir / "disk02.img"));
  EXPECT_EQ(mtools_read(dir / "disk01.img", "ONE.TXT", dir / "out"), "1");
}

}  // namespace
