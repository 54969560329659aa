// Volume labels written by absolute sector access on images made by
// mkfs.fat and mformat, read back by mtools and checked by fsck.fat, also
// when the writes stop part way; the label reader on raw root directories
// of blank images; the check of a label against the medium.
#include "common/volume_label.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/host.h"
#include "tests/support/memory_device.h"
#include "tests/support/support.h"
#include "tests/support/test_hooks.h"

namespace {

constexpr size_t ROOT_1440 = 19 * 512;  // 1 reserved + 2 FATs of 9 sectors

// The bytes of an image file as an in-memory diskette in drive A:.
dos::fat::MemoryDevice *insert_in_memory(const std::string &image) {
  const std::string bytes = test::read_file(image);
  return dos::fat::insert_memory_diskette(
      0, std::make_unique<dos::fat::MemoryDevice>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

class WriteLabel : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("DOS_DRIVE_A");
    dos::host::reset();
  }
  std::string image() const { return dir_ / "disk.img"; }
  // Runs an mtools command on the image.
  void mtools(const std::string &command) {
    std::string out;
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
  LabelResult label() {
    setenv("DOS_DRIVE_A", image().c_str(), 1);
    dos::host::reset();
    testing::internal::CaptureStdout();
    LabelResult result = write_volume_label('A', "PKBACK# 001");
    printed_ = testing::internal::GetCapturedStdout();
    dos::host::reset();
    return result;
  }
  // Root directory entry `i` of a 1.44 MB image.
  std::string entry(size_t i) { return test::read_file(image()).substr(ROOT_1440 + 32 * i, 32); }
  void patch(size_t at, const std::string &bytes) {
    std::string img = test::read_file(image());
    img.replace(at, bytes.size(), bytes);
    test::write_file(image(), img);
  }
  void expect_clean() { test::fsck_image(image()); }

  test::TempDir dir_;
  std::string printed_;
};

TEST_F(WriteLabel, SlotRules) {
  struct Case {
    const char *what;
    std::string make;     // how the image is made
    std::vector<std::string> files;
    std::string after;    // mtools command run after the files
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
      test::make_blank_image(image(), 1440, c.make.size() > 5 ? c.make.substr(5) : "");
    } else {
      std::remove(image().c_str());
      mtools(c.make);
    }
    for (const std::string &f : c.files) add_file(f);
    if (std::string(c.what) == "label in a later root sector") {
      for (int i = 0; i < 20; ++i) add_file("F" + std::to_string(i) + ".TXT");
      mtools("mlabel -i disk.img ::LATER");
    }
    if (!c.after.empty()) mtools(c.after);
    EXPECT_EQ(label(), LabelResult::done) << printed_;
    EXPECT_EQ(entry(c.slot).substr(0, 12), std::string("PKBACK# 001\x28", 12));
    EXPECT_EQ(test::mlabel(image()).find("PKBACK# 001") != std::string::npos, true)
        << test::mlabel(image());
    // Exactly one label entry in the root, every file kept.
    int labels = 0;
    for (size_t i = 0; i < 224; ++i) {
      std::string e = entry(i);
      if ((unsigned char)e[0] != 0xE5 && e[0] != 0 && (e[11] | 0x20) == 0x28) ++labels;
    }
    EXPECT_EQ(labels, 1);
    for (const std::string &f : c.files) {
      if (c.after.find(f) == std::string::npos) {
        EXPECT_NE(test::mdir(image()).find(f.substr(0, f.find('.'))), std::string::npos) << f;
      }
    }
    // The boot sector carries the label where the extended block is.
    EXPECT_EQ(test::read_file(image()).substr(43, 11), "PKBACK# 001");
    expect_clean();
  }
}

TEST_F(WriteLabel, LabelWithArchiveBitClearIsFoundAndReplaced) {
  test::make_blank_image(image(), 1440, "OLDLABEL");
  add_file("A.TXT");
  patch(ROOT_1440 + 11, "\x08");
  EXPECT_EQ(label(), LabelResult::done);
  EXPECT_EQ(entry(0).substr(0, 12), std::string("PKBACK# 001\x28", 12));
  EXPECT_EQ(entry(1).substr(0, 11), "A       TXT");
  expect_clean();
}

TEST_F(WriteLabel, BootSectorWithoutExtendedBlockKeepsItsBytes) {
  test::make_blank_image(image(), 1440);
  patch(38, std::string(1, '\0'));
  std::string before = test::read_file(image()).substr(0, 512);
  EXPECT_EQ(label(), LabelResult::done);
  EXPECT_EQ(test::read_file(image()).substr(0, 512), before);
  EXPECT_EQ(entry(0).substr(0, 11), "PKBACK# 001");
}

TEST_F(WriteLabel, FullRootDirectoryGetsNoLabel) {
  // 112 root entries on a 360 KB diskette, every one a file.
  test::make_blank_image(image(), 360);
  for (int i = 0; i < 112; ++i) add_file("F" + std::to_string(i) + ".TXT");
  std::string before = test::read_file(image());
  EXPECT_EQ(label(), LabelResult::not_written);
  EXPECT_NE(printed_.find("PKBACK# 001"), std::string::npos) << printed_;
  EXPECT_EQ(test::read_file(image()), before);
  expect_clean();
}

TEST_F(WriteLabel, HostDirectoryDriveReportsTheError) {
  setenv("DOS_DRIVE_A", dir_.path().c_str(), 1);
  dos::host::reset();
  EXPECT_EQ(write_volume_label('A', "PKBACK# 001"), LabelResult::unreadable);
}

// The label's writes cut short after each of them (a kill, a power loss):
// what the medium holds then is either clean for fsck.fat or repaired by it
// without loss of a file, and once the first write is there the repair
// keeps the new label (fsck.fat copies the root directory's label into the
// boot sector, while it would drop a boot sector's label that the root
// directory lacks).
TEST_F(WriteLabel, EveryPrefixOfItsWritesIsRepairedToTheNewLabel) {
  struct Case {
    const char *what;
    const char *old_label;   // "" for none
    std::vector<std::string> files;
  } cases[] = {
      {"blank diskette", "", {}},
      {"diskette with a label and a file", "OLDLABEL", {"A.TXT"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::make_blank_image(image(), 1440, c.old_label);
    for (const std::string &f : c.files) add_file(f);
    for (long n = 0;; ++n) {
      SCOPED_TRACE("writes that reach the medium: " + std::to_string(n));
      ASSERT_LT(n, 4);
      dos::fat::MemoryDevice *medium = insert_in_memory(image());
      medium->fail_writes_after(n, EIO);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const LabelResult result = write_volume_label('A', "PKBACK# 001");
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      const std::string cut = dir_ / "cut.img";
      test::write_file(cut, std::string(medium->data().begin(), medium->data().end()));
      dos::host::set_drive(0, nullptr);
      if (result == LabelResult::done) {
        test::fsck_image(cut);
        EXPECT_NE(test::mlabel(cut).find("PKBACK# 001"), std::string::npos);
        break;
      }
      std::string repair;
      const int status = test::shell("fsck.fat -a '" + cut + "'", &repair);
      EXPECT_TRUE(status == 0 || status == 1) << repair;
      test::fsck_image(cut);
      const std::string label = test::mlabel(cut);
      if (n == 0)
        EXPECT_EQ(label.find("PKBACK# 001"), std::string::npos) << label;
      else
        EXPECT_NE(label.find("PKBACK# 001"), std::string::npos) << label << repair;
      for (const std::string &f : c.files)
        EXPECT_NE(test::mdir(cut).find(f.substr(0, f.find('.'))), std::string::npos) << f;
    }
  }
}

// The check of a label against what the diskette holds, in either of its
// two copies.
TEST_F(WriteLabel, CheckFindsEitherCopyChangedOrUnreadable) {
  const size_t boot_label = 43;
  struct Case {
    const char *what;
    size_t patch_at;        // 0: nothing changed
    long unreadable;        // sector whose reads fail, -1 for none
    LabelResult result;
  } cases[] = {
      {"both copies as written", 0, -1, LabelResult::done},
      {"root directory entry changed", ROOT_1440 + 10, -1, LabelResult::differs},
      {"boot sector copy changed", boot_label + 10, -1, LabelResult::differs},
      {"root directory unreadable", 0, 19, LabelResult::unreadable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::make_blank_image(image(), 1440);
    ASSERT_EQ(label(), LabelResult::done);
    if (c.patch_at) patch(c.patch_at, "X");
    dos::fat::MemoryDevice *medium = insert_in_memory(image());
    medium->fail_reads_of(c.unreadable);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_volume_label('A', "PKBACK# 001"), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(check_volume_label('A', "PKBACK# 002"),
              c.unreadable < 0 ? LabelResult::differs : LabelResult::unreadable);
    dos::host::set_drive(0, nullptr);
  }
}

// Raw root directory entries on a blank 1.44 MB image.
class ReadLabel : public ::testing::Test {
 protected:
  static constexpr size_t ROOT = 19 * 512;   // 1 reserved sector, 2 FATs of 9
  std::string entry(const std::string &name11, unsigned char attr) {
    std::string e = name11.substr(0, 11);
    e.resize(11, ' ');
    e += char(attr);
    e.resize(32, '\0');
    e[26] = 0;
    return e;
  }
  void TearDown() override {
    unsetenv("DOS_DRIVE_A");
    dos::host::reset();
  }
  LabelResult read(char *label) {
    setenv("DOS_DRIVE_A", image_.c_str(), 1);
    dos::host::reset();
    return read_volume_label(label, 0);
  }
  test::TempDir dir_;
  std::string image_ = dir_ / "disk.img";
};

TEST_F(ReadLabel, LabelsInTheRootDirectory) {
  const std::string file = entry("FILE    TXT", 0x20);
  struct Case {
    const char *what;
    const char *mkfs_label;     // label given to mkfs.fat, "" for none
    std::vector<std::string> root;   // entries written from the first one on
    const char *label;
  } cases[] = {
      {"no label", "", {}, ""},
      {"label made by mkfs.fat", "PKBACK# 001", {}, "PKBACK# 001"},
      {"label with the archive bit", "", {entry("PKBACK# 002", 0x28)}, "PKBACK# 002"},
      {"deleted label passed over", "", {entry("\xE5KBACK# 001", 0x08), file, entry("PKBACK# 003", 0x08)},
       "PKBACK# 003"},
      {"label in the second sector", "", std::vector<std::string>(16, file), "PKBACK# 004"},
      {"full root without a label", "", std::vector<std::string>(224, file), ""},
      {"label with trailing blanks", "", {entry("DATA", 0x08)}, "DATA       "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::make_blank_image(image_, 1440, c.mkfs_label);
    std::vector<std::string> root = c.root;
    if (std::string(c.what) == "label in the second sector") root.push_back(entry("PKBACK# 004", 0x28));
    std::string img = test::read_file(image_);
    for (size_t i = 0; i < root.size(); ++i) img.replace(ROOT + 32 * i, 32, root[i]);
    // Behind a full root directory lies the data area: a label there is not
    // the diskette's.
    if (root.size() == 224) img.replace(ROOT + 32 * 224, 32, entry("PKBACK# 009", 0x08));
    test::write_file(image_, img);
    char label[12] = "unchanged";
    EXPECT_EQ(read(label), LabelResult::done);
    EXPECT_STREQ(label, c.label);
  }
}

// A worn root directory: a sector that cannot be read loses only its own
// entries, so a label in another sector is found; one whose own sector
// cannot be read is reported as unreadable, and the caller asks again.
TEST_F(ReadLabel, ASectorOfTheRootDirectoryLostLosesOnlyItsEntries) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  const std::string file = entry("FILE    TXT", 0x20);
  struct Case {
    size_t label_at;    // entry of the label
    long bad;           // sector that cannot be read
    bool found;
  } cases[] = {{16, 19, true}, {0, 20, true}, {40, 20, true}, {0, 19, false}, {16, 20, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.label_at) + " " + std::to_string(c.bad));
    test::make_blank_image(image_, 1440);
    std::string img = test::read_file(image_);
    for (size_t i = 0; i < c.label_at; ++i) img.replace(ROOT + 32 * i, 32, file);
    img.replace(ROOT + 32 * c.label_at, 32, entry("PKBACK# 005", 0x28));
    test::write_file(image_, img);
    setenv("DOS_TEST_BAD_SECTORS", (image_ + ":" + std::to_string(c.bad)).c_str(), 1);
    char label[12] = "unchanged";
    testing::internal::CaptureStderr();
    const LabelResult got = read(label);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("DOS_TEST_BAD_SECTORS");
    EXPECT_EQ(got, c.found ? LabelResult::done : LabelResult::unreadable);
    EXPECT_STREQ(label, c.found ? "PKBACK# 005" : "unchanged");
    EXPECT_EQ(err, c.found ? "" : "Chyba: Input/output error\n");
  }
}

TEST_F(ReadLabel, EmptyDriveIsReported) {
  image_ = dir_ / "none##.img";
  char label[12] = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(label), LabelResult::unreadable);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Chyba: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_STREQ(label, "unchanged");
}

}  // namespace
