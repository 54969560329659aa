// Volume labels written by absolute sector access on images made by
// mkfs.fat and mformat, read back by mtools and checked by fsck.fat; the
// read-back of written files over an in-memory diskette whose weak sector
// gives back other data than it took.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dos/fat/fat_volume.h"
#include "dos/fat/format.h"
#include "dos/host.h"
#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

// Byte 9728 of the image, where root entry i starts at 9728 + 32 * i. The offset holds for the
// 1.44 MB layout only, so the test on a 360 KB image compares whole images instead of using
// entry().
constexpr size_t ROOT_1440 = 19 * 512;  // 1 reserved + 2 FATs of 9 sectors

class EngineLabel : public ::testing::Test {
 protected:
  // The environment variable and the drive table outlive a test, so both are cleared here, while
  // dir_ still exists; otherwise the next test would start with A: bound to this test's image.
  void TearDown() override {
    unsetenv("DOS_DRIVE_A");
    dos::host::reset();
  }
  std::string image() const { return dir_ / "disk.img"; }
  // Runs an mtools command on the image.
  void mtools(const std::string &command) {
    std::string out;
    // Running in the temporary directory lets commands name disk.img and src.txt without a path. A
    // failed ASSERT returns from this helper only, so the calling test still goes on.
    ASSERT_EQ(test::shell("cd '" + dir_.path() + "' && MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " +
                              command + " 2>&1",
                          &out),
              0)
        << command << "\n"
        << out;
  }
  void add_file(const std::string &dos_name) {
    test::write_file(dir_ / "src.txt", "data of " + dos_name);
    mtools("mcopy -i disk.img src.txt '::" + dos_name + "'");
  }
  int label() {
    // The variable has to be set before the reset so that the drive is set up from it. The second
    // reset follows the write because the tests then read and change the image from outside the
    // DOS layer.
    setenv("DOS_DRIVE_A", image().c_str(), 1);
    dos::host::reset();
    testing::internal::CaptureStdout();
    int result = write_volume_label('A', "PKBACK# 001");
    printed_ = testing::internal::GetCapturedStdout();
    dos::host::reset();
    return result;
  }
  // Root directory entry `i` of a 1.44 MB image.
  std::string entry(size_t i) { return test::read_file(image()).substr(ROOT_1440 + 32 * i, 32); }
  // Overwrites bytes in place and keeps the image size, provided that at + bytes.size() lies
  // within the image; past the end the string would grow.
  void patch(size_t at, const std::string &bytes) {
    std::string img = test::read_file(image());
    img.replace(at, bytes.size(), bytes);
    test::write_file(image(), img);
  }
  void expect_clean() {
    std::string report;
    EXPECT_TRUE(test::fsck_image(image(), &report)) << report;
  }

  test::TempDir dir_;
  std::string printed_;
};

// An existing label is reused wherever it stands; without one the label takes the first deleted or
// unused root entry.
TEST_F(EngineLabel, SlotRules) {
  struct Case {
    const char *what;
    std::string make;     // how the image is made
    std::vector<std::string> files;
    std::string after;    // mtools command run after the files
    // With A.TXT and B.TXT in entries 0 and 1 the label goes to 2. Deleting B.TXT and C.TXT frees
    // 1 and 2, and the lower one is taken. "Long file name.text" has 19 characters, at 13 per
    // long-name entry two entries, plus the short entry: 0 to 2 are used and the label gets 3.
    size_t slot;          // root entry that must carry the label
  } cases[] = {
      {"blank mkfs.fat image", "mkfs", {}, "", 0},
      {"blank mformat image", "mformat -C -i disk.img -f 1440 ::", {}, "", 0},
      {"files, no label", "mkfs", {"A.TXT", "B.TXT"}, "", 2},
      {"label replaced in place", "mkfs:OLDLABEL", {"A.TXT"}, "", 0},
      {"label in a later root sector", "mkfs", {}, "", 20},
      {"first deleted entry", "mkfs", {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}, "mdel -i disk.img ::B.TXT ::C.TXT", 1},
      {"long file names present", "mkfs", {"Long file name.text"}, "", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.make.rfind("mkfs", 0) == 0) {
      // The text after "mkfs:" is the label the image starts with; plain "mkfs" gives an empty
      // one.
      test::make_blank_image(image(), 1440, c.make.size() > 5 ? c.make.substr(5) : "");
    } else {
      // All cases share dir_, so the image of the case before is still there when mformat -C is to
      // create a new one.
      std::remove(image().c_str());
      mtools(c.make);
    }
    for (const std::string &f : c.files) add_file(f);
    // This setup hangs on the case's description, so the two strings must change together. Twenty
    // files fill entries 0 to 19; a sector holds 16 entries, which puts the label at 20 in the
    // second root sector.
    if (std::string(c.what) == "label in a later root sector") {
      for (int i = 0; i < 20; ++i) add_file("F" + std::to_string(i) + ".TXT");
      mtools("mlabel -i disk.img ::LATER");
    }
    if (!c.after.empty()) mtools(c.after);
    EXPECT_EQ(label(), 0) << printed_;
    // Attribute 0x28 is the volume label bit 0x08 with the archive bit 0x20.
    EXPECT_EQ(entry(c.slot).substr(0, 12), std::string("PKBACK# 001\x28", 12));
    EXPECT_EQ(test::mlabel(image()).find("PKBACK# 001") != std::string::npos, true)
        << test::mlabel(image());
    // Exactly one label entry in the root, every file kept.
    int labels = 0;
    for (size_t i = 0; i < 224; ++i) {
      std::string e = entry(i);
      // The cast matters where char is signed, since 0xE5 would then never match. Setting bit 0x20
      // before comparing counts labels with and without the archive bit, while long-name entries
      // (0x0F, giving 0x2F) stay out.
      if ((unsigned char)e[0] != 0xE5 && e[0] != 0 && (e[11] | 0x20) == 0x28) ++labels;
    }
    EXPECT_EQ(labels, 1);
    for (const std::string &f : c.files) {
      // Files named in the mdel command are gone by now and are not looked for.
      if (c.after.find(f) == std::string::npos) {
        EXPECT_NE(test::mdir(image()).find(f.substr(0, f.find('.'))), std::string::npos) << f;
      }
    }
    // The boot sector carries the label where the extended block is.
    EXPECT_EQ(test::read_file(image()).substr(43, 11), "PKBACK# 001");
    expect_clean();
  }
}

TEST_F(EngineLabel, LabelWithArchiveBitClearIsFoundAndReplaced) {
  test::make_blank_image(image(), 1440, "OLDLABEL");
  add_file("A.TXT");
  // Byte 11 of an entry is its attribute. A search for exactly 0x28 would miss this label and
  // write a second one behind A.TXT, leaving entry 0 unchanged.
  patch(ROOT_1440 + 11, "\x08");
  EXPECT_EQ(label(), 0);
  EXPECT_EQ(entry(0).substr(0, 12), std::string("PKBACK# 001\x28", 12));
  EXPECT_EQ(entry(1).substr(0, 11), "A       TXT");
  expect_clean();
}

TEST_F(EngineLabel, BootSectorWithoutExtendedBlockKeepsItsBytes) {
  test::make_blank_image(image(), 1440);
  // Byte 38 is the extended boot signature; at zero the label field at byte 43 does not exist, so
  // writing there would damage other data. The string is built with a length because the literal
  // "\0" would convert to an empty one and patch nothing.
  patch(38, std::string(1, '\0'));
  std::string before = test::read_file(image()).substr(0, 512);
  EXPECT_EQ(label(), 0);
  EXPECT_EQ(test::read_file(image()).substr(0, 512), before);
  EXPECT_EQ(entry(0).substr(0, 11), "PKBACK# 001");
}

TEST_F(EngineLabel, FullRootDirectoryGetsNoLabel) {
  // 112 root entries on a 360 KB diskette, every one a file.
  test::make_blank_image(image(), 360);
  // These names fit 8.3 in capitals, so each file takes exactly one entry and 112 files leave none
  // free.
  for (int i = 0; i < 112; ++i) add_file("F" + std::to_string(i) + ".TXT");
  std::string before = test::read_file(image());
  EXPECT_EQ(label(), 2);
  EXPECT_NE(printed_.find("PKBACK# 001"), std::string::npos) << printed_;
  EXPECT_EQ(test::read_file(image()), before);
  expect_clean();
}

TEST_F(EngineLabel, HostDirectoryDriveReportsTheError) {
  setenv("DOS_DRIVE_A", dir_.path().c_str(), 1);
  dos::host::reset();
  // A host directory offers no sectors for absolute access; code 4 keeps this apart from the 2 of
  // a full root directory.
  EXPECT_EQ(write_volume_label('A', "PKBACK# 001"), 4);
}

// A shared FAT volume as a drive of its own.
class VolumeDrive : public dos::Drive {
 public:
  explicit VolumeDrive(std::shared_ptr<dos::Drive> v) : v_(std::move(v)) {}
  int list(const std::string &dir, std::vector<dos::DirEntry> &out) override { return v_->list(dir, out); }
  int stat(const std::string &path, dos::DirEntry &out) override { return v_->stat(path, out); }
  std::unique_ptr<dos::DriveFile> open(const std::string &path, dos::OpenMode mode) override {
    return v_->open(path, mode);
  }
  int remove(const std::string &path) override { return v_->remove(path); }
  int rename(const std::string &from, const std::string &to) override { return v_->rename(from, to); }
  int mkdir(const std::string &path) override { return v_->mkdir(path); }
  int rmdir(const std::string &path) override { return v_->rmdir(path); }
  int set_time(const std::string &path, unsigned date, unsigned time) override {
    return v_->set_time(path, date, time);
  }
  long free_space() override { return v_->free_space(); }
  int read_sectors(long lsect, int count, void *buf) override { return v_->read_sectors(lsect, count, buf); }
  int write_sectors(long lsect, int count, const void *buf) override {
    return v_->write_sectors(lsect, count, buf);
  }
  void sync() override { v_->sync(); }
  void invalidate() override { v_->invalidate(); }
  int reread_medium() override { return v_->reread_medium(); }
  void medium_changed() override { v_->medium_changed(); }
  // The one answer not forwarded to the volume. A virtual method added to dos::Drive needs its
  // forwarder above, or the base class version would run instead of the volume's.
  bool is_diskette() const override { return true; }

 private:
  std::shared_ptr<dos::Drive> v_;
};

void write_dos_file(const char *path, const std::string &data) {
  dos::Stream *s = dos::fopen(path, "wb");
  ASSERT_NE(s, nullptr) << path;
  ASSERT_EQ(dos::fwrite(data.data(), 1, data.size(), s), data.size());
  ASSERT_EQ(dos::fclose(s), 0);
}

TEST(ReadBack, WeakSectorAndUnreadableSectorOfAnInMemoryDiskette) {
  // The first file written onto a blank 1.44 MB diskette starts in its
  // first data sector: boot sector, two FATs of 9 sectors, 14 of root.
  constexpr long FIRST_DATA_SECTOR = 1 + 2 * 9 + 14;
  test::TempDir dir;
  // At one sector per cluster, 3000 bytes take six sectors, 33 to 38, so PKUNZIP.EXE starts at
  // FIRST_DATA_SECTOR + 6. That is how each fault below hits one chosen file.
  const std::string piece = test::pseudo_random(3000, 1), unzip = test::pseudo_random(700, 2);
  test::write_file(dir / "PIECE.ZIP", piece);
  test::write_file(dir / "PKUNZIP.EXE", unzip);
  const std::vector<WrittenFile> files = {{dos_path(dir / "PIECE.ZIP"), "A:\\ARCHIV01.ZIP"},
                                          {dos_path(dir / "PKUNZIP.EXE"), "A:\\PKUNZIP.EXE"}};
  struct Case {
    const char *what;
    long weak, unreadable;   // sectors, -1 for none
    bool same;
    std::string out;
  } cases[] = {
      {"read back as written", -1, -1, true, ""},
      {"weak sector", FIRST_DATA_SECTOR, -1, false,
       "Kontrola zapisu: A:\\ARCHIV01.ZIP na diskete c. 2 se lisi od zapsaneho!\n"
       "Disketa c. 2 je vadna; znovu zapisu na jinou: A:\\ARCHIV01.ZIP A:\\PKUNZIP.EXE\n"},
      {"sector that cannot be read", -1, FIRST_DATA_SECTOR + 6, false,
       "Kontrola zapisu: A:\\PKUNZIP.EXE na diskete c. 2 nelze precist!\n"
       "Disketa c. 2 je vadna; znovu zapisu na jinou: A:\\ARCHIV01.ZIP A:\\PKUNZIP.EXE\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const dos::fat::DisketteFormat *f = dos::fat::diskette_format('T');
    auto device = std::make_unique<dos::fat::MemoryDevice>(std::vector<uint8_t>(size_t(f->sectors) * 512));
    ASSERT_EQ(dos::fat::format_blank(*device, *f), 0);
    // Moving the unique_ptr leaves the device where it is, so this pointer stays good for setting
    // faults until drive 0 is replaced.
    dos::fat::MemoryDevice *medium = device.get();
    dos::host::set_drive(0, std::make_unique<VolumeDrive>(dos::fat::make_fat_volume(std::move(device))));
    write_dos_file("A:\\ARCHIV01.ZIP", piece);
    write_dos_file("A:\\PKUNZIP.EXE", unzip);
    // The faults are set after both files are written, so the data goes onto the medium intact and
    // only reading it back goes wrong.
    medium->corrupt_reads_of(c.weak);
    medium->fail_reads_of(c.unreadable);

    testing::internal::CaptureStdout();
    bool same = disk_reads_back('A', files, "c. 2");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(same, c.same);
    medium->corrupt_reads_of(-1);
    medium->fail_reads_of(-1);
    // What failed is not left on the diskette to be taken for good.
    EXPECT_EQ(dos::exists("A:\\ARCHIV01.ZIP"), c.same);
    // One bad file condemns the whole diskette: both copies are removed, even the one that read
    // back correctly.
    EXPECT_EQ(dos::exists("A:\\PKUNZIP.EXE"), c.same);
  }
  // This test has no fixture to clean up after it, so it takes its drive off A: itself.
  dos::host::set_drive(0, nullptr);
}

}  // namespace
}  // namespace engine_test
