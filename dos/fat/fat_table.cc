// The cached file allocation table.
#include "dos/fat/fat_table.h"

#include <cerrno>
#include <cstring>

namespace dos::fat {

int FatTable::load(SectorDevice &device, const Layout &layout) {
  const long keep = layout.fat_cached;
  std::vector<uint8_t> fat(size_t(keep) * SECTOR_SIZE);
  if (device.read(layout.fat_start(0), int(keep), fat.data()) != 0) return fail(EIO);
  bits_ = layout.fat_bits;
  clusters_ = layout.clusters;
  copies_ = layout.bpb.num_fats;
  first_sector_ = layout.fat_start(0);
  copy_sectors_ = long(layout.bpb.fat_sz16);
  fat_ = std::move(fat);
  dirty_.assign(size_t(keep), false);
  std::vector<uint8_t> copy(fat_.size());
  for (unsigned f = 1; f < copies_; ++f) {
    if (device.read(layout.fat_start(f), int(keep), copy.data()) != 0) {
      dirty_.assign(size_t(keep), true);
      break;
    }
    for (long s = 0; s < keep; ++s)
      if (std::memcmp(&copy[size_t(s) * SECTOR_SIZE], &fat_[size_t(s) * SECTOR_SIZE], SECTOR_SIZE))
        dirty_[size_t(s)] = true;
  }
  free_ = 0;
  for (unsigned cl = FIRST_CLUSTER; cl < clusters_ + FIRST_CLUSTER; ++cl)
    if (get(cl) == 0) ++free_;
  if (!data_cluster(hint_)) hint_ = FIRST_CLUSTER;
  return 0;
}

unsigned FatTable::get(unsigned cl) const {
  if (bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned v = get16(&fat_[off]);
    return cl & 1 ? v >> 4 : v & 0xFFF;
  }
  return get16(&fat_[size_t(cl) * 2]);
}

void FatTable::set(unsigned cl, unsigned v) {
  if (bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned old = get16(&fat_[off]);
    old = cl & 1 ? (old & 0x000F) | (v & 0xFFF) << 4 : (old & 0xF000) | (v & 0xFFF);
    put16(&fat_[off], old);
    dirty_[off / SECTOR_SIZE] = true;
    dirty_[(off + 1) / SECTOR_SIZE] = true;
  } else {
    put16(&fat_[size_t(cl) * 2], v);
    dirty_[size_t(cl) * 2 / SECTOR_SIZE] = true;
  }
}

int FatTable::commit(const std::function<int(long, int, const void *)> &write) {
  // Each run of changed FAT sectors in one write per FAT copy.
  for (size_t s = 0; s < dirty_.size();) {
    if (!dirty_[s]) {
      ++s;
      continue;
    }
    size_t end = s;
    while (end < dirty_.size() && dirty_[end]) ++end;
    for (unsigned f = 0; f < copies_; ++f) {
      if (write(first_sector_ + long(f) * copy_sectors_ + long(s), int(end - s),
                &fat_[s * SECTOR_SIZE]) != 0)
        return -1;  // still dirty: the next change writes it again
    }
    for (; s < end; ++s) dirty_[s] = false;
  }
  return 0;
}

int FatTable::chain(unsigned first, std::vector<unsigned> &out) const {
  out.clear();
  if (first == 0) return 0;
  unsigned cl = first;
  while (true) {
    if (!data_cluster(cl) || out.size() >= clusters_) return fail(EIO);
    out.push_back(cl);
    unsigned next = get(cl);
    if (end_of_chain(next)) return 0;
    cl = next;
  }
}

int FatTable::grow(std::vector<unsigned> &chain, size_t clusters) {
  size_t want = clusters - chain.size();
  if (want > free_) return fail(ENOSPC);
  unsigned cl = hint_;
  for (size_t got = 0; got < want; ++got) {
    while (get(cl) != 0) cl = cl + 1 < clusters_ + FIRST_CLUSTER ? cl + 1 : FIRST_CLUSTER;
    set(cl, end_mark());
    if (!chain.empty()) set(chain.back(), cl);
    chain.push_back(cl);
    --free_;
  }
  hint_ = cl;
  return 0;
}

void FatTable::shrink(std::vector<unsigned> &chain, size_t clusters) {
  if (chain.size() <= clusters) return;
  for (size_t i = clusters; i < chain.size(); ++i) {
    set(chain[i], 0);
    ++free_;
  }
  chain.resize(clusters);
  if (!chain.empty()) set(chain.back(), end_mark());
}

void FatTable::free_chain(unsigned first) {
  unsigned cl = first;
  for (unsigned steps = 0; data_cluster(cl) && steps < clusters_; ++steps) {
    unsigned next = get(cl);
    if (next == 0) break;
    set(cl, 0);
    ++free_;
    if (end_of_chain(next)) break;
    cl = next;
  }
}

}  // namespace dos::fat
