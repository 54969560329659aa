// The FAT structures as byte images: boot sector (BPB and extended parameter
// block) and directory entry offsets, named after Microsoft's FAT
// description, with little-endian get/put helpers.
#pragma once

#include <cstdint>

namespace dos::fat {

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

// Directory entry (32 bytes).
inline constexpr int DIR_ENTRY_LEN = 32;
inline constexpr int DIR_NAME = 0, DIR_ATTR = 11, DIR_CRT_TIME = 14, DIR_CRT_DATE = 16,
                     DIR_LST_ACC_DATE = 18, DIR_WRT_TIME = 22, DIR_WRT_DATE = 24,
                     DIR_FST_CLUS_LO = 26, DIR_FILE_SIZE = 28;
inline constexpr int NAME_LEN = 11;
inline constexpr uint8_t NAME_FREE = 0x00, NAME_DELETED = 0xE5, NAME_KANJI_E5 = 0x05;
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

}  // namespace dos::fat
