// The boot sector's BPB checked and turned into a volume's layout.
#include "dos/fat/boot_sector.h"

#include <algorithm>
#include <cerrno>

namespace dos::fat {

int read_layout(SectorDevice &device, Layout &out) {
  // Every failure ends here, so the caller sees EIO whatever errno a failed read left.
  auto unsound = [] {
    errno = EIO;
    return -1;
  };
  uint8_t b[SECTOR_SIZE];
  long sectors = device.sector_count();
  if (sectors < 1 || device.read(0, 1, b) != 0) return unsound();
  const Bpb bpb = read_bpb(b);
  const unsigned spc = bpb.sec_per_clus;
  const long total = long(bpb.tot_sec);
  // The test for zero sectors per cluster must come before the division below; `spc & (spc - 1)`
  // is zero only for powers of two.
  if (bpb.byts_per_sec != SECTOR_SIZE || spc == 0 || (spc & (spc - 1)) != 0 ||
      bpb.rsvd_sec_cnt == 0 || bpb.num_fats == 0 || bpb.num_fats > 4 || bpb.root_ent_cnt == 0 ||
      bpb.fat_sz16 == 0 || total > sectors)
    return unsound();
  const long data_start = bpb.root_start() + bpb.root_sectors();
  if (data_start >= total) return unsound();
  // Sectors left over at the end that fill no whole cluster are not counted.
  const long clusters = (total - data_start) / spc;
  if (clusters < 1 || clusters > long(MAX_FAT16_CLUSTERS)) return unsound();
  const unsigned bits = clusters <= long(MAX_FAT12_CLUSTERS) ? 12 : 16;
  // Two reserved entries precede the clusters. For 2847 clusters FAT12 needs 2849 * 3 / 2 + 1 =
  // 4274 bytes, which take 9 sectors.
  const long fat_bytes = bits == 12 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * 2;
  if (long(bpb.fat_sz16) * SECTOR_SIZE < fat_bytes) return unsound();
  // `out` is filled only after all checks have passed, so a failure leaves it unchanged.
  out.bpb = bpb;
  out.tot_sec = total;
  out.root_start = bpb.root_start();
  out.root_sectors = bpb.root_sectors();
  out.data_start = data_start;
  out.clusters = unsigned(clusters);
  out.fat_bits = bits;
  // The part of each FAT copy that maps clusters.
  out.fat_cached = std::min<long>(bpb.fat_sz16, (fat_bytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
  return 0;
}

}  // namespace dos::fat
