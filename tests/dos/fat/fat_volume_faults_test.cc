// The FAT code over an in-memory sector device: injected write and read
// failures, malformed boot sectors, broken and looping cluster chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/fat/fat_records.h"
#include "dos/fat/fat_volume.h"
#include "dos/fat/format.h"
#include "tests/dos/fat/fat_support.h"
#include "tests/support/memory_device.h"

using namespace fattest;
using dos::fat::MemoryDevice;

namespace {

std::vector<uint8_t> blank(char type) {
  const dos::fat::DisketteFormat *f = dos::fat::diskette_format(type);
  MemoryDevice dev(std::vector<uint8_t>(size_t(f->sectors) * 512));
  EXPECT_EQ(dos::fat::format_blank(dev, *f), 0);
  return dev.data();
}

struct Mounted {
  MemoryDevice *dev;
  std::shared_ptr<dos::Drive> drive;
};

Mounted mount(std::vector<uint8_t> image) {
  auto dev = std::make_unique<MemoryDevice>(std::move(image));
  MemoryDevice *raw = dev.get();
  return {raw, dos::fat::make_fat_volume(std::move(dev))};
}

::testing::AssertionResult clean(const std::vector<uint8_t> &image) {
  test::TempDir dir;
  test::write_file(dir / "i.img", std::string(image.begin(), image.end()));
  return image_clean(dir / "i.img");
}

// FAT12 entry `cl` := v in both FATs of a 1.44 MB image.
void set_fat12(std::vector<uint8_t> &img, unsigned cl, unsigned v) {
  for (int copy = 0; copy < 2; ++copy) {
    uint8_t *p = img.data() + 512 * (1 + 9 * copy) + cl + cl / 2;
    unsigned old = dos::fat::get16(p);
    dos::fat::put16(p, cl & 1 ? (old & 0xF) | v << 4 : (old & 0xF000) | v);
  }
}

TEST(FatFailingDevice, WriteErrorAfterNSectorsIsReportedAndRecoverable) {
  // 0: the directory entry cannot be made; larger counts fail later, in the
  // data, in the FAT copies or in the final directory update.
  long total;
  {
    Mounted m = mount(blank('T'));
    ASSERT_EQ(drive_write(*m.drive, "\\F.BIN", pattern_data(20000, 1)), 0);
    total = m.dev->sectors_written();
  }
  struct Case {
    long allowed;
    int error;
  } cases[] = {{0, EIO},          {1, EIO},          {2, EIO},         {3, EIO},
               {4, EIO},          {10, ENOSPC},      {total / 2, EIO}, {total - 2, EIO},
               {total - 1, EIO}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.allowed);
    Mounted m = mount(blank('T'));
    long free_before = m.drive->free_space();
    m.dev->fail_writes_after(c.allowed, c.error);
    errno = 0;
    EXPECT_EQ(drive_write(*m.drive, "\\F.BIN", pattern_data(20000, 1)), -1);
    EXPECT_EQ(errno, c.error);
    // The medium works again; the caller removes the partial file.
    m.dev->fail_writes_after(-1, 0);
    dos::DirEntry e;
    if (m.drive->stat("\\F.BIN", e) == 0) {
      EXPECT_EQ(m.drive->remove("\\F.BIN"), 0);
    }
    m.drive->sync();
    EXPECT_EQ(m.drive->free_space(), free_before);
    EXPECT_TRUE(clean(m.dev->data()));
  }
}

// A file goes to the medium in runs: its data in one write per run of
// adjacent clusters, then, when it is closed, both FAT copies and its
// directory sector in the root directory behind them in one write. A blank
// is made without a sync, and a sync reaches the device only when
// something was written since the last one.
TEST(FatDeviceWrites, FilesInRunsOneSyncAfterWriting) {
  const dos::fat::DisketteFormat *f = dos::fat::diskette_format('T');
  {
    MemoryDevice dev(std::vector<uint8_t>(size_t(f->sectors) * 512));
    ASSERT_EQ(dos::fat::format_blank(dev, *f), 0);
    EXPECT_EQ(dev.syncs(), 0);
  }
  Mounted m = mount(blank('T'));
  const std::string data = pattern_data(300000, 4);  // 586 clusters, the last one partly
  struct Step {
    const char *what;
    long chunk;        // bytes per pwrite
    long data_calls;   // device writes for the data
  } steps[] = {{"one write", 300000, 2}, {"64 KiB writes", 65536, 6}};
  for (const Step &k : steps) {
    SCOPED_TRACE(k.what);
    long before = m.dev->write_calls();
    ASSERT_EQ(drive_write(*m.drive, "\\F.BIN", data, k.chunk), 0);
    // The new entry at the open, the data, then at the close the FATs and
    // the entry.
    EXPECT_EQ(m.dev->write_calls() - before, 1 + k.data_calls + 1);
    EXPECT_EQ(drive_read(*m.drive, "\\F.BIN"), data);
    EXPECT_TRUE(clean(m.dev->data()));
    ASSERT_EQ(m.drive->remove("\\F.BIN"), 0);
  }
  long syncs = m.dev->syncs();
  m.drive->sync();
  EXPECT_EQ(m.dev->syncs(), syncs + 1);
  m.drive->sync();
  m.drive->flush();
  EXPECT_EQ(m.dev->syncs(), syncs + 1);
  ASSERT_EQ(drive_write(*m.drive, "\\G.BIN", "g"), 0);
  m.drive->flush();
  EXPECT_EQ(m.dev->syncs(), syncs + 1);
  m.drive->sync();
  EXPECT_EQ(m.dev->syncs(), syncs + 2);
}

TEST(FatFailingDevice, ReadErrorsGiveEio) {
  Mounted m = mount(blank('T'));
  ASSERT_EQ(m.drive->mkdir("\\SUB"), 0);
  ASSERT_EQ(drive_write(*m.drive, "\\SUB\\F.BIN", "data"), 0);
  EXPECT_TRUE(clean(m.dev->data()));
  const long root = 19, sub = 33, file = 34;  // first root, SUB and F.BIN sectors
  for (long bad : {root, sub, file}) {
    SCOPED_TRACE(bad);
    m.dev->fail_reads_of(bad);
    errno = 0;
    auto f = m.drive->open("\\SUB\\F.BIN", dos::OpenMode::Read);
    char buf[8];
    if (f) {
      EXPECT_EQ(f->pread(buf, 4, 0), -1);
    }
    EXPECT_EQ(errno, EIO);
  }
  m.dev->fail_reads_of(0);
  m.drive->invalidate();
  std::vector<dos::DirEntry> entries;
  EXPECT_EQ(m.drive->list("\\", entries), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(FatMalformed, BootSectorsWithAbsurdFieldsAreRefused) {
  struct Case {
    const char *what;
    int offset;
    int width;  // 1 or 2 bytes
    unsigned value;
  } cases[] = {
      {"bytes per sector 0", 11, 2, 0},       {"bytes per sector 1024", 11, 2, 1024},
      {"sectors per cluster 0", 13, 1, 0},    {"sectors per cluster 3", 13, 1, 3},
      {"no reserved sector", 14, 2, 0},       {"FAT count 0", 16, 1, 0},
      {"FAT count 200", 16, 1, 200},          {"root entries 0", 17, 2, 0},
      {"root beyond the image", 17, 2, 0xFFFF}, {"total beyond the image", 19, 2, 5000},
      {"total 0", 19, 2, 0},                  {"FAT size 0", 22, 2, 0},
      {"FAT too small", 22, 2, 1},            {"FATs beyond the image", 22, 2, 0xFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = blank('T');
    if (c.width == 1) img[size_t(c.offset)] = uint8_t(c.value);
    else dos::fat::put16(&img[size_t(c.offset)], c.value);
    std::vector<uint8_t> before = img;
    Mounted m = mount(img);
    std::vector<dos::DirEntry> entries;
    errno = 0;
    EXPECT_EQ(m.drive->list("\\", entries), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(m.drive->open("\\NEW.TXT", dos::OpenMode::CreateTruncate));
    EXPECT_EQ(m.drive->mkdir("\\D"), -1);
    EXPECT_EQ(m.drive->free_space(), -1);
    char sector[512];
    EXPECT_EQ(m.drive->read_sectors(0, 1, sector), 0);  // the label reader still gets sector 0
    EXPECT_EQ(m.dev->data(), before);
  }
}

TEST(FatMalformed, TruncatedGarbageAndEmptyMedia) {
  std::vector<uint8_t> truncated = blank('T');
  truncated.resize(100 * 512);
  std::vector<std::vector<uint8_t>> media = {truncated, std::vector<uint8_t>(2880 * 512, 0xAB),
                                             std::vector<uint8_t>(), std::vector<uint8_t>(300, 0)};
  for (auto &img : media) {
    Mounted m = mount(img);
    std::vector<dos::DirEntry> entries;
    EXPECT_EQ(m.drive->list("\\", entries), -1);
    EXPECT_EQ(errno, EIO);
  }
}

TEST(FatMalformed, BrokenChainsAreErrorsNotLoops) {
  // F.BIN takes clusters 2..4 and SUB cluster 5 on a fresh 1.44 MB image.
  std::vector<uint8_t> good;
  {
    Mounted m = mount(blank('T'));
    ASSERT_EQ(drive_write(*m.drive, "\\F.BIN", pattern_data(1500, 1)), 0);
    ASSERT_EQ(m.drive->mkdir("\\SUB"), 0);
    good = m.dev->data();
    ASSERT_TRUE(clean(good));
  }
  struct Case {
    const char *what;
    unsigned cluster, value;
    bool file_fails, dir_fails;
  } cases[] = {
      {"file loops back", 4, 2, true, false},    {"file runs into a free cluster", 3, 0, true, false},
      {"file ends early", 3, 0xFFF, true, false}, {"file points past the end", 3, 0xF00, true, false},
      {"directory loops on itself", 5, 5, false, true}, {"directory into a bad cluster", 5, 0xFF7, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = good;
    set_fat12(img, c.cluster, c.value);
    Mounted m = mount(img);
    std::vector<dos::DirEntry> entries;
    EXPECT_EQ(m.drive->list("\\SUB", entries) != 0, c.dir_fails);
    auto f = m.drive->open("\\F.BIN", dos::OpenMode::ReadWrite);
    EXPECT_EQ(!f, c.file_fails);
    if (!f) {
      EXPECT_EQ(errno, EIO);
    }
    // Removing follows what it can of the chain and stops.
    EXPECT_EQ(m.drive->rmdir("\\SUB") == 0, !c.dir_fails);
    f.reset();
    EXPECT_EQ(m.drive->remove("\\F.BIN"), 0);
  }
}

}  // namespace

namespace worn {

// A 1.44 MB volume with twenty small files (A0.TXT .. A19.TXT, clusters 2 to
// 21: their entries fill the first root sector and begin the second), BIG.BIN
// over clusters 22 to 421 (its FAT entries in the first and second FAT
// sector) and LATE.BIN behind it (second FAT sector only).
struct Files {
  std::vector<uint8_t> image;
  std::vector<std::pair<std::string, std::string>> files;
};

const Files &files() {
  static const Files made = [] {
    Files out;
    Mounted m = mount(blank('T'));
    for (int i = 0; i < 20; ++i) out.files.push_back({"\\A" + std::to_string(i) + ".TXT", pattern_data(300, i)});
    out.files.push_back({"\\BIG.BIN", pattern_data(400 * 512, 99)});
    out.files.push_back({"\\LATE.BIN", pattern_data(3000, 100)});
    for (const auto &f : out.files) EXPECT_EQ(drive_write(*m.drive, f.first, f.second), 0);
    m.drive->sync();
    out.image = m.dev->data();
    return out;
  }();
  return made;
}

// A device whose reads of one sector fail `failures` times, then succeed.
class FlakyDevice : public dos::fat::SectorDevice {
 public:
  FlakyDevice(std::vector<uint8_t> image, long sector, int failures)
      : dev_(std::move(image)), sector_(sector), failures_(failures) {}
  int read(long first, int count, void *buf) override {
    if (sector_ >= first && sector_ < first + count && failures_ > 0) {
      --failures_;
      errno = EIO;
      return -1;
    }
    return dev_.read(first, count, buf);
  }
  int write(long first, int count, const void *buf) override { return dev_.write(first, count, buf); }
  long sector_count() const override { return dev_.sector_count(); }
  int sync() override { return 0; }

 private:
  MemoryDevice dev_;
  long sector_;
  int failures_;
};

}  // namespace worn

// A worn diskette read as far as it can be: the FAT's second copy serves
// where the first cannot be read and the other way round, only a sector that
// no copy gives loses the files whose chains pass through it, and an
// unreadable sector of the root directory loses only its own entries. The
// volume is listed as worn (1) and is never written.
TEST(FatWornDiskette, EachCopyOfTheFatServesAndOnlyWhatIsLostIsLost) {
  const worn::Files &w = worn::files();
  const long fat1 = 1, fat2 = 10, root = 19;
  struct Case {
    const char *what;
    std::vector<long> bad;
    std::vector<std::string> lost;   // files that cannot be opened
    std::vector<std::string> unlisted;
  } cases[] = {
      {"first FAT copy", {fat1}, {}, {}},
      {"second FAT copy", {fat2 + 1}, {}, {}},
      {"each copy a sector", {fat1, fat2 + 1}, {}, {}},
      {"both copies of the first FAT sector", {fat1, fat2}, {}, {}},
      {"both copies of the second FAT sector", {fat1 + 1, fat2 + 1}, {"\\BIG.BIN", "\\LATE.BIN"}, {}},
      {"the first root sector", {root}, {}, {}},
  };
  // Both copies of the first sector: every file that starts there.
  for (int i = 0; i < 20; ++i) cases[3].lost.push_back("\\A" + std::to_string(i) + ".TXT");
  cases[3].lost.push_back("\\BIG.BIN");
  for (int i = 0; i < 16; ++i) cases[5].unlisted.push_back("A" + std::to_string(i) + ".TXT");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mounted m = mount(w.image);
    m.dev->fail_reads_of(-1);
    for (long s : c.bad) m.dev->also_fail_reads_of(s);
    std::vector<dos::DirEntry> listed;
    EXPECT_EQ(m.drive->list("\\", listed), 1);
    EXPECT_EQ(listed.size(), w.files.size() - c.unlisted.size());
    for (const auto &f : w.files) {
      SCOPED_TRACE(f.first);
      const bool unlisted = std::find(c.unlisted.begin(), c.unlisted.end(), f.first.substr(1)) != c.unlisted.end();
      const bool lost = std::find(c.lost.begin(), c.lost.end(), f.first) != c.lost.end();
      errno = 0;
      auto file = m.drive->open(f.first, dos::OpenMode::Read);
      EXPECT_EQ(!file, lost || unlisted);
      if (!file) {
        EXPECT_EQ(errno, EIO);   // never "not there": it may be
        continue;
      }
      file.reset();
      EXPECT_EQ(drive_read(*m.drive, f.first), f.second);
    }
    // Nothing is written to a worn diskette.
    errno = 0;
    EXPECT_EQ(drive_write(*m.drive, "\\NEW.TXT", "x"), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(m.drive->remove("\\LATE.BIN"), -1);
    EXPECT_EQ(m.drive->mkdir("\\D"), -1);
    EXPECT_EQ(m.drive->free_space(), -1);
    m.drive->sync();
    EXPECT_EQ(m.dev->sectors_written(), 0);
  }
}

// The drive's own retries: a sector that reads at the third try is read;
// one that fails three times counts as failed.
TEST(FatWornDiskette, ASectorIsTriedThreeTimes) {
  const worn::Files &w = worn::files();
  for (int failures : {1, 2, 3}) {
    SCOPED_TRACE(failures);
    const long sector = 33 + 22;   // a sector of BIG.BIN
    auto dev = dos::fat::with_read_retries(std::make_unique<worn::FlakyDevice>(w.image, sector, failures));
    auto drive = dos::fat::make_fat_volume(std::move(dev));
    EXPECT_EQ(drive_read(*drive, "\\BIG.BIN") == w.files[20].second, failures < dos::fat::READ_TRIES);
  }
}
