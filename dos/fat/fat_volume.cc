// FAT12/FAT16 file system: boot sector check, the cached FAT, directories,
// 8.3 names and files, over a SectorDevice.
#include "dos/fat/fat_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/fat/fat_records.h"
#include "dos/host.h"

namespace dos::fat {
namespace {

constexpr uint32_t MAX_FILE_SIZE = 0x7FFFFFFF;  // DOS positions are signed 32-bit

// Where a directory entry lives.
struct Loc {
  long sector = -1;
  int index = 0;
  bool operator==(const Loc &o) const { return sector == o.sector && index == o.index; }
};

// The root directory, or a subdirectory by its first cluster.
struct DirRef {
  bool root = true;
  unsigned cluster = 0;
};

// An entry found by name, with the long-name entries right before it.
struct Found {
  bool is_root = false;  // the path named the root directory itself
  DirRef parent;
  Loc loc;
  uint8_t e[DIR_ENTRY_LEN] = {};
  std::vector<Loc> lfn;
};

int fail(int error) {
  errno = error;
  return -1;
}

bool name_char(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// "name.ext" as the 11 blank-padded upper-case bytes of a directory entry;
// false when it is no valid name. As DOS does, a longer name is cut to eight
// characters and a longer extension to three (MELSAAAAAAA is MELSAAAA).
bool to_83(const std::string &name, uint8_t out[NAME_LEN]) {
  std::memset(out, ' ', NAME_LEN);
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    char c = host::upper(base[i]);
    if (!name_char((unsigned char)c)) return false;
    out[i] = uint8_t(c);
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = host::upper(ext[i]);
    if (!name_char((unsigned char)c)) return false;
    out[8 + i] = uint8_t(c);
  }
  if (out[0] == NAME_DELETED) out[0] = NAME_KANJI_E5;
  return true;
}

std::string trimmed(const uint8_t *p, int n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char *>(p), size_t(n));
}

std::string from_83(const uint8_t *e) {
  if (e[DIR_ATTR] & ATTR_VOLUME_ID) return trimmed(e, NAME_LEN);
  std::string name = trimmed(e, 8), ext = trimmed(e + 8, 3);
  if (!name.empty() && (unsigned char)name[0] == NAME_KANJI_E5) name[0] = char(NAME_DELETED);
  return ext.empty() ? name : name + "." + ext;
}

bool is_dot(const uint8_t *e) { return e[0] == '.'; }

// A fresh entry named `name` (11 bytes), created, accessed and written now.
void new_entry(uint8_t *e, const uint8_t *name, uint8_t attr) {
  const Stamp now = stamp_now();
  std::memset(e, 0, DIR_ENTRY_LEN);
  std::memcpy(e, name, NAME_LEN);
  e[DIR_ATTR] = attr;
  put16(e + DIR_CRT_DATE, now.date);
  put16(e + DIR_CRT_TIME, now.time);
  put16(e + DIR_LST_ACC_DATE, now.date);
  put16(e + DIR_WRT_DATE, now.date);
  put16(e + DIR_WRT_TIME, now.time);
}

// A file's entry after its contents changed: clusters, size, written now.
void mark_written(uint8_t *e, unsigned first_cluster, uint32_t size) {
  const Stamp now = stamp_now();
  put16(e + DIR_FST_CLUS_LO, first_cluster);
  put32(e + DIR_FILE_SIZE, size);
  put16(e + DIR_WRT_DATE, now.date);
  put16(e + DIR_WRT_TIME, now.time);
  e[DIR_ATTR] |= ATTR_ARCHIVE;
}

// The entry as a Drive shows it.
DirEntry dir_entry(const uint8_t *e) {
  DirEntry out;
  out.name = from_83(e);
  out.attrib = e[DIR_ATTR];
  out.date = get16(e + DIR_WRT_DATE);
  out.time = get16(e + DIR_WRT_TIME);
  out.size = e[DIR_ATTR] & (ATTR_DIRECTORY | ATTR_VOLUME_ID) ? 0 : get32(e + DIR_FILE_SIZE);
  return out;
}

std::vector<std::string> components(const std::string &path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

class FatFile;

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

  // For FatFile.
  int mount();
  unsigned cluster_bytes() const { return spc_ * SECTOR_SIZE; }
  // Clusters that hold `bytes` bytes of a file.
  size_t clusters_for(uint32_t bytes) const {
    return size_t((uint64_t(bytes) + cluster_bytes() - 1) / cluster_bytes());
  }
  long cluster_sector(unsigned cl) const { return data_start_ + long(cl - FIRST_CLUSTER) * spc_; }
  int read_sector(long s, uint8_t *buf) { return dev_->read(s, 1, buf); }
  int write_sector(long s, const uint8_t *buf) { return put(s, 1, buf); }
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
  int chain(unsigned first, std::vector<unsigned> &out);
  int grow(std::vector<unsigned> &chain, size_t clusters);
  void shrink(std::vector<unsigned> &chain, size_t clusters);
  int commit();
  int read_entry(Loc loc, uint8_t *e);
  int write_entry(Loc loc, const uint8_t *e);
  void forget(FatFile *f) { files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end()); }

 private:
  unsigned get(unsigned cl) const;
  void set(unsigned cl, unsigned v);
  bool eoc(unsigned v) const { return v >= (fat_bits_ == 12 ? 0xFF8u : 0xFFF8u); }
  unsigned eoc_mark() const { return fat_bits_ == 12 ? 0xFFFu : 0xFFFFu; }
  bool data_cluster(unsigned cl) const { return cl >= FIRST_CLUSTER && cl < clusters_ + FIRST_CLUSTER; }
  void free_chain(unsigned first);

  int dir_sectors(DirRef dir, std::vector<long> &out);
  // Calls f(loc, entry, lfn run before it) for each live entry (deleted and
  // never used ones skipped) until f returns true; 1 when f stopped the walk.
  template <class F>
  int scan(DirRef dir, F f);
  int lookup(const std::string &path, Found &out);
  int lookup_dir(const std::string &path, DirRef &out);
  int find_in(DirRef dir, const uint8_t *name, Found &out);
  int free_slot(DirRef dir, Loc &out);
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
  unsigned spc_ = 1, reserved_ = 1, nfats_ = 2, root_entries_ = 0, fat_sectors_ = 0;
  long total_ = 0, root_start_ = 0, root_sectors_ = 0, data_start_ = 0;
  unsigned clusters_ = 0, fat_bits_ = 12, free_ = 0, hint_ = FIRST_CLUSTER;
  std::vector<uint8_t> fat_;
  std::vector<bool> fat_dirty_;
  std::vector<FatFile *> files_;
  unsigned medium_ = 0;  // counts medium changes
  friend class FatFile;
};

class FatFile : public DriveFile {
 public:
  FatFile(std::shared_ptr<FatVolume> v, Loc loc, std::vector<unsigned> chain, uint32_t size,
          bool writable)
      : v_(std::move(v)), loc_(loc), chain_(std::move(chain)), size_(size), writable_(writable),
        medium_(v_->medium_) {
    linked_ = chain_.empty() ? 0 : chain_[0];
    v_->files_.push_back(this);
  }
  ~FatFile() override { close(); }

  long pread(void *buf, long n, long offset) override {
    if (!open_) return fail(EBADF);
    if (stale()) return fail(ESTALE);
    if (n < 0 || offset < 0) return fail(EINVAL);
    if (v_->mount() != 0) return -1;
    if (uint64_t(offset) >= size_) return 0;
    n = long(std::min<uint64_t>(uint64_t(n), size_ - uint64_t(offset)));
    return transfer(static_cast<uint8_t *>(buf), nullptr, n, offset) == 0 ? n : -1;
  }

  long pwrite(const void *buf, long n, long offset) override {
    if (!open_) return fail(EBADF);
    if (stale()) return fail(ESTALE);
    if (!writable_) return fail(EACCES);
    if (n < 0 || offset < 0) return fail(EINVAL);
    if (n == 0) return 0;
    if (uint64_t(offset) + uint64_t(n) > MAX_FILE_SIZE) return fail(ENOSPC);
    if (v_->mount() != 0) return -1;
    uint32_t end = uint32_t(offset + n);
    size_t had = chain_.size();
    size_t need = v_->clusters_for(end);
    // The new clusters stay in the cached FAT: it reaches the medium, with
    // the directory entry, when the file is flushed.
    if (need > had && v_->grow(chain_, need) != 0) {
      int err = errno;
      undo(had);
      errno = err;
      return -1;
    }
    int rc = 0;
    if (uint32_t(offset) > size_) rc = zero_fill(size_, uint32_t(offset));
    if (rc == 0) rc = transfer(nullptr, static_cast<const uint8_t *>(buf), n, offset);
    if (rc != 0) {
      int err = errno;
      undo(had);
      errno = err;
      return -1;
    }
    if (end > size_) size_ = end;
    dirty_ = true;
    return n;
  }

  long size() override {
    if (!open_) return fail(EBADF);
    return stale() ? fail(ESTALE) : long(size_);
  }

  int truncate(long length) override {
    if (!open_) return fail(EBADF);
    if (stale()) return fail(ESTALE);
    if (!writable_) return fail(EACCES);
    if (length < 0 || uint64_t(length) > MAX_FILE_SIZE) return fail(EINVAL);
    if (v_->mount() != 0) return -1;
    if (uint32_t(length) > size_) {
      static const uint8_t zero[1] = {0};
      // Writing the last byte extends the chain and zero-fills the gap.
      return pwrite(zero, 1, length - 1) == 1 ? 0 : -1;
    }
    size_ = uint32_t(length);
    dirty_ = true;
    bool had = !chain_.empty();
    v_->shrink(chain_, v_->clusters_for(size_));
    if (had && chain_.empty() && entry_first_cluster(0) != 0) return -1;
    return v_->commit();
  }

  int flush() override {
    if (!open_) return fail(EBADF);
    if (!dirty_) return 0;
    if (stale()) return fail(ESTALE);
    if (v_->mount() != 0) return -1;
    // The FAT first, so that the entry never names clusters the medium
    // holds as free; each FAT run and the entry's sector are written once.
    if (v_->commit() != 0) return -1;
    const unsigned first = chain_.empty() ? 0 : chain_[0];
    if (v_->update_entry(loc_, [&](uint8_t *e) { mark_written(e, first, size_); }) != 0) return -1;
    linked_ = first;
    dirty_ = false;
    return 0;
  }

  int close() override {
    if (!open_) return 0;
    // What was not written before the diskette changed is lost: nothing
    // may reach the diskette now in the drive.
    int rc = flush();
    // Clusters that no entry on the medium names are given back, so that
    // they are not lost when the caller removes what is left of the file.
    if (rc != 0 && !stale() && !chain_.empty() && chain_[0] != linked_) {
      v_->shrink(chain_, 0);
      v_->commit();
    }
    open_ = false;
    v_->forget(this);
    return rc;
  }

 private:
  friend class FatVolume;
  bool stale() const { return medium_ != v_->medium_; }
  int entry_first_cluster(unsigned cl) {
    if (v_->update_entry(loc_, [&](uint8_t *e) { put16(e + DIR_FST_CLUS_LO, cl); }) != 0)
      return -1;
    linked_ = cl;
    return 0;
  }

  // Gives back the clusters a failed write added.
  void undo(size_t had) {
    size_t keep = std::max(had, v_->clusters_for(size_));
    if (chain_.size() > keep) {
      v_->shrink(chain_, keep);
      if (chain_.empty()) entry_first_cluster(0);
      v_->commit();
    }
  }

  int zero_fill(uint32_t from, uint32_t to) {
    std::vector<uint8_t> zeros(std::min<uint32_t>(to - from, 32768), 0);
    while (from < to) {
      uint32_t n = std::min<uint32_t>(to - from, uint32_t(zeros.size()));
      if (transfer(nullptr, zeros.data(), n, from) != 0) return -1;
      from += n;
    }
    return 0;
  }

  // Moves n bytes at `offset` between the file's clusters and `in` (read)
  // or `out` (write); the clusters must exist. Whole sectors on clusters
  // that follow one another on the medium go in one device call.
  int transfer(uint8_t *in, const uint8_t *out, long n, long offset) {
    uint8_t sector[SECTOR_SIZE];
    const unsigned cb = v_->cluster_bytes();
    const long spc = long(cb / SECTOR_SIZE);
    long done = 0;
    while (done < n) {
      uint64_t pos = uint64_t(offset + done);
      size_t idx = size_t(pos / cb);
      if (idx >= chain_.size()) return fail(EIO);
      long s = v_->cluster_sector(chain_[idx]) + long((pos % cb) / SECTOR_SIZE);
      size_t at = size_t(pos % SECTOR_SIZE);
      long whole = (n - done) / SECTOR_SIZE;
      if (at == 0 && whole > 0) {
        long run = spc - long((pos % cb) / SECTOR_SIZE);
        for (size_t j = idx; run < whole && j + 1 < chain_.size() && chain_[j + 1] == chain_[j] + 1; ++j)
          run += spc;
        run = std::min({run, whole, MAX_RUN});
        int rc = in ? v_->dev_->read(s, int(run), in + done)
                    : v_->write_run(s, int(run), out + done);
        if (rc != 0) return -1;
        done += run * SECTOR_SIZE;
        continue;
      }
      size_t len = std::min<size_t>(SECTOR_SIZE - at, size_t(n - done));
      if (in) {
        if (v_->read_sector(s, sector) != 0) return -1;
        std::memcpy(in + done, sector + at, len);
      } else {
        if (len < SECTOR_SIZE && v_->read_sector(s, sector) != 0) return -1;
        std::memcpy(sector + at, out + done, len);
        if (v_->write_sector(s, sector) != 0) return -1;
      }
      done += long(len);
    }
    return 0;
  }

  static constexpr long MAX_RUN = 4096;  // sectors of one device call

  std::shared_ptr<FatVolume> v_;
  Loc loc_;  // moved by a rename while open
  std::vector<unsigned> chain_;
  uint32_t size_;
  bool writable_;
  bool dirty_ = false;
  bool open_ = true;
  unsigned linked_ = 0;  // first cluster as the entry on the medium has it
  unsigned medium_;  // the volume's medium count at the open
};

// ------------------------------------------------------------------ mount

int FatVolume::mount() {
  if (mounted_) return 0;
  uint8_t b[SECTOR_SIZE];
  long sectors = dev_->sector_count();
  if (sectors < 1 || dev_->read(0, 1, b) != 0) return fail(EIO);
  const Bpb bpb = read_bpb(b);
  const unsigned spc = bpb.sec_per_clus, reserved = bpb.rsvd_sec_cnt, nfats = bpb.num_fats;
  const unsigned root_entries = bpb.root_ent_cnt, fat_sectors = bpb.fat_sz16;
  const long total = long(bpb.tot_sec);
  if (bpb.byts_per_sec != SECTOR_SIZE || spc == 0 || (spc & (spc - 1)) != 0 || reserved == 0 ||
      nfats == 0 || nfats > 4 || root_entries == 0 || fat_sectors == 0 || total > sectors)
    return fail(EIO);
  long root_start = bpb.root_start();
  long root_sectors = bpb.root_sectors();
  long data_start = root_start + root_sectors;
  if (data_start >= total) return fail(EIO);
  long clusters = (total - data_start) / spc;
  if (clusters < 1 || clusters > long(MAX_FAT16_CLUSTERS)) return fail(EIO);
  unsigned bits = clusters <= long(MAX_FAT12_CLUSTERS) ? 12 : 16;
  long fat_bytes = bits == 12 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * 2;
  if (long(fat_sectors) * SECTOR_SIZE < fat_bytes) return fail(EIO);
  // Only the part of the FAT that maps clusters is kept.
  long keep = std::min<long>(fat_sectors, (fat_bytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
  std::vector<uint8_t> fat(size_t(keep) * SECTOR_SIZE);
  if (dev_->read(reserved, int(keep), fat.data()) != 0) return fail(EIO);

  spc_ = spc;
  reserved_ = reserved;
  nfats_ = nfats;
  root_entries_ = root_entries;
  fat_sectors_ = fat_sectors;
  total_ = total;
  root_start_ = root_start;
  root_sectors_ = root_sectors;
  data_start_ = data_start;
  clusters_ = unsigned(clusters);
  fat_bits_ = bits;
  fat_ = std::move(fat);
  fat_dirty_.assign(size_t(keep), false);
  // A copy that differs from the first (a write that failed half-way) is
  // brought back in line by the next change.
  std::vector<uint8_t> copy(fat_.size());
  for (unsigned f = 1; f < nfats; ++f) {
    if (dev_->read(long(reserved) + long(f) * fat_sectors, int(keep), copy.data()) != 0) {
      fat_dirty_.assign(size_t(keep), true);
      break;
    }
    for (long s = 0; s < keep; ++s)
      if (std::memcmp(&copy[size_t(s) * SECTOR_SIZE], &fat_[size_t(s) * SECTOR_SIZE], SECTOR_SIZE))
        fat_dirty_[size_t(s)] = true;
  }
  free_ = 0;
  for (unsigned cl = FIRST_CLUSTER; cl < clusters_ + FIRST_CLUSTER; ++cl)
    if (get(cl) == 0) ++free_;
  if (!data_cluster(hint_)) hint_ = FIRST_CLUSTER;
  mounted_ = true;
  return 0;
}

// ------------------------------------------------------------------ FAT

unsigned FatVolume::get(unsigned cl) const {
  if (fat_bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned v = get16(&fat_[off]);
    return cl & 1 ? v >> 4 : v & 0xFFF;
  }
  return get16(&fat_[size_t(cl) * 2]);
}

void FatVolume::set(unsigned cl, unsigned v) {
  if (fat_bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned old = get16(&fat_[off]);
    old = cl & 1 ? (old & 0x000F) | (v & 0xFFF) << 4 : (old & 0xF000) | (v & 0xFFF);
    put16(&fat_[off], old);
    fat_dirty_[off / SECTOR_SIZE] = true;
    fat_dirty_[(off + 1) / SECTOR_SIZE] = true;
  } else {
    put16(&fat_[size_t(cl) * 2], v);
    fat_dirty_[size_t(cl) * 2 / SECTOR_SIZE] = true;
  }
}

int FatVolume::commit() {
  if (!mounted_) return 0;
  // Each run of changed FAT sectors in one write per FAT copy.
  for (size_t s = 0; s < fat_dirty_.size();) {
    if (!fat_dirty_[s]) {
      ++s;
      continue;
    }
    size_t end = s;
    while (end < fat_dirty_.size() && fat_dirty_[end]) ++end;
    for (unsigned f = 0; f < nfats_; ++f) {
      if (put(long(reserved_) + long(f) * fat_sectors_ + long(s), int(end - s),
              &fat_[s * SECTOR_SIZE]) != 0)
        return -1;  // still dirty: the next change writes it again
    }
    for (; s < end; ++s) fat_dirty_[s] = false;
  }
  return 0;
}

int FatVolume::chain(unsigned first, std::vector<unsigned> &out) {
  out.clear();
  if (first == 0) return 0;
  unsigned cl = first;
  while (true) {
    if (!data_cluster(cl) || out.size() >= clusters_) return fail(EIO);
    out.push_back(cl);
    unsigned next = get(cl);
    if (eoc(next)) return 0;
    cl = next;
  }
}

int FatVolume::grow(std::vector<unsigned> &chain, size_t clusters) {
  size_t want = clusters - chain.size();
  if (want > free_) return fail(ENOSPC);
  unsigned cl = hint_;
  for (size_t got = 0; got < want; ++got) {
    while (get(cl) != 0) cl = cl + 1 < clusters_ + FIRST_CLUSTER ? cl + 1 : FIRST_CLUSTER;
    set(cl, eoc_mark());
    if (!chain.empty()) set(chain.back(), cl);
    chain.push_back(cl);
    --free_;
  }
  hint_ = cl;
  return 0;
}

void FatVolume::shrink(std::vector<unsigned> &chain, size_t clusters) {
  if (chain.size() <= clusters) return;
  for (size_t i = clusters; i < chain.size(); ++i) {
    set(chain[i], 0);
    ++free_;
  }
  chain.resize(clusters);
  if (!chain.empty()) set(chain.back(), eoc_mark());
}

// Frees as much of a chain as can be followed; a broken tail stays as it is.
void FatVolume::free_chain(unsigned first) {
  unsigned cl = first;
  for (unsigned steps = 0; data_cluster(cl) && steps < clusters_; ++steps) {
    unsigned next = get(cl);
    if (next == 0) break;
    set(cl, 0);
    ++free_;
    if (eoc(next)) break;
    cl = next;
  }
}

// ------------------------------------------------------------------ directories

int FatVolume::dir_sectors(DirRef dir, std::vector<long> &out) {
  out.clear();
  if (dir.root) {
    for (long s = 0; s < root_sectors_; ++s) out.push_back(root_start_ + s);
    return 0;
  }
  std::vector<unsigned> cls;
  if (dir.cluster == 0 || chain(dir.cluster, cls) != 0) return fail(EIO);
  for (unsigned cl : cls)
    for (unsigned s = 0; s < spc_; ++s) out.push_back(cluster_sector(cl) + long(s));
  return 0;
}

template <class F>
int FatVolume::scan(DirRef dir, F f) {
  std::vector<long> sectors;
  if (dir_sectors(dir, sectors) != 0) return -1;
  uint8_t buf[SECTOR_SIZE];
  std::vector<Loc> lfn;
  long entries = 0;
  for (long s : sectors) {
    if (dev_->read(s, 1, buf) != 0) return -1;
    for (int i = 0; i < SECTOR_SIZE / DIR_ENTRY_LEN; ++i, ++entries) {
      if (dir.root && entries >= long(root_entries_)) return 0;
      const uint8_t *e = buf + i * DIR_ENTRY_LEN;
      if (e[0] == NAME_FREE) return 0;
      if (e[0] == NAME_DELETED) {
        lfn.clear();
        continue;
      }
      if (is_long_name(e)) {
        lfn.push_back(Loc{s, i});
        continue;
      }
      if (f(Loc{s, i}, e, lfn)) return 1;
      lfn.clear();
    }
  }
  return 0;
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
  return rc == 1 ? 0 : fail(ENOENT);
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
  std::vector<long> sectors;
  if (dir_sectors(dir, sectors) != 0) return -1;
  uint8_t buf[SECTOR_SIZE];
  long entries = 0;
  for (long s : sectors) {
    if (dev_->read(s, 1, buf) != 0) return -1;
    for (int i = 0; i < SECTOR_SIZE / DIR_ENTRY_LEN; ++i, ++entries) {
      if (dir.root && entries >= long(root_entries_)) return fail(ENOSPC);
      uint8_t first = buf[i * DIR_ENTRY_LEN];
      if (first == NAME_FREE || first == NAME_DELETED) {
        out = Loc{s, i};
        return 0;
      }
    }
  }
  if (dir.root) return fail(ENOSPC);
  std::vector<unsigned> cls;
  if (chain(dir.cluster, cls) != 0) return -1;
  if (grow(cls, cls.size() + 1) != 0) return -1;
  std::memset(buf, 0, sizeof buf);
  for (unsigned s = 0; s < spc_; ++s) {
    if (put(cluster_sector(cls.back()) + long(s), 1, buf) != 0) {
      int err = errno;
      shrink(cls, cls.size() - 1);
      commit();
      return fail(err);
    }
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

// Marks each of the entries at `locs` deleted.
int FatVolume::mark_deleted(const std::vector<Loc> &locs) {
  for (const Loc &loc : locs) {
    uint8_t e[DIR_ENTRY_LEN];
    if (read_entry(loc, e) != 0) return -1;
    e[0] = NAME_DELETED;
    if (write_entry(loc, e) != 0) return -1;
  }
  return 0;
}

// Marks the entry and the long-name entries that belong to it deleted.
int FatVolume::erase_entry(const Found &f) {
  std::vector<Loc> all = f.lfn;
  all.push_back(f.loc);
  return mark_deleted(all);
}

bool FatVolume::is_open(Loc loc) const {
  for (const FatFile *f : files_)
    if (f->loc_ == loc) return true;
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
  return rc < 0 ? -1 : 0;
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
    if (chain(get16(f.e + DIR_FST_CLUS_LO), cls) != 0) return nullptr;
    uint32_t size = get32(f.e + DIR_FILE_SIZE);
    if (mode == OpenMode::CreateTruncate) {
      // Another open file still uses the chain that would be freed.
      if (is_open(f.loc)) return fail(EACCES), nullptr;
      shrink(cls, 0);
      mark_written(f.e, 0, 0);
      if (commit() != 0 || write_entry(f.loc, f.e) != 0) return nullptr;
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
  free_chain(get16(f.e + DIR_FST_CLUS_LO));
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
  bool same_dir = dir.root == src.parent.root && dir.cluster == src.parent.cluster;
  Loc loc = src.loc;
  if (same_dir) {
    if (write_entry(loc, e) != 0 || mark_deleted(src.lfn) != 0) return -1;
  } else {
    if (free_slot(dir, loc) != 0 || write_entry(loc, e) != 0) return -1;
    if (erase_entry(src) != 0) return -1;
    if (is_dir) {
      Loc dotdot{cluster_sector(get16(e + DIR_FST_CLUS_LO)), 1};
      uint8_t x[DIR_ENTRY_LEN];
      if (read_entry(dotdot, x) != 0) return -1;
      if (std::memcmp(x, "..         ", NAME_LEN) == 0) {
        put16(x + DIR_FST_CLUS_LO, dir.root ? 0 : dir.cluster);
        if (write_entry(dotdot, x) != 0) return -1;
      }
    }
  }
  for (FatFile *f : files_)
    if (f->loc_ == src.loc) f->loc_ = loc;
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
  if (grow(cls, 1) != 0) return -1;
  uint8_t e[DIR_ENTRY_LEN];
  new_entry(e, name, ATTR_DIRECTORY);
  put16(e + DIR_FST_CLUS_LO, cls[0]);
  uint8_t buf[SECTOR_SIZE] = {};
  uint8_t *dot = buf, *dotdot = buf + DIR_ENTRY_LEN;
  std::memcpy(dot, e, DIR_ENTRY_LEN);
  std::memcpy(dot, ".          ", NAME_LEN);
  std::memcpy(dotdot, e, DIR_ENTRY_LEN);
  std::memcpy(dotdot, "..         ", NAME_LEN);
  put16(dotdot + DIR_FST_CLUS_LO, parent.root ? 0 : parent.cluster);
  Loc loc;
  int rc = 0;
  for (unsigned s = 0; rc == 0 && s < spc_; ++s) {
    rc = put(cluster_sector(cls[0]) + long(s), 1, buf);
    if (s == 0) std::memset(buf, 0, sizeof buf);
  }
  if (rc == 0) rc = free_slot(parent, loc);
  if (rc != 0) {
    int err = errno;
    shrink(cls, 0);
    commit();
    return fail(err);
  }
  if (commit() != 0 || write_entry(loc, e) != 0) return -1;
  return 0;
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
  free_chain(d.cluster);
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
  return long(free_) * long(cluster_bytes());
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

}  // namespace

std::shared_ptr<Drive> make_fat_volume(std::unique_ptr<SectorDevice> device) {
  return std::make_shared<FatVolume>(std::move(device));
}

}  // namespace dos::fat
