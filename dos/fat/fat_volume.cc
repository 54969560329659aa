// FAT12/FAT16 volumes as Drives: mounted from the boot sector's layout with
// the FAT cached, paths looked up and directories changed entry by entry;
// files are FatFiles (fat_file.cc).
//
// The writes go in an order that leaves the medium sound after a kill or a
// lost write at any point, at worst with lost clusters: what a new cluster
// holds is written before the FAT marks it, the FAT (every copy in one
// write) before an entry names the cluster; an entry lets go of clusters
// before the FAT frees them. Where an entry's size changes with its chain,
// an entry of the root directory, which follows the FATs on the medium, is
// written together with them; elsewhere, between the two writes, the chain
// is longer than the size (fsck.fat cuts it back). Long-name entries go
// before the entry they belong to, and a file moved to another directory
// leaves the old one before it appears in the new one.
#include "dos/fat/fat_volume.h"

#include <cerrno>
#include <cstring>

#include "dos/fat/fat_file.h"
#include "dos/fat/volume.h"

namespace dos::fat {

// ------------------------------------------------------------------ mount

int FatVolume::mount() {
  if (mounted_) return 0;
  Layout layout;
  if (read_layout(*dev_, layout) != 0 || fat_.load(*dev_, layout) != 0) return fail(EIO);
  layout_ = layout;
  mounted_ = true;
  // Read from the FAT's other copies where one failed, never written.
  damaged_ = fat_.any_unreadable();
  return 0;
}

int FatVolume::commit() {
  if (!mounted_) return 0;
  return fat_.commit([this](long first, int count, const void *buf) { return put(first, count, buf); });
}

// ------------------------------------------------------------------ directories

template <class F>
int FatVolume::scan(DirRef dir, F f) {
  DirIterator it;
  scan_lost_ = false;
  if (it.open(*dev_, layout_, fat_, dir) != 0) return -1;
  std::vector<Loc> lfn;
  // Sectors passed over make the volume one that is not written.
  struct Note {
    DirIterator &it;
    FatVolume &v;
    ~Note() {
      if (it.lost()) v.scan_lost_ = v.damaged_ = true;
    }
  } note{it, *this};
  while (it.next()) {
    const uint8_t *e = it.entry();
    if (e[0] == NAME_FREE) return 0;
    if (e[0] == NAME_DELETED) {
      lfn.clear();
      continue;
    }
    if (is_long_name(e)) {
      lfn.push_back(it.loc());
      continue;
    }
    if (f(it.loc(), e, lfn)) return 1;
    lfn.clear();
  }
  return it.failed() ? -1 : 0;
}

int FatVolume::find_in(DirRef dir, const uint8_t *name, Found &out) {
  out.parent = dir;
  int rc = scan(dir, [&](Loc loc, const uint8_t *e, const std::vector<Loc> &lfn) {
    if ((e[DIR_ATTR] & ATTR_VOLUME_ID) || std::memcmp(e, name, NAME_LEN) != 0) return false;
    out.loc = loc;
    std::memcpy(out.e, e, DIR_ENTRY_LEN);
    out.lfn = lfn;
    return true;
  });
  if (rc < 0) return -1;
  // Not among the entries that could be read: it may be among the others.
  return rc == 1 ? 0 : fail(scan_lost_ ? EIO : ENOENT);
}

int FatVolume::lookup(const std::string &path, Found &out) {
  std::vector<std::string> parts = components(path);
  out = Found{};
  if (parts.empty()) {
    out.is_root = true;
    return 0;
  }
  DirRef dir;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint8_t name[NAME_LEN];
    if (!to_83(parts[i], name)) return fail(ENOENT);
    if (find_in(dir, name, out) != 0) return -1;
    if (i + 1 < parts.size()) {
      if (!(out.e[DIR_ATTR] & ATTR_DIRECTORY)) return fail(ENOTDIR);
      dir = DirRef{false, get16(out.e + DIR_FST_CLUS_LO)};
    }
  }
  return 0;
}

int FatVolume::lookup_dir(const std::string &path, DirRef &out) {
  Found f;
  if (lookup(path, f) != 0) return -1;
  if (f.is_root) {
    out = DirRef{};
    return 0;
  }
  if (!(f.e[DIR_ATTR] & ATTR_DIRECTORY)) return fail(ENOTDIR);
  out = DirRef{false, get16(f.e + DIR_FST_CLUS_LO)};
  return 0;
}

int FatVolume::parent_and_name(const std::string &path, DirRef &dir, uint8_t *name) {
  size_t cut = path.rfind('\\');
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string parent = cut == std::string::npos ? "\\" : path.substr(0, cut);
  if (lookup_dir(parent, dir) != 0) return -1;
  if (last == "." || last == ".." || !to_83(last, name)) return fail(EINVAL);
  return 0;
}

// A deleted or never used entry; a full subdirectory grows by a cluster.
int FatVolume::free_slot(DirRef dir, Loc &out) {
  DirIterator it;
  if (it.open(*dev_, layout_, fat_, dir) != 0) return -1;
  bool found = false;
  while (!found && it.next()) {
    const uint8_t first = it.entry()[0];
    found = first == NAME_FREE || first == NAME_DELETED;
  }
  // A slot in a damaged directory might take the name of a lost entry.
  if (it.lost()) damaged_ = true;
  if (it.failed() || damaged_) return fail(EIO);
  if (found) {
    out = it.loc();
    return 0;
  }
  if (dir.root) return fail(ENOSPC);
  std::vector<unsigned> cls;
  if (fat_.chain(dir.cluster, cls) != 0) return -1;
  if (fat_.grow(cls, cls.size() + 1) != 0) return -1;
  // The new cluster is cleared before the FAT links it to the directory.
  std::vector<uint8_t> zeros(cluster_bytes(), 0);
  if (put(cluster_sector(cls.back()), int(layout_.bpb.sec_per_clus), zeros.data()) != 0) {
    int err = errno;
    fat_.shrink(cls, cls.size() - 1);
    return fail(err);
  }
  if (commit() != 0) return -1;
  out = Loc{cluster_sector(cls.back()), 0};
  return 0;
}

int FatVolume::read_entry(Loc loc, uint8_t *e) {
  uint8_t buf[SECTOR_SIZE];
  if (dev_->read(loc.sector, 1, buf) != 0) return -1;
  std::memcpy(e, buf + loc.index * DIR_ENTRY_LEN, DIR_ENTRY_LEN);
  return 0;
}

int FatVolume::write_entry(Loc loc, const uint8_t *e) {
  uint8_t buf[SECTOR_SIZE];
  if (dev_->read(loc.sector, 1, buf) != 0) return -1;
  std::memcpy(buf + loc.index * DIR_ENTRY_LEN, e, DIR_ENTRY_LEN);
  return put(loc.sector, 1, buf);
}

int FatVolume::rewrite_entry(const std::vector<Loc> &lfn, Loc loc, const uint8_t *e) {
  // One read and one write per sector, in the order of `lfn`; every
  // long-name entry in the entry's own sector goes with the entry.
  auto rewrite = [&](long sector) {
    uint8_t buf[SECTOR_SIZE];
    if (dev_->read(sector, 1, buf) != 0) return -1;
    for (const Loc &l : lfn)
      if (l.sector == sector) buf[l.index * DIR_ENTRY_LEN] = NAME_DELETED;
    if (sector == loc.sector) {
      uint8_t *at = buf + loc.index * DIR_ENTRY_LEN;
      if (e)
        std::memcpy(at, e, DIR_ENTRY_LEN);
      else
        at[0] = NAME_DELETED;
    }
    return put(sector, 1, buf);
  };
  long done = -1;
  for (const Loc &l : lfn) {
    if (l.sector == loc.sector || l.sector == done) continue;
    if (rewrite(l.sector) != 0) return -1;
    done = l.sector;
  }
  return rewrite(loc.sector);
}

bool FatVolume::is_open(Loc loc) const {
  for (const FatFile *f : files_)
    if (f->loc() == loc) return true;
  return false;
}

// ------------------------------------------------------------------ Drive

int FatVolume::list(const std::string &dir, std::vector<DirEntry> &out) {
  out.clear();
  DirRef d;
  if (mount() != 0 || lookup_dir(dir, d) != 0) return -1;
  int rc = scan(d, [&](Loc, const uint8_t *e, const std::vector<Loc> &) {
    if (!is_dot(e)) out.push_back(dir_entry(e));
    return false;
  });
  if (rc < 0) return -1;
  // A worn medium: some entries may be missing, and nothing is written.
  return damaged_ ? 1 : 0;
}

int FatVolume::stat(const std::string &path, DirEntry &out) {
  Found f;
  if (mount() != 0 || lookup(path, f) != 0) return -1;
  if (f.is_root) {
    out = DirEntry{};
    out.attrib = ATTR_DIRECTORY;
  } else {
    out = dir_entry(f.e);
  }
  return 0;
}

// A file is its directory entry: where that entry lies on the volume.
std::string FatVolume::identity(const std::string &path) {
  Found f;
  if (mount() != 0 || lookup(path, f) != 0) return {};
  if (f.is_root) return "root";
  return "entry " + std::to_string(f.loc.sector) + ":" + std::to_string(f.loc.index);
}

std::unique_ptr<DriveFile> FatVolume::open(const std::string &path, OpenMode mode) {
  if (mount() != 0) return nullptr;
  Found f;
  std::vector<unsigned> cls;
  if (lookup(path, f) == 0) {
    uint8_t attr = f.e[DIR_ATTR];
    if (f.is_root || (attr & ATTR_DIRECTORY)) return fail(EACCES), nullptr;
    if (mode != OpenMode::Read && (attr & ATTR_READ_ONLY)) return fail(EACCES), nullptr;
    if (fat_.chain(get16(f.e + DIR_FST_CLUS_LO), cls) != 0) return nullptr;
    uint32_t size = get32(f.e + DIR_FILE_SIZE);
    if (mode == OpenMode::CreateTruncate) {
      // Another open file still uses the chain that would be freed.
      if (is_open(f.loc)) return fail(EACCES), nullptr;
      mark_written(f.e, 0, 0);
      if (release_entry(f.loc, [&](uint8_t *e) { std::memcpy(e, f.e, DIR_ENTRY_LEN); },
                        [&] { fat_.shrink(cls, 0); }) != 0)
        return nullptr;
      size = 0;
    } else if (uint64_t(cls.size()) * cluster_bytes() < size) {
      return fail(EIO), nullptr;  // chain shorter than the file
    }
    return std::make_unique<FatFile>(shared_from_this(), f.loc, std::move(cls), size,
                                     mode != OpenMode::Read);
  }
  if (errno != ENOENT || mode != OpenMode::CreateTruncate) return nullptr;
  DirRef dir;
  uint8_t name[NAME_LEN];
  Loc loc;
  if (parent_and_name(path, dir, name) != 0 || free_slot(dir, loc) != 0) return nullptr;
  uint8_t e[DIR_ENTRY_LEN];
  new_entry(e, name, ATTR_ARCHIVE);
  if (write_entry(loc, e) != 0) return nullptr;
  return std::make_unique<FatFile>(shared_from_this(), loc, std::vector<unsigned>{}, 0, true);
}

int FatVolume::remove(const std::string &path) {
  Found f;
  if (mount() != 0 || lookup(path, f) != 0) return -1;
  if (f.is_root || (f.e[DIR_ATTR] & (ATTR_DIRECTORY | ATTR_READ_ONLY)) || is_open(f.loc))
    return fail(EACCES);
  if (erase_entry(f) != 0) return -1;
  fat_.free_chain(get16(f.e + DIR_FST_CLUS_LO));
  return commit();
}

int FatVolume::rename(const std::string &from, const std::string &to) {
  Found src, dst;
  if (mount() != 0 || lookup(from, src) != 0) return -1;
  if (src.is_root) return fail(EACCES);
  DirRef dir;
  uint8_t name[NAME_LEN];
  if (parent_and_name(to, dir, name) != 0) return -1;
  if (lookup(to, dst) == 0) {
    if (dst.loc == src.loc) return 0;
    return fail(EEXIST);
  }
  if (errno != ENOENT) return -1;
  bool is_dir = src.e[DIR_ATTR] & ATTR_DIRECTORY;
  if (is_dir) {
    // A directory cannot move below itself.
    std::vector<std::string> a = components(from), b = components(to);
    bool inside = b.size() > a.size();
    for (size_t i = 0; inside && i < a.size(); ++i) {
      uint8_t x[NAME_LEN], y[NAME_LEN];
      inside = to_83(a[i], x) && to_83(b[i], y) && std::memcmp(x, y, NAME_LEN) == 0;
    }
    if (inside) return fail(EINVAL);
  }
  uint8_t e[DIR_ENTRY_LEN];
  std::memcpy(e, src.e, DIR_ENTRY_LEN);
  std::memcpy(e, name, NAME_LEN);
  bool same_dir = dir == src.parent;
  Loc loc = src.loc;
  if (same_dir) {
    // The old long name goes first, the entry's new name last.
    if (rewrite_entry(src.lfn, loc, e) != 0) return -1;
  } else {
    // The old entry goes before the new one is written: a kill between
    // leaves the file's clusters lost, never named twice. A directory's
    // ".." is set while no entry names it.
    if (free_slot(dir, loc) != 0 || erase_entry(src) != 0) return -1;
    if (is_dir) {
      Loc dotdot{cluster_sector(get16(e + DIR_FST_CLUS_LO)), 1};
      uint8_t x[DIR_ENTRY_LEN];
      if (read_entry(dotdot, x) != 0) return -1;
      if (std::memcmp(x, "..         ", NAME_LEN) == 0) {
        put16(x + DIR_FST_CLUS_LO, dir.root ? 0 : dir.cluster);
        if (write_entry(dotdot, x) != 0) return -1;
      }
    }
    if (write_entry(loc, e) != 0) return -1;
  }
  for (FatFile *f : files_)
    if (f->loc() == src.loc) f->moved_to(loc);
  return commit();
}

int FatVolume::mkdir(const std::string &path) {
  if (mount() != 0) return -1;
  DirRef parent;
  uint8_t name[NAME_LEN];
  if (parent_and_name(path, parent, name) != 0) return -1;
  Found f;
  if (find_in(parent, name, f) == 0) return fail(EEXIST);
  if (errno != ENOENT) return -1;
  std::vector<unsigned> cls;
  if (fat_.grow(cls, 1) != 0) return -1;
  uint8_t e[DIR_ENTRY_LEN];
  new_entry(e, name, ATTR_DIRECTORY);
  put16(e + DIR_FST_CLUS_LO, cls[0]);
  // The directory's cluster, then the FAT, then its entry.
  std::vector<uint8_t> buf(cluster_bytes(), 0);
  uint8_t *dot = buf.data(), *dotdot = dot + DIR_ENTRY_LEN;
  std::memcpy(dot, e, DIR_ENTRY_LEN);
  std::memcpy(dot, ".          ", NAME_LEN);
  std::memcpy(dotdot, e, DIR_ENTRY_LEN);
  std::memcpy(dotdot, "..         ", NAME_LEN);
  put16(dotdot + DIR_FST_CLUS_LO, parent.root ? 0 : parent.cluster);
  Loc loc;
  int rc = put(cluster_sector(cls[0]), int(layout_.bpb.sec_per_clus), buf.data());
  if (rc == 0) rc = free_slot(parent, loc);
  if (rc != 0) {
    int err = errno;
    fat_.shrink(cls, 0);
    commit();
    return fail(err);
  }
  return commit_entry(loc, [&](uint8_t *at) { std::memcpy(at, e, DIR_ENTRY_LEN); });
}

int FatVolume::rmdir(const std::string &path) {
  Found f;
  if (mount() != 0 || lookup(path, f) != 0) return -1;
  if (f.is_root) return fail(EBUSY);
  if (!(f.e[DIR_ATTR] & ATTR_DIRECTORY)) return fail(ENOTDIR);
  DirRef d{false, get16(f.e + DIR_FST_CLUS_LO)};
  int rc = scan(d, [](Loc, const uint8_t *e, const std::vector<Loc> &) { return !is_dot(e); });
  if (rc < 0) return -1;
  if (rc == 1) return fail(ENOTEMPTY);
  if (erase_entry(f) != 0) return -1;
  fat_.free_chain(d.cluster);
  return commit();
}

int FatVolume::set_time(const std::string &path, unsigned date, unsigned time) {
  Found f;
  if (mount() != 0 || lookup(path, f) != 0) return -1;
  if (f.is_root) return fail(EACCES);
  put16(f.e + DIR_WRT_DATE, date);
  put16(f.e + DIR_WRT_TIME, time);
  return write_entry(f.loc, f.e);
}

long FatVolume::free_space() {
  if (mount() != 0) return -1;
  // A volume that is not written has no room to offer.
  if (damaged_) return fail(EIO);
  return long(fat_.free_clusters()) * long(cluster_bytes());
}

int FatVolume::read_sectors(long lsect, int count, void *buf) {
  return dev_->read(lsect, count, buf);
}

int FatVolume::write_sectors(long lsect, int count, const void *buf) {
  if (commit() != 0) return -1;
  int rc = put(lsect, count, buf);
  mounted_ = false;  // the FAT or the boot sector may have changed under the cache
  return rc;
}

void FatVolume::flush() {
  std::vector<FatFile *> open = files_;
  for (FatFile *f : open) f->flush();
  commit();
}

void FatVolume::sync() {
  flush();
  // A medium that nothing was written to since its last sync is left alone.
  if (!unsynced_) return;
  if (dev_->sync() == 0) unsynced_ = false;
}

int FatVolume::reread_medium() {
  std::vector<FatFile *> open = files_;
  for (FatFile *f : open) f->flush();
  int rc = commit();
  if (dev_->drop_cache() != 0) rc = -1;
  mounted_ = false;  // boot sector, FAT and directories read again
  return rc;
}

std::shared_ptr<Drive> make_fat_volume(std::unique_ptr<SectorDevice> device) {
  return std::make_shared<FatVolume>(std::move(device));
}

}  // namespace dos::fat
