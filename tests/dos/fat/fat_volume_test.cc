// The FAT drive on images made by mkfs.fat and mformat: files both ways
// byte for byte, directories, delete and rename, long names, labels, a full
// disk, names that do not fit 8.3.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos.h"
#include "dos/drive.h"
#include "tests/dos/fat/fat_support.h"

using namespace fattest;

namespace {

// Tests the FAT drive against outside tools: mkfs.fat or mtools lays out an image, one side writes
// files and the other reads them back, and image_clean then checks the structure. The FatImages
// tests run once for each entry of KINDS, so the same steps meet three cluster sizes on both FAT12
// and FAT16. A new directory, image and drive are made for each test, so none depends on another.
// The plain tests after them make their own blank images, for cases tied to a known layout such as
// sector numbers or the count of root entries.
struct ImageKind {
  const char *name;
  const char *make;  // shell command; %s is the image
  long cluster;      // bytes per cluster
};

void PrintTo(const ImageKind &kind, std::ostream *os) { *os << kind.name; }

// The cluster value must agree with what the command produces, because sizes_for builds its edge
// cases from it: "-s 1" gives 512 bytes, "-s 4" gives 2048, and the 360 KB format uses two
// sectors, 1024.
const ImageKind KINDS[] = {
    {"mkfs1440", "mkfs.fat -C %s 1440 -F 12 -f 2 -r 224 -s 1 -M 0xF0", 512},
    {"mformat360", "mformat -C -f 360 -i %s ::", 1024},
    {"mkfsFat16", "mkfs.fat -C %s 16384 -F 16 -s 4", 2048},
};

std::string make_image(const test::TempDir &dir, const ImageKind &kind) {
  std::string image = dir / "disk.img";
  std::string cmd = kind.make;
  // The path is quoted for the shell before it replaces the first "%s". A command without "%s"
  // would make find return npos and replace throw.
  cmd.replace(cmd.find("%s"), 2, q(image));
  // ASSERT cannot be used in a function that returns a value, so a failed command is recorded here
  // and the test still goes on.
  EXPECT_EQ(mtools(cmd + " >/dev/null"), 0) << cmd;
  return image;
}

std::vector<std::string> names_of(dos::Drive &d, const std::string &dir) {
  std::vector<dos::DirEntry> entries;
  std::vector<std::string> names;
  // The marker keeps a failed listing apart from an empty directory, which gives an empty vector.
  if (d.list(dir, entries) != 0) return {"<error>"};
  for (const auto &e : entries) names.push_back(e.name);
  return names;
}

// The members depend on their order: the image is made inside dir, and the drive is made on the
// finished image. Destruction runs backwards, so the drive goes before the directory object.
class FatImages : public ::testing::TestWithParam<ImageKind> {
 protected:
  test::TempDir dir;
  std::string image = make_image(dir, GetParam());
  std::unique_ptr<dos::Drive> drive = dos::make_diskette_drive(image);
};

// Sizes around sector and cluster edges.
std::vector<size_t> sizes_for(long cluster) {
  // With 512-byte clusters the list repeats 511 and 513, which does no harm since files are named
  // by index. 70000 is past 64 KB and ends inside a cluster on all three kinds.
  return {0, 1, 511, 512, 513, size_t(cluster) - 1, size_t(cluster) + 1, 70000};
}

TEST_P(FatImages, FilesWrittenByMtoolsReadBack) {
  ASSERT_EQ(mtools("mmd -i " + q(image) + " ::SUB"), 0);
  std::vector<size_t> sizes = sizes_for(GetParam().cluster);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string host = dir / "in", name = "F" + std::to_string(i) + ".BIN";
    // The pattern depends on size and index alone, so the second loop can build the expected bytes
    // again instead of keeping them.
    test::write_file(host, pattern_data(sizes[i], unsigned(i)));
    ASSERT_TRUE(mtools_write(image, host, name));
    ASSERT_TRUE(mtools_write(image, host, "SUB/" + name));
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "F" + std::to_string(i) + ".BIN";
    // The drive object was made before mtools changed the image, so these reads succeed only if it
    // sees the image as it is now.
    EXPECT_EQ(drive_read(*drive, "\\" + name), pattern_data(sizes[i], unsigned(i))) << name;
    EXPECT_EQ(drive_read(*drive, "\\sub\\" + name), pattern_data(sizes[i], unsigned(i))) << name;
    dos::DirEntry e;
    ASSERT_EQ(drive->stat("\\SUB\\" + name, e), 0);
    EXPECT_EQ(e.size, sizes[i]);
    EXPECT_EQ(e.name, name);
  }
  EXPECT_TRUE(image_clean(image));
}

TEST_P(FatImages, FilesWrittenByTheDriveReadByMtools) {
  // Created in mixed case and used as WORK from here on, so the lookup must ignore case.
  ASSERT_EQ(drive->mkdir("\\Work"), 0);
  ASSERT_EQ(drive->mkdir("\\WORK\\DEEP"), 0);
  std::vector<size_t> sizes = sizes_for(GetParam().cluster);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    // Odd chunk sizes make writes start and end inside sectors.
    ASSERT_EQ(drive_write(*drive, "\\" + name, pattern_data(sizes[i], unsigned(i)), 700), 0);
    ASSERT_EQ(drive_write(*drive, "\\WORK\\DEEP\\" + name, pattern_data(sizes[i], unsigned(i))), 0);
  }
  // The checks that follow read the image file from outside the drive, so its pending changes have
  // to be written out first.
  drive->sync();
  EXPECT_TRUE(image_clean(image));
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "F" + std::to_string(i) + ".BIN";
    EXPECT_EQ(mtools_read(image, name, dir / "out"), pattern_data(sizes[i], unsigned(i))) << name;
    EXPECT_EQ(mtools_read(image, "WORK/DEEP/" + name, dir / "out"), pattern_data(sizes[i], unsigned(i)));
  }
  // A subdirectory also stores "." and ".." entries; the listing must leave them out.
  EXPECT_EQ(names_of(*drive, "\\WORK"), std::vector<std::string>{"DEEP"});
}

TEST_P(FatImages, RemoveRenameAndDirectories) {
  ASSERT_EQ(drive->mkdir("\\A"), 0);
  ASSERT_EQ(drive->mkdir("\\B"), 0);
  ASSERT_EQ(drive->mkdir("\\A\\INNER"), 0);
  ASSERT_EQ(drive_write(*drive, "\\ONE.TXT", "one"), 0);
  ASSERT_EQ(drive_write(*drive, "\\TWO.TXT", pattern_data(5000, 2)), 0);
  ASSERT_EQ(drive_write(*drive, "\\A\\INNER\\X.DAT", "x"), 0);

  EXPECT_EQ(drive->rename("\\ONE.TXT", "\\UNO.TXT"), 0);              // same directory
  EXPECT_EQ(drive->rename("\\TWO.TXT", "\\B\\DOS.TXT"), 0);           // across directories
  EXPECT_EQ(drive->rename("\\A\\INNER", "\\B\\INNER"), 0);            // a directory moves
  EXPECT_EQ(drive->rename("\\UNO.TXT", "\\B\\DOS.TXT"), -1);          // never replaces
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(drive->rename("\\B", "\\B\\INNER\\B"), -1);               // not below itself
  // B still holds DOS.TXT and the moved INNER at this point.
  EXPECT_EQ(drive->rmdir("\\B"), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(drive->remove("\\A"), -1);                                // remove is for files
  // This works only because INNER was moved out of A above, taking X.DAT with it.
  EXPECT_EQ(drive->rmdir("\\A"), 0);
  EXPECT_EQ(drive->remove("\\NONE.TXT"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(drive->remove("\\B\\INNER\\X.DAT"), 0);
  EXPECT_EQ(drive->rmdir("\\B\\INNER"), 0);

  // The refused calls must have changed nothing: UNO.TXT is still in the root, and DOS.TXT keeps
  // its 5000 bytes.
  EXPECT_EQ(names_of(*drive, "\\"), (std::vector<std::string>{"B", "UNO.TXT"}));
  EXPECT_EQ(names_of(*drive, "\\B"), std::vector<std::string>{"DOS.TXT"});
  EXPECT_EQ(drive_read(*drive, "\\B\\DOS.TXT"), pattern_data(5000, 2));
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(mtools_read(image, "UNO.TXT", dir / "out"), "one");
}

// Removing P after the move frees the cluster that the old ".." entry pointed to, so a link left
// unchanged would name a directory that is gone. In the root, ".." is stored as cluster 0.
TEST_P(FatImages, MovedDirectoryKeepsItsParentLink) {
  ASSERT_EQ(drive->mkdir("\\P"), 0);
  ASSERT_EQ(drive->mkdir("\\P\\Q"), 0);
  ASSERT_EQ(drive_write(*drive, "\\P\\Q\\F.TXT", "f"), 0);
  ASSERT_EQ(drive->rename("\\P\\Q", "\\Q"), 0);
  ASSERT_EQ(drive->rmdir("\\P"), 0);
  // fsck.fat checks that ".." names the new parent.
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(mtools_read(image, "Q/F.TXT", dir / "out"), "f");
}

// Fills the disk in blocks of 30000 bytes until one no longer fits. With 354 free clusters of 1024
// bytes, twelve blocks go in: 360000 bytes take 352 clusters, and 2048 bytes stay free.
TEST_P(FatImages, FullDiskGivesEnospcAndStaysClean) {
  long free_before = drive->free_space();
  ASSERT_GT(free_before, 0);
  auto f = drive->open("\\BIG.BIN", dos::OpenMode::CreateTruncate);
  ASSERT_TRUE(f);
  std::string block = pattern_data(30000, 7);
  long at = 0;
  while (f->pwrite(block.data(), long(block.size()), at) == long(block.size())) at += long(block.size());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(f->size(), at);  // a failed write adds nothing
  EXPECT_EQ(f->close(), 0);
  // Less than one block may remain, or the last write should have fitted.
  EXPECT_LT(drive->free_space(), long(block.size()));
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(drive->remove("\\BIG.BIN"), 0);
  // Exact equality shows that no cluster was lost, including any taken for the write that failed.
  EXPECT_EQ(drive->free_space(), free_before);
  EXPECT_TRUE(image_clean(image));
}

TEST_P(FatImages, SeveralOpenFilesAndGrowingDirectory) {
  auto a = drive->open("\\A.BIN", dos::OpenMode::CreateTruncate);
  auto b = drive->open("\\B.BIN", dos::OpenMode::CreateTruncate);
  ASSERT_TRUE(a && b);
  std::string da = pattern_data(20000, 1), db = pattern_data(30000, 2);
  // Taking turns makes both files grow at the same time, so their cluster chains interleave. A
  // stops after 20 rounds while B goes on for 10 more.
  for (long at = 0; at < 30000; at += 1000) {
    if (at < 20000) {
      ASSERT_EQ(a->pwrite(da.data() + at, 1000, at), 1000);
    }
    ASSERT_EQ(b->pwrite(db.data() + at, 1000, at), 1000);
  }
  ASSERT_EQ(a->close(), 0);
  ASSERT_EQ(b->close(), 0);
  // Enough entries for several clusters of a subdirectory.
  ASSERT_EQ(drive->mkdir("\\MANY"), 0);
  // With "." and ".." the directory needs 102 entries of 32 bytes, 3264 bytes in all: 7 clusters
  // of 512, 4 of 1024 or 2 of 2048.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(drive_write(*drive, "\\MANY\\N" + std::to_string(i), std::to_string(i)), 0) << i;
  EXPECT_EQ(names_of(*drive, "\\MANY").size(), 100u);
  EXPECT_TRUE(image_clean(image));
  EXPECT_EQ(mtools_read(image, "A.BIN", dir / "out"), da);
  EXPECT_EQ(mtools_read(image, "B.BIN", dir / "out"), db);
  EXPECT_EQ(mtools_read(image, "MANY/N99", dir / "out"), "99");
}

TEST_P(FatImages, ReopenTruncateAndHoles) {
  ASSERT_EQ(drive_write(*drive, "\\F.BIN", pattern_data(10000, 3)), 0);
  // Measured while the file has its full 10000 bytes, so that the truncate below must show up as
  // more free space.
  long free_full = drive->free_space();
  auto f = drive->open("\\F.BIN", dos::OpenMode::ReadWrite);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->truncate(100), 0);
  EXPECT_GT(drive->free_space(), free_full);
  // A write past the end leaves zeros between.
  ASSERT_EQ(f->pwrite("Z", 1, 5000), 1);
  ASSERT_EQ(f->close(), 0);
  // The 4900 zeros begin inside the cluster that truncate kept, where bytes of the old pattern
  // stood, so the gap has to be cleared and not just skipped.
  std::string expect = pattern_data(10000, 3).substr(0, 100) + std::string(4900, '\0') + "Z";
  EXPECT_EQ(drive_read(*drive, "\\F.BIN"), expect);
  // Create over an existing file empties it.
  ASSERT_EQ(drive_write(*drive, "\\f.bin", "new"), 0);
  // Found under the upper-case name, so "f.bin" reused the existing entry, and only the three new
  // bytes are left.
  EXPECT_EQ(mtools_read(image, "F.BIN", dir / "out"), "new");
  EXPECT_TRUE(image_clean(image));
}

// The kind's name becomes part of the test name, where gtest accepts only letters, digits and
// underscores, without duplicates.
INSTANTIATE_TEST_SUITE_P(Fat, FatImages, ::testing::ValuesIn(KINDS),
                         [](const auto &info) { return std::string(info.param.name); });

// Invalid names are refused; longer names and extensions are cut as DOS cuts them.
TEST(FatNames, InvalidNamesAreRefusedLongOnesCut) {
  test::TempDir dir;
  std::string image = dir / "d.img";
  test::make_blank_image(image, 1440);
  auto drive = dos::make_diskette_drive(image);
  // Each path is tried as a file to create, and error is the errno a refusal must leave. A missing
  // directory gives ENOENT, while a name that breaks the rules gives EINVAL.
  struct Case {
    const char *path;
    int error;  // 0: accepted
  } cases[] = {
      {"\\LONGNAME1.TXT", 0},     {"\\A.TEXT", 0},      {"\\A.B.C", EINVAL},
      {"\\.HIDDEN", EINVAL},       {"\\SP ACE", EINVAL}, {"\\A+B", EINVAL},
      {"\\NOEXT.", EINVAL},        {"\\NOPE\\A.TXT", ENOENT},
      {"\\lower.txt", 0},          {"\\A-B_C~1.$$$", 0}, {"\\12345678.123", 0},
  };
  for (const Case &c : cases) {
    // Cleared so that the errno of an earlier case cannot pass for this one.
    errno = 0;
    auto f = drive->open(c.path, dos::OpenMode::CreateTruncate);
    EXPECT_EQ(bool(f), c.error == 0) << c.path;
    if (f) {
      EXPECT_EQ(f->close(), 0);
    } else {
      EXPECT_EQ(errno, c.error) << c.path;
      // Directories follow the same name rules, so mkdir must refuse each path that open refused.
      EXPECT_EQ(drive->mkdir(c.path), -1) << c.path;
    }
  }
  // The names come in the order they were created, not sorted. LONGNAME1 is cut to eight
  // characters and TEXT to three, and lower case is stored as upper case.
  EXPECT_EQ(names_of(*drive, "\\"), (std::vector<std::string>{"LONGNAME.TXT", "A.TEX", "LOWER.TXT",
                                                               "A-B_C~1.$$$", "12345678.123"}));
  dos::DirEntry entry;
  EXPECT_EQ(drive->stat("\\LONGNAME1.TXT", entry), 0);  // the same cut finds it again
  EXPECT_EQ(entry.name, "LONGNAME.TXT");
  EXPECT_TRUE(image_clean(image));
}

TEST(FatListing, LongNamesDeletedEntriesAndLabel) {
  test::TempDir dir;
  std::string image = dir / "d.img";
  test::make_blank_image(image, 1440, "MYDISK");
  std::string host = dir / "in";
  test::write_file(host, "long");
  // The short name drops the spaces and keeps six characters before "~1", giving ALONGF~1.TXT. The
  // 20 characters of the long name take two more directory entries, at 13 characters each.
  ASSERT_TRUE(mtools_write(image, host, "A long file name.txt"));
  ASSERT_TRUE(mtools_write(image, host, "GONE.TXT"));
  ASSERT_TRUE(mtools_write(image, host, "KEPT.TXT"));
  ASSERT_EQ(mtools("mdel -i " + q(image) + " ::GONE.TXT"), 0);
  auto drive = dos::make_diskette_drive(image);
  std::vector<dos::DirEntry> entries;
  ASSERT_EQ(drive->list("\\", entries), 0);
  // The label, the long-named file and KEPT.TXT. Neither the deleted GONE.TXT nor the entries that
  // hold the long name may be counted.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "MYDISK");
  EXPECT_EQ(entries[0].attrib & dos::FA_LABEL, dos::FA_LABEL);
  EXPECT_EQ(entries[1].name, "ALONGF~1.TXT");
  EXPECT_EQ(entries[2].name, "KEPT.TXT");
  EXPECT_EQ(drive_read(*drive, "\\ALONGF~1.TXT"), "long");
  // Its long-name entries go with it.
  ASSERT_EQ(drive->rename("\\ALONGF~1.TXT", "\\SHORT.TXT"), 0);
  ASSERT_EQ(drive->remove("\\KEPT.TXT"), 0);
  EXPECT_TRUE(image_clean(image));
  std::string listing;
  ASSERT_EQ(mtools("mdir -i " + q(image) + " ::", &listing), 0);
  // mdir prints a long name beside the short one, so entries left over from before the rename
  // could show up here.
  EXPECT_EQ(listing.find("long file name"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SHORT"), std::string::npos) << listing;
  EXPECT_NE(test::mlabel(image).find("MYDISK"), std::string::npos);
}

TEST(FatSectors, AbsoluteSectorsAndTheCache) {
  test::TempDir dir;
  std::string image = dir / "d.img";
  test::make_blank_image(image, 360);
  auto drive = dos::make_diskette_drive(image);
  std::string raw = test::read_file(image);
  char buf[1024];
  ASSERT_EQ(drive->read_sectors(0, 2, buf), 0);
  EXPECT_EQ(std::string(buf, 1024), raw.substr(0, 1024));
  // The disk has 720 sectors, 0 to 719. The first sector asked for exists and the second does not,
  // and the call as a whole must fail.
  EXPECT_EQ(drive->read_sectors(719, 2, buf), -1);
  EXPECT_EQ(errno, EIO);
  // Files made after a direct write of the root see what was written.
  EXPECT_EQ(names_of(*drive, "\\"), std::vector<std::string>{});
  char root[512] = {};
  std::memcpy(root, "PKBACK# 001", 11);
  // Byte 11 of a directory entry holds the attributes: 0x20 for archive plus 0x08 for volume
  // label.
  root[11] = 0x28;
  // One boot sector and two FATs of two sectors each come before the root: 1 + 2 * 2 = 5.
  ASSERT_EQ(drive->write_sectors(5, 1, root), 0);  // 360 KB: root directory at sector 5
  // The boot sector is read first so that only its label changes and the layout fields are written
  // back as they were.
  ASSERT_EQ(drive->read_sectors(0, 1, buf), 0);
  // Offset 43 is the label field of a FAT12 boot sector; it gets the same 11 bytes as the label
  // entry in the root.
  std::memcpy(buf + 43, "PKBACK# 001", 11);
  ASSERT_EQ(drive->write_sectors(0, 1, buf), 0);
  ASSERT_EQ(drive_write(*drive, "\\A.TXT", "a"), 0);
  std::vector<std::string> names = names_of(*drive, "\\");
  // A.TXT must take the slot after the label. A drive still working from the empty root would have
  // put it in the first slot, over the label.
  EXPECT_EQ(names, (std::vector<std::string>{"PKBACK# 001", "A.TXT"}));
  EXPECT_TRUE(image_clean(image));
}

}  // namespace

namespace {

TEST(FatEntries, AttributesStampsAndAFullRootDirectory) {
  test::TempDir dir;
  std::string image = dir / "d.img";
  test::make_blank_image(image, 360);  // 112 root entries
  test::write_file(dir / "r", "read only");
  ASSERT_TRUE(mtools_write(image, dir / "r", "RO.TXT"));
  ASSERT_EQ(mtools("mattrib -i " + q(image) + " +r ::RO.TXT"), 0);
  // A fixed clock and time zone make the stamps of new files predictable; tzset makes the C
  // library read TZ again.
  setenv("SOURCE_DATE_EPOCH", "946729805", 1);  // 2000-01-01 12:30:05 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  auto drive = dos::make_diskette_drive(image);

  EXPECT_FALSE(drive->open("\\RO.TXT", dos::OpenMode::ReadWrite));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(drive->remove("\\RO.TXT"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(drive_read(*drive, "\\RO.TXT"), "read only");
  ASSERT_EQ(drive->mkdir("\\D"), 0);
  EXPECT_FALSE(drive->open("\\D", dos::OpenMode::Read));
  EXPECT_EQ(errno, EACCES);
  std::vector<dos::DirEntry> entries;
  EXPECT_EQ(drive->list("\\RO.TXT", entries), -1);
  EXPECT_EQ(errno, ENOTDIR);

  ASSERT_EQ(drive_write(*drive, "\\NEW.TXT", "n"), 0);
  dos::DirEntry e;
  ASSERT_EQ(drive->stat("\\NEW.TXT", e), 0);
  // A DOS date packs the years since 1980, the month and the day: 2000 gives 20, so the value is
  // 0x2821.
  EXPECT_EQ(e.date, (20u << 9) | (1u << 5) | 1u);
  // Seconds are stored in steps of two, so 5 seconds become 2.
  EXPECT_EQ(e.time, (12u << 11) | (30u << 5) | 2u);
  EXPECT_EQ(e.attrib, dos::FA_ARCH);
  ASSERT_EQ(drive->set_time("\\NEW.TXT", 0x2821, 0x6000), 0);
  ASSERT_EQ(drive->stat("\\NEW.TXT", e), 0);
  EXPECT_EQ(e.date, 0x2821u);
  unsetenv("SOURCE_DATE_EPOCH");
  unsetenv("TZ");
  tzset();

  // RO.TXT, D and NEW.TXT hold three of the 112 entries.
  for (int i = 0; i < 109; ++i) ASSERT_EQ(drive_write(*drive, "\\E" + std::to_string(i), ""), 0) << i;
  // The root of a FAT12 disk has a fixed size, so a full one gives ENOSPC although plenty of
  // clusters are free.
  EXPECT_FALSE(drive->open("\\ONEMORE", dos::OpenMode::CreateTruncate));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(drive->mkdir("\\ONEMORE"), -1);
  EXPECT_EQ(errno, ENOSPC);
  // The disk has 354 clusters of 1024 bytes. The three entries named here take one each and the
  // 109 empty files none, which leaves 351.
  EXPECT_EQ(drive->free_space(), 351L * 1024);  // RO.TXT, D, NEW.TXT; ONEMORE gave its cluster back
  EXPECT_TRUE(image_clean(image));
}

}  // namespace
