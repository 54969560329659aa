// read_volume_label: a diskette's volume label straight from its boot sector
// and root directory.
#include <cstring>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Boot sector fields.
constexpr int BPB_RSVD_SEC_CNT = 14, BPB_NUM_FATS = 16, BPB_ROOT_ENT_CNT = 17, BPB_FAT_SZ16 = 22;
constexpr int SECTOR = 512, DIR_ENTRY = 32, ENTRIES_PER_SECTOR = SECTOR / DIR_ENTRY;
// Directory entry fields.
constexpr int DIR_NAME_LEN = 11, DIR_ATTR = 11;
constexpr unsigned char DELETED = 0xE5;
constexpr unsigned char ATTR_VOLUME_ID = 0x08, ATTR_ARCHIVE = 0x20;

}  // namespace

int read_volume_label(char *label, int drive) {
  unsigned char sector[SECTOR];
  if (dos::absread(drive, 1, 0, sector) != 0) {
    dos::print_error("Chyba");
    return 4;
  }
  long lsect = long(zip::get16(sector + BPB_RSVD_SEC_CNT)) +
               long(sector[BPB_NUM_FATS]) * zip::get16(sector + BPB_FAT_SZ16);
  long root_entries = zip::get16(sector + BPB_ROOT_ENT_CNT);
  const unsigned char *found = nullptr;
  for (long looked = 0; looked < root_entries && !found;) {
    if (dos::absread(drive, 1, lsect++, sector) != 0) {
      dos::print_error("Chyba");
      return 4;
    }
    for (int i = 0; i < ENTRIES_PER_SECTOR && looked < root_entries; ++i, ++looked) {
      const unsigned char *entry = sector + i * DIR_ENTRY;
      bool empty = true;
      for (int k = 0; k < DIR_ENTRY && empty; ++k) empty = entry[k] == 0;
      if (empty) {
        looked = root_entries;
        break;
      }
      if (entry[0] != DELETED && (entry[DIR_ATTR] | ATTR_ARCHIVE) == (ATTR_VOLUME_ID | ATTR_ARCHIVE)) {
        found = entry;
        break;
      }
    }
  }
  if (found) {
    std::memcpy(label, found, DIR_NAME_LEN);
    label[DIR_NAME_LEN] = 0;
  } else {
    label[0] = 0;
  }
  return 0;
}

}  // namespace joiner
