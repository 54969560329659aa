// Inside the FAT code: the volume as a Drive, and what its open files use
// of it. The boot sector gives the layout (boot_sector.h), the FAT is
// cached in a FatTable (fat_table.h), directories are walked by one
// iterator (directory.h), files are read and written by FatFile
// (fat_file.h).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/fat/boot_sector.h"
#include "dos/fat/directory.h"
#include "dos/fat/fat_table.h"
#include "dos/fat/sector_device.h"

namespace dos::fat {

class FatFile;

// An entry found by name, with the long-name entries right before it.
struct Found {
  bool is_root = false;  // the path named the root directory itself
  DirRef parent;
  Loc loc;
  uint8_t e[DIR_ENTRY_LEN] = {};
  std::vector<Loc> lfn;
};

class FatVolume : public Drive, public std::enable_shared_from_this<FatVolume> {
 public:
  explicit FatVolume(std::unique_ptr<SectorDevice> dev) : dev_(std::move(dev)) {}
  ~FatVolume() override { commit(); }

  int list(const std::string &dir, std::vector<DirEntry> &out) override;
  int stat(const std::string &path, DirEntry &out) override;
  std::unique_ptr<DriveFile> open(const std::string &path, OpenMode mode) override;
  int remove(const std::string &path) override;
  int rename(const std::string &from, const std::string &to) override;
  int mkdir(const std::string &path) override;
  int rmdir(const std::string &path) override;
  int set_time(const std::string &path, unsigned date, unsigned time) override;
  long free_space() override;
  long allocation_unit() override { return mount() == 0 ? long(cluster_bytes()) : -1; }
  std::string identity(const std::string &path) override;
  int read_sectors(long lsect, int count, void *buf) override;
  int write_sectors(long lsect, int count, const void *buf) override;
  void flush() override;
  void sync() override;
  bool unsynced() const override { return unsynced_; }
  void written_elsewhere() override { unsynced_ = true; }
  void invalidate() override { mounted_ = false; }
  int reread_medium() override;
  // Another diskette may be in the drive: nothing cached is trusted, and
  // the files opened on the one before fail from now on.
  void medium_changed() override {
    mounted_ = false;
    ++medium_;
  }
  bool is_diskette() const override { return true; }
  int writable() override { return dev_->read_only() ? fail(EROFS) : 0; }

  // For the open files.
  int mount();
  // Counts the medium changes: a file opened at another count is stale.
  unsigned medium() const { return medium_; }
  unsigned cluster_bytes() const { return layout_.cluster_bytes(); }
  // Clusters that hold `bytes` bytes of a file.
  size_t clusters_for(uint32_t bytes) const {
    return size_t((uint64_t(bytes) + cluster_bytes() - 1) / cluster_bytes());
  }
  long cluster_sector(unsigned cl) const { return layout_.cluster_sector(cl); }
  int read_run(long s, int count, uint8_t *buf) { return dev_->read(s, count, buf); }
  int write_run(long s, int count, const uint8_t *buf) { return put(s, count, buf); }
  // The entry at `loc` changed by f(entry) in one read and one write of its
  // sector.
  template <class F>
  int update_entry(Loc loc, F f) {
    uint8_t buf[SECTOR_SIZE];
    if (dev_->read(loc.sector, 1, buf) != 0) return -1;
    f(buf + loc.index * DIR_ENTRY_LEN);
    return put(loc.sector, 1, buf);
  }
  // The cached FAT's changes, then the entry at `loc` changed by f(entry):
  // clusters are marked in the FAT before an entry names them. An entry of
  // the root directory, which follows the FAT copies on the medium, goes in
  // the same write as the FAT, so that no kill leaves a file's new size
  // without its new clusters or the other way round; another entry is
  // written after the FAT. 0 or -1.
  template <class F>
  int commit_entry(Loc loc, F f);
  // The entry at `loc` changed by f(entry) and clusters freed by cut() in
  // the cached FAT: an entry of the root directory in one write with the
  // FAT, another entry before the FAT, so that it never names a cluster the
  // FAT has freed. 0 or -1.
  template <class F, class C>
  int release_entry(Loc loc, F f, C cut);
  FatTable &fat() { return fat_; }
  // The cached FAT's changes written to every copy, in one write. 0 or -1.
  int commit();
  void attach(FatFile *f) { files_.push_back(f); }
  void forget(FatFile *f) { files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end()); }

 private:
  // Calls f(loc, entry, lfn run before it) for each live entry (deleted and
  // never used ones skipped) until f returns true; 1 when f stopped the walk.
  // scan_lost_ tells whether root-directory sectors were passed over
  // because they could not be read.
  template <class F>
  int scan(DirRef dir, F f);
  int lookup(const std::string &path, Found &out);
  int lookup_dir(const std::string &path, DirRef &out);
  int find_in(DirRef dir, const uint8_t *name, Found &out);
  int free_slot(DirRef dir, Loc &out);
  int read_entry(Loc loc, uint8_t *e);
  int write_entry(Loc loc, const uint8_t *e);
  // Marks the long-name entries `lfn` deleted, then sets the entry at `loc`
  // to `e` (nullptr: marks it deleted too), a sector at a time, the entry's
  // own sector last: a kill between leaves an entry without its long name,
  // never a long name without its entry.
  int rewrite_entry(const std::vector<Loc> &lfn, Loc loc, const uint8_t *e);
  int erase_entry(const Found &f) { return rewrite_entry(f.lfn, f.loc, nullptr); }
  bool is_open(Loc loc) const;
  int parent_and_name(const std::string &path, DirRef &dir, uint8_t *name);

  bool in_root(Loc loc) const {
    return loc.sector >= layout_.root_start && loc.sector < layout_.root_start + layout_.root_sectors;
  }
  // The FAT's changes and the entry at `loc` changed by f(entry) in one
  // write: 0, -1 when the write failed, 1 when they cannot go together (an
  // entry outside the root directory, no change of the FAT, a sector
  // between that cannot be read), nothing written.
  template <class F>
  int joined_write(Loc loc, F f);

  // Every write to the medium; the next sync waits for what it wrote. A
  // volume found damaged is not written: a FAT or a root directory known
  // only in part would be written over what it could not read, and a
  // diskette that could not give its FAT whole is worn.
  int put(long first, int count, const void *buf) {
    if (mounted_ && damaged_) return fail(EIO);
    unsynced_ = true;
    return dev_->write(first, count, buf);
  }

  std::unique_ptr<SectorDevice> dev_;
  bool unsynced_ = false;  // written since the medium's last sync
  bool mounted_ = false;
  // A sector of a FAT copy, or of the root directory, could not be read
  // since the mount (of no meaning while not mounted).
  bool damaged_ = false;
  bool scan_lost_ = false;
  Layout layout_;
  FatTable fat_;
  std::vector<FatFile *> files_;
  unsigned medium_ = 0;  // counts medium changes
};

template <class F>
int FatVolume::joined_write(Loc loc, F f) {
  const FatTable::Run run = fat_.changed();
  const long root = layout_.root_start;
  if (run.count == 0 || !in_root(loc)) return 1;
  // From the first changed FAT sector to the entry's sector: the FAT as
  // cached, then the root directory's sectors as the medium holds them.
  const int fat_count = int(root - run.first), root_count = int(loc.sector - root + 1);
  std::vector<uint8_t> buf(size_t(fat_count + root_count) * SECTOR_SIZE);
  fat_.copy_out(run.first, fat_count, buf.data());
  uint8_t *dir = buf.data() + size_t(fat_count) * SECTOR_SIZE;
  if (dev_->read(root, root_count, dir) != 0) return 1;
  f(dir + size_t(root_count - 1) * SECTOR_SIZE + size_t(loc.index) * DIR_ENTRY_LEN);
  if (put(run.first, fat_count + root_count, buf.data()) != 0) return -1;
  fat_.written();
  return 0;
}

template <class F>
int FatVolume::commit_entry(Loc loc, F f) {
  int rc = joined_write(loc, f);
  if (rc != 1) return rc;
  if (commit() != 0) return -1;
  return update_entry(loc, f);
}

template <class F, class C>
int FatVolume::release_entry(Loc loc, F f, C cut) {
  if (in_root(loc)) {
    const FatTable before = fat_;
    cut();
    int rc = joined_write(loc, f);
    if (rc == 0) return 0;
    fat_ = before;
    if (rc < 0) {
      // Some of it may have reached the medium: the whole FAT goes out
      // again, as cached before, at the next commit.
      fat_.rewrite_all();
      return -1;
    }
  }
  if (update_entry(loc, f) != 0) return -1;
  cut();
  return commit();
}

}  // namespace dos::fat
