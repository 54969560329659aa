// The drive-independent part of the host layer over an in-memory diskette
// drive: volume labels in searches, a full disk, absolute sectors, and what
// a child and the drive see around a spawn.
#include <cstring>
#include <map>

#include "fixture.h"

namespace {

// One root directory in memory, a label, and room for `capacity` bytes.
class FakeDiskette : public dos::Drive {
 public:
  struct File {
    std::string data;
  };
  // Keys have the form key() makes. The map's sorted order is the order list() reports, which the
  // expected search results rely on, and adding a file does not move the others, so the references
  // that open MemFiles hold stay good.
  std::map<std::string, File> files;  // upper-case names
  // Only file data counts against this, with no rounding to clusters: the 3 + 1 bytes of SetUp
  // leave 99996 free.
  long capacity = 100000;
  int syncs = 0, invalidations = 0, written_by_child = 0;
  long bytes_read = 0;  // asked of pread
  unsigned char sectors[8][512] = {};

  // Summed anew at each call, so truncating or removing a file frees its room at once.
  long used() const {
    long n = 0;
    for (const auto &f : files) n += long(f.second.data.size());
    return n;
  }

  // An open file works directly on the string inside the drive's map and keeps no copy. The entry
  // must therefore stay in the map, and the drive alive, as long as the MemFile is used.
  class MemFile : public dos::DriveFile {
   public:
    MemFile(FakeDiskette &d, std::string &data) : d_(d), data_(data) {}
    long pread(void *buf, long n, long offset) override {
      // Counts what was asked for, not what was delivered, and does so before the end-of-file
      // check. The read tests measure the stream's request sizes with it.
      d_.bytes_read += n;
      if (offset >= long(data_.size())) return 0;
      long take = std::min(n, long(data_.size()) - offset);
      std::memcpy(buf, data_.data() + offset, size_t(take));
      return take;
    }
    long pwrite(const void *buf, long n, long offset) override {
      // Only bytes beyond the present end need room. Writing 4 bytes at offset 1 of a 3-byte file
      // grows it by 2, and overwriting within the file works even on a full disk.
      long grow = std::max(0L, offset + n - long(data_.size()));
      // A write fits whole or stores nothing, so used() cannot pass the capacity through a write.
      if (d_.used() + grow > d_.capacity) {
        errno = ENOSPC;
        return -1;
      }
      // A write that starts beyond the end leaves a gap, which resize fills with zero bytes.
      if (grow) data_.resize(size_t(offset + n));
      std::memcpy(data_.data() + offset, buf, size_t(n));
      return n;
    }
    long size() override { return long(data_.size()); }
    int truncate(long length) override {
      data_.resize(size_t(length));
      return 0;
    }
    int flush() override { return 0; }
    int close() override { return 0; }

   private:
    FakeDiskette &d_;
    std::string &data_;
  };

  // Drops the leading backslash, so "\a.zip" becomes "A.ZIP". The path must hold at least that one
  // character, since substr(1) throws on an empty string.
  static std::string key(const std::string &path) { return dos::host::upper(path.substr(1)); }

  // Knows the root directory only. The label is reported every time, ahead of the files; leaving
  // it out of a search that did not ask for it is the caller's work, and that is what the label
  // test checks.
  int list(const std::string &dir, std::vector<dos::DirEntry> &out) override {
    if (dir != "\\") {
      errno = ENOENT;
      return -1;
    }
    out.clear();
    dos::DirEntry label;
    // Eleven characters without a dot: eight for the name, padded with a space, and three for the
    // extension. The pattern "*.001" has to match this form too.
    label.name = "PKBACK# 001";
    label.attrib = dos::FA_LABEL | dos::FA_ARCH;
    out.push_back(label);
    for (const auto &f : files) {
      dos::DirEntry e;
      e.name = f.first;
      e.attrib = dos::FA_ARCH;
      e.size = uint32_t(f.second.data.size());
      out.push_back(e);
    }
    return 0;
  }
  // Looks among the files only, so the label and the root itself give ENOENT.
  int stat(const std::string &path, dos::DirEntry &out) override {
    auto it = files.find(key(path));
    if (it == files.end()) {
      errno = ENOENT;
      return -1;
    }
    // Clears whatever the caller's entry held before, so that fields not set here have their
    // defaults.
    out = dos::DirEntry{};
    out.name = it->first;
    out.attrib = dos::FA_ARCH;
    out.size = uint32_t(it->second.data.size());
    return 0;
  }
  std::unique_ptr<dos::DriveFile> open(const std::string &path, dos::OpenMode mode) override {
    auto it = files.find(key(path));
    // This mode makes a missing entry and empties an existing one, whose old bytes no longer count
    // as used before the first write. Any other mode needs the file to be there.
    if (mode == dos::OpenMode::CreateTruncate) {
      File &f = files[key(path)];
      f.data.clear();
      return std::make_unique<MemFile>(*this, f.data);
    }
    if (it == files.end()) {
      errno = ENOENT;
      return nullptr;
    }
    return std::make_unique<MemFile>(*this, it->second.data);
  }
  // erase returns the number of entries removed, so a missing name gives -1.
  int remove(const std::string &path) override { return files.erase(key(path)) ? 0 : -1; }
  int rename(const std::string &, const std::string &) override { return -1; }
  int mkdir(const std::string &) override { return -1; }
  int rmdir(const std::string &) override { return -1; }
  int set_time(const std::string &, unsigned, unsigned) override { return 0; }
  long free_space() override { return capacity - used(); }
  int read_sectors(long lsect, int count, void *buf) override {
    // The last sector is 7: three sectors from 5 pass, as 5 + 3 is 8, but one sector from 8 fails.
    if (lsect < 0 || lsect + count > 8) {
      errno = EIO;
      return -1;
    }
    // The rows of the array lie next to each other, so one copy covers several sectors.
    std::memcpy(buf, sectors[lsect], size_t(count) * 512);
    return 0;
  }
  int write_sectors(long lsect, int count, const void *buf) override {
    if (lsect < 0 || lsect + count > 8) {
      errno = EIO;
      return -1;
    }
    std::memcpy(sectors[lsect], buf, size_t(count) * 512);
    return 0;
  }
  void sync() override { ++syncs; }
  void written_elsewhere() override { ++written_by_child; }
  void invalidate() override { ++invalidations; }
  // Only handed on to a child as text; the test prints it and does not open it.
  std::string child_mapping() const override { return "/images/disk02.img"; }
  bool is_diskette() const override { return true; }
};

// A: is the diskette in memory and D: a host directory, so a test can copy between the two kinds
// of drive.
class DosFake : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    env("DOS_DRIVE_D", root_);
    auto fake = std::make_unique<FakeDiskette>();
    // Taken before the move, because the host layer owns the drive afterwards; disk_ only looks
    // into it.
    disk_ = fake.get();
    disk_->files["A.ZIP"].data = "zip";
    disk_->files["README"].data = "r";
    dos::host::set_drive(0, std::move(fake));
  }
  // Joined with a bar, since the label itself contains a space.
  static std::string names(const char *pattern, int attrib) {
    return found_names(pattern, attrib, "|");
  }
  FakeDiskette *disk_ = nullptr;
};

TEST_F(DosFake, DosFakeDriveLabelOnlyWithItsBit) {
  struct Case {
    const char *pattern;
    int attrib;
    const char *found;
  } cases[] = {
      {"A:\\*.*", 0, "A.ZIP|README"},
      {"A:\\*.*", dos::FA_LABEL, "PKBACK# 001|A.ZIP|README"},
      {"A:\\PKBACK#*.*", dos::FA_LABEL, "PKBACK# 001"},
      {"A:*.001", dos::FA_LABEL, "PKBACK# 001"},
      {"A:\\*.ZIP", dos::FA_LABEL | dos::FA_DIREC, "A.ZIP"},
  };
  // The label bit adds the label to the files found and does not limit the search to it: "*.*"
  // with the bit gives all three names.
  for (const Case &c : cases) EXPECT_EQ(names(c.pattern, c.attrib), c.found) << c.pattern;
  EXPECT_TRUE(dos::drive_is_diskette(0));
  EXPECT_EQ(dos::file_length("a:\\a.zip"), 3);
  EXPECT_EQ(dos::disk_free(0), 100000 - 4);
}

TEST_F(DosFake, DosFakeDriveFullDiskFailsTheWrite) {
  dos::Stream *s = dos::fopen("A:\\BIG.ZIP", "wb");
  ASSERT_NE(s, nullptr);
  int rc;
  // 200000 characters cannot fit into the 99996 free bytes, so the end must come before the count
  // runs out.
  fputc_until_eof(s, 'x', 200000, rc);
  EXPECT_EQ(rc, dos::DOS_EOF);
  EXPECT_EQ(errno, ENOSPC);
  // The close reports the earlier failure again, so a caller that checks only the close still
  // learns of the loss.
  EXPECT_EQ(dos::fclose(s), dos::DOS_EOF);
  EXPECT_LE(disk_->used(), disk_->capacity);

  // Gives back the room taken by the first attempt, so that the exact count below holds.
  dos::remove("A:\\BIG.ZIP");
  s = dos::fopen("A:\\BIG.ZIP", "wb");
  ASSERT_NE(s, nullptr);
  std::string block(99997, 'y');  // one byte more than the free space
  // A large block goes straight to the drive, so the short write shows at once.
  EXPECT_LT(dos::fwrite(block.data(), 1, block.size(), s), block.size());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dos::fclose(s), dos::DOS_EOF);
}

// After a seek the stream fetches what the next read asks for; reading on
// from there fills the whole buffer; a copy fetches what it copies.
TEST_F(DosFake, DosFakeDriveReadsFitTheAccess) {
  disk_->files["BIG.BIN"].data = std::string(300000, 'b');
  dos::Stream *s = dos::fopen("A:\\BIG.BIN", "rb");
  ASSERT_NE(s, nullptr);
  unsigned char rec[46];
  struct Step {
    long seek;     // -1: read on without a seek
    size_t read;
    long fetched;  // bytes asked of the drive by this read
  } steps[] = {{100000, 30, 30}, {-1, 46, 65536}, {-1, 46, 0}, {200000, 46, 46}, {5, 1, 1},
               {-1, 30, 65536}};
  // The buffer is 65536 bytes. The second step fills it from offset 100030, the third takes its 46
  // bytes from there and asks the drive for nothing, and the seek to 200000 leaves that range, so
  // just 46 are fetched.
  for (const Step &k : steps) {
    long before = disk_->bytes_read;
    if (k.seek >= 0) {
      ASSERT_EQ(dos::fseek(s, k.seek, SEEK_SET), 0);
    }
    EXPECT_EQ(dos::fread(rec, 1, k.read, s), k.read);
    EXPECT_EQ(disk_->bytes_read - before, k.fetched) << k.seek << " " << k.read;
  }
  // A copy reads no more than it takes, also when no seek came before.
  ASSERT_EQ(dos::fseek(s, 250000, SEEK_SET), 0);
  // This read follows a seek and fetches only its 30 bytes, so nothing is left in the buffer and
  // all 1000 bytes of the copy must come from the drive.
  EXPECT_EQ(dos::fread(rec, 1, 30, s), 30u);
  dos::Stream *out = dos::fopen("D:\\OUT.BIN", "wb");
  ASSERT_NE(out, nullptr);
  long before = disk_->bytes_read;
  EXPECT_EQ(dos::fcopy(s, out, 1000), 1000);
  EXPECT_EQ(disk_->bytes_read - before, 1000);
  EXPECT_EQ(dos::fclose(out), 0);
  dos::fclose(s);
}

// Copies to and from a drive that has no in-kernel copy go in blocks; a
// full disk shows in the count, the error and the close.
TEST_F(DosFake, DosFakeDriveCopiesInBlocks) {
  std::string data;
  // The pattern repeats after 251 bytes, which fits no power-of-two block evenly, so a block
  // copied twice or out of place shows in the comparison.
  for (int i = 0; i < 150000; ++i) data += char(i % 251);
  make_file("src.bin", data);
  dos::Stream *in = dos::fopen("D:\\SRC.BIN", "rb");
  dos::Stream *out = dos::fopen("A:\\COPY.BIN", "wb");
  ASSERT_TRUE(in && out);
  // Leaves the source at offset 90000, where the next copy goes on.
  EXPECT_EQ(dos::fcopy(in, out, 90000), 90000);
  EXPECT_EQ(dos::fclose(out), 0);
  EXPECT_EQ(disk_->files["COPY.BIN"].data, data.substr(0, 90000));
  out = dos::fopen("A:\\MORE.BIN", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_LT(dos::fcopy(in, out, 60000 + 10000), 70000);  // 60000 left, 9993 free
  EXPECT_NE(dos::ferror(out), 0);
  EXPECT_EQ(dos::fclose(out), dos::DOS_EOF);
  dos::fclose(in);

  in = dos::fopen("A:\\COPY.BIN", "rb");
  out = dos::fopen("D:\\BACK.BIN", "wb");
  ASSERT_TRUE(in && out);
  // Asks for more than the 90000 bytes there are. The short count is then the end of the source
  // and no error of the target, whose close succeeds.
  EXPECT_EQ(dos::fcopy(in, out, 100000), 90000);
  EXPECT_NE(dos::feof(in), 0);
  EXPECT_EQ(dos::fclose(out), 0);
  dos::fclose(in);
  EXPECT_EQ(slurp("BACK.BIN"), data.substr(0, 90000));
}

TEST_F(DosFake, DosFakeDriveAbsoluteSectors) {
  unsigned char out[1024], in[1024];
  for (int i = 0; i < 1024; ++i) out[i] = (unsigned char)(i * 3);
  // The arguments are drive, count, first sector and buffer: this writes sectors 3 and 4.
  EXPECT_EQ(dos::abswrite(0, 2, 3, out), 0);
  EXPECT_EQ(dos::absread(0, 2, 3, in), 0);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  EXPECT_EQ(dos::absread(0, 1, 8, in), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(dos::absread(3, 1, 0, in), -1);  // a host directory has no sectors
  EXPECT_EQ(errno, ENODEV);
  // Drive 7 does not exist at all, which gives another error than a drive without sectors.
  EXPECT_EQ(dos::absread(7, 1, 0, in), -1);
  EXPECT_EQ(errno, ENXIO);
}

TEST_F(DosFake, DosFakeDriveAroundSpawn) {
  ASSERT_EQ(dos::setdisk(0), 0);
  std::string out = host("env.txt");
  // With "sh -c" the first argument after the script becomes $0, here the output file. DOS_DRIVE_A
  // carries the text of child_mapping().
  EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "printf '%s|%s|%s' \"$DOS_DRIVE_A\" \"$DOS_CWD_A\" \"$DOS_CWD\" > \"$0\"", out}), 0);
  EXPECT_EQ(slurp("env.txt"), "/images/disk02.img|\\|A:\\");
  EXPECT_GE(disk_->syncs, 1);
  EXPECT_GE(disk_->invalidations, 1);
  // This child named no drive on DOS_SYNC_FD, so the diskette is not told of any writing.
  EXPECT_EQ(disk_->written_by_child, 0);
  // A child names the diskettes it wrote and leaves their sync to us.
  EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "printf AQ >&$DOS_SYNC_FD"}), 0);
  // A is the fake drive and is told once; Q names no drive here and must do no harm.
  EXPECT_EQ(disk_->written_by_child, 1);
}

}  // namespace
