// Diskette changers (lists and "##" patterns), blank diskettes of the five
// types, empty drives, and a second writer between calls.
#include <gtest/gtest.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/drive.h"
#include "tests/dos/fat/fat_support.h"

using namespace fattest;

namespace {

// The one file each test image holds tells which image is in the drive.
std::string marker(dos::Drive &d) {
  std::vector<dos::DirEntry> entries;
  if (d.list("\\", entries) != 0) return errno == ENXIO ? "empty" : "error";
  for (const auto &e : entries)
    if (!(e.attrib & dos::FA_LABEL)) return e.name;
  return "blank";
}

void make_marked(const test::TempDir &dir, const std::string &image, const std::string &name) {
  test::make_blank_image(image, 360);
  std::string host = dir / "m";
  test::write_file(host, name);
  ASSERT_TRUE(mtools_write(image, host, name));
}

TEST(FatChanger, ListInsertsTheKthImageAtTheKthConfirmation) {
  test::TempDir dir;
  for (const char *n : {"A", "B", "C"}) make_marked(dir, dir / (std::string(n) + ".img"), n);
  auto drive = dos::make_diskette_drive(dir / "A.img" + ";" + dir / "B.img;" + dir / "C.img");
  ASSERT_TRUE(drive);
  EXPECT_TRUE(drive->is_diskette());
  // Before any confirmation, then after each one.
  const char *expect[] = {"A", "A", "B", "C", "empty", "empty"};
  for (int k = 0; k < 6; ++k) {
    if (k > 0) drive->disk_confirmed(k == 4 ? 'T' : 0);  // a list never creates images
    EXPECT_EQ(marker(*drive), expect[k]) << "after " << k << " confirmations";
    std::string mapping = drive->child_mapping();
    if (std::string(expect[k]) == "empty") {
      EXPECT_FALSE(test::file_exists(mapping)) << mapping;
    } else {
      EXPECT_EQ(mapping, dir / (std::string(expect[k]) + ".img"));
    }
  }
  EXPECT_FALSE(test::file_exists(dir / "D.img"));
}

TEST(FatChanger, PatternCreatesBlankDiskettesOnlyWhenAsked) {
  test::TempDir dir;
  ASSERT_EQ(test::shell("mkdir " + q(dir / "set")), 0);
  make_marked(dir, dir / "set/disk01.img", "ONE");
  make_marked(dir, dir / "set/disk03.img", "THREE");
  auto drive = dos::make_diskette_drive(dir / "set/disk##.img");
  struct Step {
    char blank;
    const char *marker;
  } steps[] = {
      {0, "ONE"},      // first confirmation keeps image 1
      {0, "empty"},    // disk02 missing and no type: empty drive
      {0, "THREE"},    // an existing image is never replaced
      {'X', "blank"},  // disk04 made blank
  };
  EXPECT_EQ(marker(*drive), "ONE");
  for (const Step &s : steps) {
    drive->disk_confirmed(s.blank);
    EXPECT_EQ(marker(*drive), s.marker);
  }
  EXPECT_EQ(drive->child_mapping(), dir / "set/disk04.img");
  EXPECT_FALSE(test::file_exists(dir / "set/disk02.img"));
  ASSERT_EQ(drive_write(*drive, "\\NEW.TXT", "new"), 0);
  EXPECT_TRUE(image_clean(dir / "set/disk04.img"));
  EXPECT_EQ(mtools_read(dir / "set/disk04.img", "NEW.TXT", dir / "out"), "new");
}

TEST(FatChanger, BlankDiskettesOfEachType) {
  struct Case {
    char type;
    size_t bytes;
    long free;
    unsigned char media;
  } cases[] = {
      {'X', 368640, 354 * 1024, 0xFD},
      {'A', 1228800, 2371 * 512, 0xF9},
      {'T', 1474560, 2847 * 512, 0xF0},
      {'F', 737280, 713 * 1024, 0xF9},
      {'E', 2949120, 2863 * 1024, 0xF0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    test::TempDir dir;
    auto drive = dos::make_diskette_drive(dir / "b##.img");
    drive->disk_confirmed(c.type);
    std::string image = dir / "b01.img";
    std::string raw = test::read_file(image);
    ASSERT_EQ(raw.size(), c.bytes);
    EXPECT_EQ((unsigned char)raw[21], c.media);
    EXPECT_EQ(raw[38], 0x29);
    EXPECT_EQ(raw.substr(43, 11), "NO NAME    ");
    EXPECT_EQ(raw.substr(54, 8), "FAT12   ");
    EXPECT_EQ(raw.substr(510, 2), "\x55\xAA");
    EXPECT_EQ(drive->free_space(), c.free);
    EXPECT_TRUE(image_clean(image));
    std::string info;
    ASSERT_EQ(mtools("minfo -i " + q(image) + " ::", &info), 0);
    const int per_track = c.type == 'X' || c.type == 'F' ? 9 : c.type == 'A' ? 15 : c.type == 'E' ? 36 : 18;
    EXPECT_NE(info.find("sectors per track: " + std::to_string(per_track)), std::string::npos) << info;
    // What mtools makes of it: the free room the splitter's capacity counts on.
    std::string listing = test::mdir(image);
    std::string free = std::to_string(c.free);
    if (free.size() > 6) free.insert(free.size() - 6, " ");
    if (free.size() > 3) free.insert(free.size() - 3, " ");
    EXPECT_NE(listing.find(free + " bytes free"), std::string::npos) << listing;
  }
}

TEST(FatChanger, MissingImageIsAnEmptyDrive) {
  test::TempDir dir;
  auto drive = dos::make_diskette_drive(dir / "none.img");
  ASSERT_TRUE(drive);
  EXPECT_TRUE(drive->is_diskette());
  std::vector<dos::DirEntry> entries;
  dos::DirEntry e;
  char buf[512];
  errno = 0;
  EXPECT_EQ(drive->list("\\", entries), -1);
  EXPECT_EQ(errno, ENXIO);
  errno = 0;
  EXPECT_EQ(drive->stat("\\A", e), -1);
  EXPECT_EQ(errno, ENXIO);
  errno = 0;
  EXPECT_FALSE(drive->open("\\A", dos::OpenMode::CreateTruncate));
  EXPECT_EQ(errno, ENXIO);
  errno = 0;
  EXPECT_EQ(drive->read_sectors(0, 1, buf), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(drive->free_space(), -1);
  EXPECT_FALSE(test::file_exists(dir / "none.img"));
}

TEST(FatChanger, AnotherWriterBetweenCallsAfterInvalidate) {
  test::TempDir dir;
  std::string image = dir / "d.img";
  test::make_blank_image(image, 1440);
  auto drive = dos::make_diskette_drive(image);
  ASSERT_EQ(drive_write(*drive, "\\MINE1.BIN", pattern_data(3000, 1)), 0);
  drive->sync();
  // As a child process would: a second writer changes FAT and root.
  test::write_file(dir / "c", pattern_data(9000, 2));
  ASSERT_TRUE(mtools_write(image, dir / "c", "CHILD.BIN"));
  drive->invalidate();
  ASSERT_EQ(drive_write(*drive, "\\MINE2.BIN", pattern_data(5000, 3)), 0);
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(mtools_read(image, "CHILD.BIN", dir / "out"), pattern_data(9000, 2));
  EXPECT_EQ(drive_read(*drive, "\\MINE1.BIN"), pattern_data(3000, 1));
  EXPECT_EQ(drive_read(*drive, "\\MINE2.BIN"), pattern_data(5000, 3));
}

TEST(FatChanger, OpenFileSurvivesADiskChange) {
  test::TempDir dir;
  make_marked(dir, dir / "a.img", "A");
  make_marked(dir, dir / "b.img", "B");
  auto drive = dos::make_diskette_drive(dir / "a.img;" + dir / "b.img");
  drive->disk_confirmed(0);
  auto f = drive->open("\\OUT.TXT", dos::OpenMode::CreateTruncate);
  ASSERT_TRUE(f);
  drive->disk_confirmed(0);
  EXPECT_EQ(marker(*drive), "B");
  ASSERT_EQ(f->pwrite("abc", 3, 0), 3);
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(mtools_read(dir / "a.img", "OUT.TXT", dir / "out"), "abc");
  EXPECT_TRUE(image_clean(dir / "a.img"));
  EXPECT_TRUE(image_clean(dir / "b.img"));
}

// A drive that is no changer (an image file or a block device whose
// diskette the user swaps at a prompt): after medium_changed() it reads the
// new diskette from its boot sector on, and a file opened on the old one
// fails instead of reading or writing through the old FAT.
TEST(FatChanger, MediumChangedReadsTheNewDisketteAndRefusesOldFiles) {
  test::TempDir dir;
  make_marked(dir, dir / "drive.img", "OLD");
  make_marked(dir, dir / "new.img", "NEW");
  // The new diskette's file lies elsewhere: a FAT kept from the old one
  // would read the wrong clusters.
  test::write_file(dir / "big", pattern_data(20000, 4));
  ASSERT_TRUE(mtools_write(dir / "new.img", dir / "big", "BIG.BIN"));
  auto drive = dos::make_diskette_drive(dir / "drive.img");
  EXPECT_EQ(marker(*drive), "OLD");
  auto reading = drive->open("\\OLD", dos::OpenMode::Read);
  auto writing = drive->open("\\W.TXT", dos::OpenMode::CreateTruncate);
  ASSERT_TRUE(reading && writing);
  ASSERT_EQ(writing->pwrite("abc", 3, 0), 3);
  drive->sync();
  ASSERT_EQ(test::shell("cp " + q(dir / "new.img") + " " + q(dir / "drive.img")), 0);
  drive->medium_changed();
  EXPECT_EQ(drive_read(*drive, "\\BIG.BIN"), pattern_data(20000, 4));
  char buf[8];
  errno = 0;
  EXPECT_EQ(reading->pread(buf, 3, 0), -1);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(writing->pwrite("def", 3, 3), -1);
  EXPECT_EQ(errno, ESTALE);
  reading->close();
  writing->close();
  reading.reset();
  writing.reset();
  EXPECT_TRUE(image_clean(dir / "drive.img"));
  EXPECT_EQ(test::mdir_names(dir / "drive.img"), (std::vector<std::string>{"BIG.BIN", "NEW"}));
  EXPECT_EQ(mtools_read(dir / "drive.img", "BIG.BIN", dir / "out"), pattern_data(20000, 4));
}

// A host directory as A: has nothing cached, but its open files, too, end
// with the diskette.
TEST(FatChanger, MediumChangedOnAHostDirectoryRefusesOldFiles) {
  test::TempDir dir;
  test::write_file(dir / "F.TXT", "hello");
  auto drive = dos::make_host_drive(dir.path());
  auto f = drive->open("\\F.TXT", dos::OpenMode::Read);
  ASSERT_TRUE(f);
  drive->medium_changed();
  char buf[8];
  EXPECT_EQ(f->pread(buf, 5, 0), -1);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(drive_read(*drive, "\\F.TXT"), "hello");
}

}  // namespace
