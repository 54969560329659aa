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
  FatTable &fat() { return fat_; }
  // The cached FAT's changes written to every copy. 0 or -1.
  int commit();
  void attach(FatFile *f) { files_.push_back(f); }
  void forget(FatFile *f) { files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end()); }

 private:
  // Calls f(loc, entry, lfn run before it) for each live entry (deleted and
  // never used ones skipped) until f returns true; 1 when f stopped the walk.
  template <class F>
  int scan(DirRef dir, F f);
  int lookup(const std::string &path, Found &out);
  int lookup_dir(const std::string &path, DirRef &out);
  int find_in(DirRef dir, const uint8_t *name, Found &out);
  int free_slot(DirRef dir, Loc &out);
  int read_entry(Loc loc, uint8_t *e);
  int write_entry(Loc loc, const uint8_t *e);
  int mark_deleted(const std::vector<Loc> &locs);
  int erase_entry(const Found &f);
  bool is_open(Loc loc) const;
  int parent_and_name(const std::string &path, DirRef &dir, uint8_t *name);

  // Every write to the medium; the next sync waits for what it wrote.
  int put(long first, int count, const void *buf) {
    unsynced_ = true;
    return dev_->write(first, count, buf);
  }

  std::unique_ptr<SectorDevice> dev_;
  bool unsynced_ = false;  // written since the medium's last sync
  bool mounted_ = false;
  Layout layout_;
  FatTable fat_;
  std::vector<FatFile *> files_;
  unsigned medium_ = 0;  // counts medium changes
};

}  // namespace dos::fat
