// The BPB record and the root directory by absolute sectors.
#include "dos/fat/fat_records.h"

#include <cerrno>

#include "dos/dos.h"

namespace dos::fat {

Bpb read_bpb(const uint8_t *b) {
  Bpb bpb;
  bpb.byts_per_sec = get16(b + BPB_BYTS_PER_SEC);
  bpb.sec_per_clus = b[BPB_SEC_PER_CLUS];
  bpb.rsvd_sec_cnt = get16(b + BPB_RSVD_SEC_CNT);
  bpb.num_fats = b[BPB_NUM_FATS];
  bpb.root_ent_cnt = get16(b + BPB_ROOT_ENT_CNT);
  bpb.tot_sec = get16(b + BPB_TOT_SEC16);
  if (bpb.tot_sec == 0) bpb.tot_sec = get32(b + BPB_TOT_SEC32);
  bpb.media = b[BPB_MEDIA];
  bpb.fat_sz16 = get16(b + BPB_FAT_SZ16);
  bpb.ext_boot_sig = b[BS_BOOT_SIG] == EXT_BOOT_SIG;
  return bpb;
}

int RootDirectory::load(long sector) {
  if (sector == loaded_) return 0;
  // Forgotten before the read, because a failed read may leave sector_ partly overwritten. With -1
  // here the next load() reads again, and store() refuses to write.
  loaded_ = -1;
  if (absread(drive_, 1, sector, sector_) != 0) return -1;
  loaded_ = sector;
  return 0;
}

int RootDirectory::read_boot() {
  if (load(0) != 0) return -1;
  bpb_ = read_bpb(sector_);
  return 0;
}

RootDirectory::Walk RootDirectory::walk(const std::function<bool(EntryPlace, const uint8_t *)> &visit,
                                        bool pass_unreadable) {
  end_ = EntryPlace{};
  lost_ = false;
  const long first = bpb_.root_start();
  for (long n = 0; n < long(bpb_.root_ent_cnt); ++n) {
    EntryPlace at{first + n / ENTRIES_PER_SECTOR, int(n % ENTRIES_PER_SECTOR)};
    if (load(at.sector) != 0) {
      if (!pass_unreadable) return Walk::failed;
      lost_ = true;
      // With 16 entries to a sector, a failure at n = 16 (index 0) sets n to 31, and the loop's
      // own step then goes to 32, the first entry of the next sector.
      n += ENTRIES_PER_SECTOR - 1 - at.index;  // on at the next sector
      continue;
    }
    const uint8_t *e = sector_ + at.index * DIR_ENTRY_LEN;
    if (all_zero(e)) {
      end_ = at;
      return Walk::end_mark;
    }
    // The entry points into sector_, which stays loaded when the visit stops the walk, so entry()
    // for the same place needs no second read and store() writes that sector.
    if (visit(at, e)) return Walk::stopped;
  }
  return Walk::last_entry;
}

// The pointer leads into the one shared sector buffer: loading another sector replaces the bytes
// behind it and drops changes not yet stored.
uint8_t *RootDirectory::entry(EntryPlace place) {
  if (load(place.sector) != 0) return nullptr;
  return sector_ + place.index * DIR_ENTRY_LEN;
}

int RootDirectory::store() {
  if (loaded_ < 0) {
    errno = EINVAL;
    return -1;
  }
  return abswrite(drive_, 1, loaded_, sector_);
}

}  // namespace dos::fat
