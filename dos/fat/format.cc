// Blank formatted diskettes: boot sector with the extended parameter block,
// two FATs, an empty root directory.
#include "dos/fat/format.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/fat/fat_records.h"

namespace dos::fat {

namespace {
constexpr DisketteFormat FORMATS[] = {
    {'X', 720, 9, 2, 2, 112, 2, 0xFD},
    {'A', 2400, 15, 2, 1, 224, 7, 0xF9},
    {'T', 2880, 18, 2, 1, 224, 9, 0xF0},
    {'F', 1440, 9, 2, 2, 112, 3, 0xF9},
    {'E', 5760, 36, 2, 2, 240, 9, 0xF0},
};

// Derived from the date and time of formatting, as DOS does.
uint32_t serial_number() {
  DosDate d{};
  DosTime t{};
  getdate(d);
  gettime(t);
  unsigned low = unsigned((d.month << 8) | d.day) + unsigned((t.second << 8) | t.hundredths);
  unsigned high = unsigned((t.hour << 8) | t.minute) + unsigned(d.year);
  return uint32_t(high & 0xFFFF) << 16 | (low & 0xFFFF);
}
}  // namespace

const DisketteFormat *diskette_format(char letter) {
  for (const DisketteFormat &f : FORMATS)
    if (f.letter == letter) return &f;
  return nullptr;
}

int format_blank(SectorDevice &device, const DisketteFormat &f) {
  if (device.sector_count() < long(f.sectors)) {
    errno = ENOSPC;
    return -1;
  }
  // Boot sector, both FATs and the root directory lie one after the other:
  // they go in one write.
  const long fat_start = 1, root_start = fat_start + 2 * long(f.fat_sectors);
  const long root_sectors = (long(f.root_entries) * DIR_ENTRY_LEN + SECTOR_SIZE - 1) / SECTOR_SIZE;
  std::vector<uint8_t> area(size_t(root_start + root_sectors) * SECTOR_SIZE, 0);
  uint8_t *b = area.data();
  static const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b + BS_JMP_BOOT, jump, 3);
  std::memcpy(b + BS_OEM_NAME, "MSDOS5.0", 8);
  put16(b + BPB_BYTS_PER_SEC, SECTOR_SIZE);
  b[BPB_SEC_PER_CLUS] = uint8_t(f.sectors_per_cluster);
  put16(b + BPB_RSVD_SEC_CNT, unsigned(fat_start));
  b[BPB_NUM_FATS] = 2;
  put16(b + BPB_ROOT_ENT_CNT, f.root_entries);
  put16(b + BPB_TOT_SEC16, f.sectors);
  b[BPB_MEDIA] = f.media;
  put16(b + BPB_FAT_SZ16, f.fat_sectors);
  put16(b + BPB_SEC_PER_TRK, f.sectors_per_track);
  put16(b + BPB_NUM_HEADS, f.heads);
  b[BS_DRV_NUM] = 0x00;
  b[BS_BOOT_SIG] = EXT_BOOT_SIG;
  put32(b + BS_VOL_ID, serial_number());
  std::memcpy(b + BS_VOL_LAB, NO_LABEL, NAME_LEN);
  std::memcpy(b + BS_FIL_SYS_TYPE, "FAT12   ", 8);
  // Not a system diskette: the boot code only halts.
  static const uint8_t halt[4] = {0xFA, 0xF4, 0xEB, 0xFD};
  std::memcpy(b + BS_BOOT_CODE, halt, sizeof halt);
  std::memcpy(b + BS_SIGNATURE, BOOT_SIGNATURE, sizeof BOOT_SIGNATURE);
  for (long copy = 0; copy < 2; ++copy) {
    uint8_t *fat = b + size_t(fat_start + copy * long(f.fat_sectors)) * SECTOR_SIZE;
    fat[0] = f.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  // No sync of its own: the diskette is synced once, when it has been
  // written, before it may be taken out.
  return device.write(0, int(root_start + root_sectors), area.data());
}

int create_blank_image(const std::string &path, char letter) {
  const DisketteFormat *f = diskette_format(letter);
  if (!f) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  // Made under a name of its own beside it and renamed once formatted and
  // synced: a kill or a power loss never leaves a half-made image under
  // the real name. A temporary that a kill left is made again.
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int rc = ::ftruncate(fd, off_t(f->sectors) * SECTOR_SIZE);
  if (rc == 0) {
    std::unique_ptr<SectorDevice> dev = open_file_device(temp);
    rc = dev ? format_blank(*dev, *f) : -1;
  }
  if (rc == 0) rc = ::fsync(fd);
  // The real name appears only where nothing has it yet.
  if (rc == 0) rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot refuse to replace: a link cannot replace.
    rc = ::link(temp.c_str(), path.c_str());
    if (rc == 0) ::unlink(temp.c_str());
  }
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    ::unlink(temp.c_str());
    errno = err;
  }
  return rc;
}

}  // namespace dos::fat
