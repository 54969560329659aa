// Sectors in memory, with injected failures.
#include "tests/support/memory_device.h"

#include <cerrno>
#include <cstring>

#include "dos/fat/fat_volume.h"
#include "dos/host.h"

namespace dos::fat {

// Plays a diskette from sectors held in memory, with faults a test can set: reads that fail or
// give altered data, and writes that run out. insert_memory_diskette puts it into a drive.
int MemoryDevice::read(long first, int count, void *buf) {
  ++read_calls_;
  if (!sectors_in_range(first, count, sector_count())) return -1;
  for (long bad : bad_reads_)
    if (bad >= first && bad < first + count) {
      errno = EIO;
      return -1;
    }
  std::memcpy(buf, data_.data() + size_t(first) * SECTOR_SIZE, size_t(count) * SECTOR_SIZE);
  // Only the caller's buffer is altered; the stored sector keeps what was written.
  if (weak_sector_ >= first && weak_sector_ < first + count)
    static_cast<uint8_t *>(buf)[size_t(weak_sector_ - first) * SECTOR_SIZE] ^= 0xFF;
  return 0;
}

int MemoryDevice::write(long first, int count, const void *buf) {
  if (!sectors_in_range(first, count, sector_count())) return -1;
  ++write_calls_;
  const uint8_t *src = static_cast<const uint8_t *>(buf);
  for (int i = 0; i < count; ++i) {
    // A negative count sets no limit. With 2 left, a write of 3 sectors stores two and then fails.
    if (writes_left_ == 0) {
      errno = write_error_;
      return -1;
    }
    if (writes_left_ > 0) --writes_left_;
    std::memcpy(data_.data() + size_t(first + i) * SECTOR_SIZE, src + size_t(i) * SECTOR_SIZE,
                SECTOR_SIZE);
    ++written_;
  }
  return 0;
}

MemoryDevice *insert_memory_diskette(int drive, std::unique_ptr<MemoryDevice> device) {
  // Taken before the move below empties device; the drive's volume owns the object.
  MemoryDevice *medium = device.get();
  host::set_drive(drive, std::make_unique<VolumeDrive>(make_fat_volume(std::move(device))));
  return medium;
}

}  // namespace dos::fat
