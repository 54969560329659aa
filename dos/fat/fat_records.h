// The FAT on-disk records, for the FAT file system of the host layer and for
// the programs' label routines alike: boot sector (BPB and extended
// parameter block) and directory entry offsets, named after Microsoft's FAT
// description, with little-endian get/put helpers; the BPB read into a
// record; the root directory walked by absolute sectors. Directory entries
// carry the DOS date and time stamp of dos/stamp.h.
#pragma once

#include <cstdint>
#include <functional>

#include "dos/stamp.h"

namespace dos::fat {

inline constexpr int SECTOR_SIZE = 512;

// Boot sector.
inline constexpr int BS_JMP_BOOT = 0, BS_OEM_NAME = 3;
inline constexpr int BPB_BYTS_PER_SEC = 11, BPB_SEC_PER_CLUS = 13, BPB_RSVD_SEC_CNT = 14,
                     BPB_NUM_FATS = 16, BPB_ROOT_ENT_CNT = 17, BPB_TOT_SEC16 = 19,
                     BPB_MEDIA = 21, BPB_FAT_SZ16 = 22, BPB_SEC_PER_TRK = 24, BPB_NUM_HEADS = 26,
                     BPB_HIDD_SEC = 28, BPB_TOT_SEC32 = 32;
// Extended parameter block (FAT12/FAT16), valid when BS_BOOT_SIG holds 0x29.
inline constexpr int BS_DRV_NUM = 36, BS_BOOT_SIG = 38, BS_VOL_ID = 39, BS_VOL_LAB = 43,
                     BS_FIL_SYS_TYPE = 54, BS_BOOT_CODE = 62, BS_SIGNATURE = 510;
inline constexpr uint8_t EXT_BOOT_SIG = 0x29;
// The two bytes at BS_SIGNATURE that end a boot sector.
inline constexpr uint8_t BOOT_SIGNATURE[2] = {0x55, 0xAA};

// Directory entry (32 bytes).
inline constexpr int DIR_ENTRY_LEN = 32;
inline constexpr int ENTRIES_PER_SECTOR = SECTOR_SIZE / DIR_ENTRY_LEN;
inline constexpr int DIR_NAME = 0, DIR_ATTR = 11, DIR_CRT_TIME = 14, DIR_CRT_DATE = 16,
                     DIR_LST_ACC_DATE = 18, DIR_WRT_TIME = 22, DIR_WRT_DATE = 24,
                     DIR_FST_CLUS_LO = 26, DIR_FILE_SIZE = 28;
inline constexpr int NAME_LEN = 11;  // a file's 8 + 3 characters, or a volume label
// The boot sector's label field of a volume without a label; written into
// the root directory, it marks a diskette as carrying none of the programs'
// labels.
inline constexpr char NO_LABEL[NAME_LEN + 1] = "NO NAME    ";
inline constexpr uint8_t NAME_FREE = 0x00, NAME_DELETED = 0xE5, NAME_KANJI_E5 = 0x05;
// Whether a short name may hold the byte `c`: the capitals, the digits,
// "!#$%&'()-@^_`{}~" and every byte of the code page from 128 on; never a
// blank, a control character, a small letter or one of "\"*+,./:;<=>?[\\]|".
inline bool short_name_char(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char *p = "!#$%&'()-@^_`{}~"; *p; ++p)
    if (c == (unsigned char)*p) return true;
  return false;
}
inline constexpr uint8_t ATTR_READ_ONLY = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04,
                         ATTR_VOLUME_ID = 0x08, ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20,
                         ATTR_LONG_NAME = 0x0F;

// Cluster numbers.
inline constexpr unsigned FIRST_CLUSTER = 2;
inline constexpr unsigned MAX_FAT12_CLUSTERS = 4084, MAX_FAT16_CLUSTERS = 65524;

inline unsigned get16(const uint8_t *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
inline uint32_t get32(const uint8_t *p) { return get16(p) | uint32_t(get16(p + 2)) << 16; }
inline void put16(uint8_t *p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// The BPB fields that lay a volume out, as a boot sector holds them; not
// checked here (the FAT file system checks them before it mounts).
struct Bpb {
  unsigned byts_per_sec = 0;
  unsigned sec_per_clus = 0;
  unsigned rsvd_sec_cnt = 0;
  unsigned num_fats = 0;
  unsigned root_ent_cnt = 0;
  uint32_t tot_sec = 0;  // BPB_TotSec16, or BPB_TotSec32 where that is 0
  unsigned media = 0;
  unsigned fat_sz16 = 0;
  bool ext_boot_sig = false;  // the extended parameter block (BS_VolLab) is there

  // The root directory: its first sector, and the sectors it takes.
  long root_start() const { return long(rsvd_sec_cnt) + long(num_fats) * long(fat_sz16); }
  long root_sectors() const {
    return (long(root_ent_cnt) * DIR_ENTRY_LEN + SECTOR_SIZE - 1) / SECTOR_SIZE;
  }
};

// The BPB of the boot sector `boot` (SECTOR_SIZE bytes).
Bpb read_bpb(const uint8_t *boot);

// Directory entries.
inline bool is_long_name(const uint8_t *e) { return (e[DIR_ATTR] & 0x3F) == ATTR_LONG_NAME; }
inline bool all_zero(const uint8_t *e) {
  for (int i = 0; i < DIR_ENTRY_LEN; ++i)
    if (e[i]) return false;
  return true;
}
// A volume label's entry: the volume attribute alone, or with the archive
// bit (a long-name entry is none). Deleted entries are the caller's to skip.
inline bool is_volume_label(const uint8_t *e) {
  return (e[DIR_ATTR] | ATTR_ARCHIVE) == (ATTR_VOLUME_ID | ATTR_ARCHIVE);
}

// Where a directory entry lies: its sector and its index there.
struct EntryPlace {
  long sector = -1;
  int index = 0;
  bool found() const { return sector >= 0; }
  bool operator==(const EntryPlace &o) const { return sector == o.sector && index == o.index; }
};

// The root directory of the FAT volume in a drive, read and written by
// absolute sectors (dos::absread, dos::abswrite) through the drive's
// number (0 = A:), as a program changes its volume label.
class RootDirectory {
 public:
  explicit RootDirectory(int drive) : drive_(drive) {}

  // Reads the boot sector and its BPB. 0, or -1 with errno set.
  int read_boot();
  const Bpb &bpb() const { return bpb_; }

  // How a walk ended.
  enum class Walk {
    stopped,     // visit returned true
    end_mark,    // an entry of zeros ends the directory: end() is its place
    last_entry,  // every entry the BPB counts was visited
    failed,      // a sector could not be read (errno set)
  };
  // Visits the entries of the root directory in order (deleted ones
  // included) until visit(place, entry) returns true. An entry whose 32
  // bytes are all zero ends the walk; it is not visited. With
  // `pass_unreadable` a sector that cannot be read loses only its own
  // entries: the walk goes on behind it, and lost() tells.
  Walk walk(const std::function<bool(EntryPlace, const uint8_t *)> &visit, bool pass_unreadable = false);
  EntryPlace end() const { return end_; }
  bool lost() const { return lost_; }

  // The entry at `place`, in the sector last read (read now unless it is
  // that one), to be changed and written back by store(). nullptr with
  // errno set when it cannot be read.
  uint8_t *entry(EntryPlace place);
  // Writes the sector last read back. 0, or -1 with errno set.
  int store();

 private:
  int load(long sector);

  int drive_;
  Bpb bpb_;
  EntryPlace end_;
  bool lost_ = false;
  long loaded_ = -1;
  uint8_t sector_[SECTOR_SIZE] = {};
};

}  // namespace dos::fat
