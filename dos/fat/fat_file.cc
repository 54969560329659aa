// Files of a FAT volume: reads and writes in runs of adjacent clusters, the
// chain grown in the cached FAT and given back when a write fails, the FAT
// and then the directory entry brought up to date at each flush.
#include "dos/fat/fat_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dos::fat {
namespace {

constexpr uint32_t MAX_FILE_SIZE = 0x7FFFFFFF;  // DOS positions are signed 32-bit

}  // namespace

long FatFile::pread(void *buf, long n, long offset) {
  if (!open_) return fail(EBADF);
  if (stale()) return fail(ESTALE);
  if (n < 0 || offset < 0) return fail(EINVAL);
  if (v_->mount() != 0) return -1;
  if (uint64_t(offset) >= size_) return 0;
  n = long(std::min<uint64_t>(uint64_t(n), size_ - uint64_t(offset)));
  return transfer(static_cast<uint8_t *>(buf), nullptr, n, offset) == 0 ? n : -1;
}

long FatFile::pwrite(const void *buf, long n, long offset) {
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
  if (need > had && v_->fat().grow(chain_, need) != 0) {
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

long FatFile::size() {
  if (!open_) return fail(EBADF);
  return stale() ? fail(ESTALE) : long(size_);
}

int FatFile::truncate(long length) {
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
  // What was written so far reaches the medium first; then the entry takes
  // the new size as the FAT frees the clusters past it.
  if (flush() != 0) return -1;
  const size_t keep = v_->clusters_for(uint32_t(length));
  const unsigned first = keep == 0 ? 0 : chain_[0];
  if (v_->release_entry(loc_, [&](uint8_t *e) { mark_written(e, first, uint32_t(length)); },
                        [&] { v_->fat().shrink(chain_, keep); }) != 0)
    return -1;
  size_ = linked_size_ = uint32_t(length);
  linked_ = first;
  return 0;
}

int FatFile::flush() {
  if (!open_) return fail(EBADF);
  if (!dirty_) return 0;
  if (stale()) return fail(ESTALE);
  if (v_->mount() != 0) return -1;
  // The data is on the medium already; the FAT, then the entry that names
  // the clusters (in one write for an entry of the root directory).
  const unsigned first = chain_.empty() ? 0 : chain_[0];
  if (v_->commit_entry(loc_, [&](uint8_t *e) { mark_written(e, first, size_); }) != 0) return -1;
  linked_ = first;
  linked_size_ = size_;
  dirty_ = false;
  return 0;
}

int FatFile::close() {
  if (!open_) return 0;
  // What was not written before the diskette changed is lost: nothing
  // may reach the diskette now in the drive.
  int rc = flush();
  // Clusters that the entry on the medium does not name are given back,
  // so that they are not lost when the caller removes what is left of the
  // file: past its size there, or all of them for another chain.
  if (rc != 0 && !stale() && !chain_.empty()) {
    const size_t keep = chain_[0] == linked_ ? v_->clusters_for(linked_size_) : 0;
    if (chain_.size() > keep) {
      v_->fat().shrink(chain_, keep);
      v_->commit();
    }
  }
  open_ = false;
  v_->forget(this);
  return rc;
}

// Gives back the clusters a failed write added. They are in the cached FAT
// only: nothing but the file's flush writes them out.
void FatFile::undo(size_t had) {
  size_t keep = std::max(had, v_->clusters_for(size_));
  if (chain_.size() > keep) v_->fat().shrink(chain_, keep);
}

int FatFile::zero_fill(uint32_t from, uint32_t to) {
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
int FatFile::transfer(uint8_t *in, const uint8_t *out, long n, long offset) {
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
      int rc = in ? v_->read_run(s, int(run), in + done)
                  : v_->write_run(s, int(run), out + done);
      if (rc != 0) return -1;
      done += run * SECTOR_SIZE;
      continue;
    }
    size_t len = std::min<size_t>(SECTOR_SIZE - at, size_t(n - done));
    if (in) {
      if (v_->read_run(s, 1, sector) != 0) return -1;
      std::memcpy(in + done, sector + at, len);
    } else {
      if (len < SECTOR_SIZE && v_->read_run(s, 1, sector) != 0) return -1;
      std::memcpy(sector + at, out + done, len);
      if (v_->write_run(s, 1, sector) != 0) return -1;
    }
    done += long(len);
  }
  return 0;
}

}  // namespace dos::fat
