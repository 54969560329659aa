// The layout of a FAT12/FAT16 volume, from the BPB of its boot sector,
// checked before the volume is mounted.
#pragma once

#include <cstdint>

#include "dos/fat/fat_records.h"
#include "dos/fat/sector_device.h"

namespace dos::fat {

struct Layout {
  Bpb bpb;
  long tot_sec = 0;        // sectors of the volume
  long root_start = 0, root_sectors = 0;
  long data_start = 0;     // sector of cluster 2
  unsigned clusters = 0;   // data clusters
  unsigned fat_bits = 12;  // 12 or 16
  long fat_cached = 0;     // sectors at the start of each FAT that map the clusters

  unsigned cluster_bytes() const { return bpb.sec_per_clus * SECTOR_SIZE; }
  long cluster_sector(unsigned cl) const {
    return data_start + long(cl - FIRST_CLUSTER) * long(bpb.sec_per_clus);
  }
  // First sector of FAT copy `copy`.
  long fat_start(unsigned copy) const {
    return long(bpb.rsvd_sec_cnt) + long(copy) * long(bpb.fat_sz16);
  }
};

// The layout of the volume on `device`. 0, or -1 with EIO when the boot
// sector cannot be read or holds no sound FAT12/FAT16 volume of 512-byte
// sectors that fits on the device.
int read_layout(SectorDevice &device, Layout &out);

}  // namespace dos::fat
