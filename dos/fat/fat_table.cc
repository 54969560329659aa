// The cached file allocation table.
#include "dos/fat/fat_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dos::fat {

// Everything is gathered in local vectors and moved into the members only once at least one sector
// is known to be readable, so a failed load leaves the cached table usable.
int FatTable::load(SectorDevice &device, const Layout &layout) {
  // The whole copy, beyond the part that maps clusters too: a change goes
  // out in one run over every copy, and what lies between the changes is
  // written as it is.
  const long keep = long(layout.bpb.fat_sz16);
  const unsigned copies = layout.bpb.num_fats;
  std::vector<uint8_t> fat(size_t(keep) * SECTOR_SIZE);
  std::vector<bool> dirty(size_t(keep), false), lost(size_t(keep), false);
  // Which copies gave each sector: a copy that cannot be read whole is read
  // a sector at a time.
  std::vector<std::vector<uint8_t>> copy(copies);
  std::vector<std::vector<bool>> got(copies);
  bool unreadable = false;
  for (unsigned f = 0; f < copies; ++f) {
    copy[f].resize(fat.size());
    got[f].assign(size_t(keep), true);
    if (device.read(layout.fat_start(f), int(keep), copy[f].data()) == 0) continue;
    for (long s = 0; s < keep; ++s) {
      got[f][size_t(s)] =
          device.read(layout.fat_start(f) + s, 1, &copy[f][size_t(s) * SECTOR_SIZE]) == 0;
      unreadable = unreadable || !got[f][size_t(s)];
    }
  }
  long lost_count = 0;
  for (long s = 0; s < keep; ++s) {
    const size_t at = size_t(s) * SECTOR_SIZE;
    // The value `copies` stands for no copy found, and the search stops at the first copy that
    // gave this sector.
    unsigned from = copies;
    for (unsigned f = 0; f < copies && from == copies; ++f)
      if (got[f][size_t(s)]) from = f;
    if (from == copies) {
      lost[size_t(s)] = true;
      ++lost_count;
      continue;
    }
    std::memcpy(&fat[at], &copy[from][at], SECTOR_SIZE);
    // Copies before `from` could not give the sector, so only the later ones are left to compare.
    for (unsigned f = from + 1; f < copies; ++f)
      if (got[f][size_t(s)] && std::memcmp(&copy[f][at], &fat[at], SECTOR_SIZE) != 0) dirty[size_t(s)] = true;
  }
  if (lost_count == keep) return fail(EIO);
  bits_ = layout.fat_bits;
  clusters_ = layout.clusters;
  copies_ = copies;
  first_sector_ = layout.fat_start(0);
  copy_sectors_ = keep;
  fat_ = std::move(fat);
  dirty_ = std::move(dirty);
  lost_ = std::move(lost);
  lost_count_ = lost_count;
  unreadable_ = unreadable;
  free_ = 0;
  // Cluster numbers start at 2, so the last one is clusters_ + 1.
  for (unsigned cl = FIRST_CLUSTER; cl < clusters_ + FIRST_CLUSTER; ++cl)
    if (!entry_lost(cl) && get(cl) == 0) ++free_;
  // The hint survives a reload unless the newly loaded volume is too small for it.
  if (!data_cluster(hint_)) hint_ = FIRST_CLUSTER;
  return 0;
}

bool FatTable::entry_lost(unsigned cl) const {
  if (lost_count_ == 0) return false;
  // A FAT12 entry takes one and a half bytes and may straddle two sectors: cluster 341 starts at
  // byte 341 + 170 = 511 and ends in byte 512, so both sectors must be there.
  const size_t first = bits_ == 12 ? cl + cl / 2 : size_t(cl) * 2, last = first + 1;
  return lost_[first / SECTOR_SIZE] || lost_[last / SECTOR_SIZE];
}

unsigned FatTable::get(unsigned cl) const {
  if (bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned v = get16(&fat_[off]);
    // Two FAT12 entries share three bytes. Cluster 2 is the low 12 bits of the word at byte 3,
    // cluster 3 the high 12 bits of the word at byte 4.
    return cl & 1 ? v >> 4 : v & 0xFFF;
  }
  return get16(&fat_[size_t(cl) * 2]);
}

void FatTable::set(unsigned cl, unsigned v) {
  if (bits_ == 12) {
    size_t off = cl + cl / 2;
    unsigned old = get16(&fat_[off]);
    // The four bits that belong to the neighbouring entry are kept: with 0xABCD in place, storing
    // 0x123 gives 0x123D for an odd cluster and 0xA123 for an even one.
    old = cl & 1 ? (old & 0x000F) | (v & 0xFFF) << 4 : (old & 0xF000) | (v & 0xFFF);
    put16(&fat_[off], old);
    dirty_[off / SECTOR_SIZE] = true;
    dirty_[(off + 1) / SECTOR_SIZE] = true;
  } else {
    put16(&fat_[size_t(cl) * 2], v);
    dirty_[size_t(cl) * 2 / SECTOR_SIZE] = true;
  }
}

FatTable::Run FatTable::changed() const {
  size_t lo = dirty_.size(), hi = 0;
  for (size_t s = 0; s < dirty_.size(); ++s)
    if (dirty_[s]) {
      lo = std::min(lo, s);
      hi = s;
    }
  if (lo == dirty_.size()) return {};
  const long first = first_sector_ + long(lo);
  // With two copies of 9 sectors from sector 1 and changes in sectors 0 and 2 of a copy, the run
  // goes from 1 to 1 + 9 + 2 = 12, which is 12 sectors.
  const long last = first_sector_ + long(copies_ - 1) * copy_sectors_ + long(hi);
  return {first, int(last - first + 1)};
}

void FatTable::copy_out(long first, int count, uint8_t *out) const {
  for (int i = 0; i < count; ++i) {
    // The remainder folds every copy onto the single cached one: with copies of 9 sectors from
    // sector 1, sector 10 is again sector 0 of the cache.
    const size_t s = size_t((first + i - first_sector_) % copy_sectors_);
    std::memcpy(out + size_t(i) * SECTOR_SIZE, &fat_[s * SECTOR_SIZE], SECTOR_SIZE);
  }
}

int FatTable::commit(const std::function<int(long, int, const void *)> &write) {
  const Run run = changed();
  if (run.count == 0) return 0;
  std::vector<uint8_t> bytes(size_t(run.count) * SECTOR_SIZE);
  copy_out(run.first, run.count, bytes.data());
  if (write(run.first, run.count, bytes.data()) != 0) return -1;  // still changed
  written();
  return 0;
}

int FatTable::chain(unsigned first, std::vector<unsigned> &out) const {
  out.clear();
  if (first == 0) return 0;
  unsigned cl = first;
  while (true) {
    // A chain without a loop cannot hold more than clusters_ clusters, so the size check ends a
    // looping one. A link to a free entry fails at the next step, as 0 is no data cluster. After a
    // failure `out` holds the part followed so far.
    if (!data_cluster(cl) || out.size() >= clusters_ || entry_lost(cl)) return fail(EIO);
    out.push_back(cl);
    unsigned next = get(cl);
    if (end_of_chain(next)) return 0;
    cl = next;
  }
}

int FatTable::grow(std::vector<unsigned> &chain, size_t clusters) {
  // The target must not be below the present length, since the difference is unsigned.
  size_t want = clusters - chain.size();
  if (want > free_) return fail(ENOSPC);
  unsigned cl = hint_;
  for (size_t got = 0; got < want; ++got) {
    while (get(cl) != 0 || entry_lost(cl)) cl = cl + 1 < clusters_ + FIRST_CLUSTER ? cl + 1 : FIRST_CLUSTER;
    set(cl, end_mark());
    // The new cluster already carries its end mark when the old tail is linked to it, so the
    // cached chain is terminated after each round.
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
  // The new tail still points to a cluster just freed, so it needs an end mark. A chain cut to
  // nothing has no tail to mark.
  if (!chain.empty()) set(chain.back(), end_mark());
}

void FatTable::free_chain(unsigned first) {
  unsigned cl = first;
  for (unsigned steps = 0; data_cluster(cl) && !entry_lost(cl) && steps < clusters_; ++steps) {
    unsigned next = get(cl);
    // An entry that is already free must not be counted in free_ again. This also ends a looping
    // chain, which comes back to an entry cleared earlier in the walk.
    if (next == 0) break;
    set(cl, 0);
    ++free_;
    if (end_of_chain(next)) break;
    cl = next;
  }
}

}  // namespace dos::fat
