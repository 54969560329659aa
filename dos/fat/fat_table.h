// The file allocation table of a mounted volume, cached in memory: cluster
// chains followed, grown and shrunk there, and the changed sectors written
// to every FAT copy in one write.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dos/fat/boot_sector.h"

namespace dos::fat {

class FatTable {
 public:
  // Reads the first FAT copy of `layout`, sector by sector where it cannot
  // be read whole: a sector that the first copy cannot give comes from the
  // next copy that can. A sector in which another copy differs (a write
  // that failed half-way) is marked changed, so that the next commit brings
  // the copies in line; one that a copy cannot give is not compared, and
  // so not written for that alone. A sector that no copy gives is lost: the
  // clusters it maps are neither free nor followed (chain() fails on them).
  // 0, or -1 with EIO when no sector of the FAT could be read, the table
  // left as it was.
  int load(SectorDevice &device, const Layout &layout);

  unsigned get(unsigned cl) const;
  void set(unsigned cl, unsigned v);
  bool end_of_chain(unsigned v) const { return v >= (bits_ == 12 ? 0xFF8u : 0xFFF8u); }
  bool data_cluster(unsigned cl) const {
    return cl >= FIRST_CLUSTER && cl < clusters_ + FIRST_CLUSTER;
  }
  unsigned free_clusters() const { return free_; }
  // Whether the entry of cluster `cl` lies, wholly or in part, in a sector
  // that no copy could give; any_lost(): whether some sector is lost.
  bool entry_lost(unsigned cl) const;
  bool any_lost() const { return lost_count_ > 0; }
  // Whether some sector of some copy could not be read.
  bool any_unreadable() const { return unreadable_; }

  // The clusters of the chain from `first` (none for 0). 0, or -1 with EIO
  // for a chain that leaves the data clusters, loops, or passes through an
  // entry that is lost.
  int chain(unsigned first, std::vector<unsigned> &out) const;
  // Lengthens `chain` to `clusters` clusters, or -1 with ENOSPC.
  int grow(std::vector<unsigned> &chain, size_t clusters);
  // Cuts `chain` back to `clusters` clusters, the rest freed.
  void shrink(std::vector<unsigned> &chain, size_t clusters);
  // Frees as much of the chain from `first` as can be followed; a broken
  // tail stays as it is.
  void free_chain(unsigned first);

  // The sectors that bring every copy up to date: the copies lie one after
  // the other, so one run from the first changed sector of the first copy
  // to the last changed sector of the last copy holds every change, and no
  // write of it leaves one copy changed and another not. `count` 0 when
  // nothing changed.
  struct Run {
    long first = 0;
    int count = 0;
  };
  Run changed() const;
  // The bytes of `count` sectors from `first` on, all within the copies.
  void copy_out(long first, int count, uint8_t *out) const;
  // What changed() gave has reached the medium.
  void written() { dirty_.assign(dirty_.size(), false); }
  // Every sector counts as changed: the medium may differ anywhere.
  void rewrite_all() { dirty_.assign(dirty_.size(), true); }

  // Writes changed() by write(first sector, count, bytes), in one call.
  // 0, or -1 when the write failed: the sectors stay changed and go out
  // again at the next commit.
  int commit(const std::function<int(long, int, const void *)> &write);

 private:
  unsigned end_mark() const { return bits_ == 12 ? 0xFFFu : 0xFFFFu; }

  std::vector<uint8_t> fat_;
  std::vector<bool> dirty_;  // per sector of a copy
  std::vector<bool> lost_;   // per sector of a copy: no copy could give it
  long lost_count_ = 0;
  bool unreadable_ = false;
  unsigned bits_ = 12, clusters_ = 0, free_ = 0, hint_ = FIRST_CLUSTER;
  unsigned copies_ = 0;
  long first_sector_ = 0, copy_sectors_ = 0;
};

}  // namespace dos::fat
