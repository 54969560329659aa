// The narrow seam under the FAT code: numbered 512-byte sectors of an image
// file, a block device or a memory buffer.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/fat/fat_records.h"

namespace dos::fat {

// The FAT code's way out of a failed call: errno set, -1 returned.
inline int fail(int error) {
  errno = error;
  return -1;
}

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // Reads or writes `count` sectors from sector `first` on. 0, or -1 with
  // errno set (EIO for sectors beyond sector_count(), EROFS for a device
  // opened read-only, whatever the medium reports otherwise).
  virtual int read(long first, int count, void *buf) = 0;
  virtual int write(long first, int count, const void *buf) = 0;
  // Whole sectors on the medium (a partial last sector is not counted).
  virtual long sector_count() const = 0;
  // Everything written so far reaches the medium. 0 or -1.
  virtual int sync() = 0;
  // Everything written so far reaches the medium, and what the host keeps
  // of it (a block device's buffers) is dropped: the next read comes from
  // the medium itself. 0 or -1.
  virtual int drop_cache() { return sync(); }
};

// An image file or a block device, read and written in place; opened
// read-only when it cannot be opened for writing. nullptr with errno set
// (ENOENT when it does not exist).
// Tests: DOS_TEST_BAD_SECTORS="path:sector,sector;..." makes every read
// that touches a listed sector of that image or device fail with EIO, as a
// worn diskette does.
std::unique_ptr<SectorDevice> open_file_device(const std::string &path);

// Sectors in memory, with failures to inject for the FAT code's tests.
class MemoryDevice : public SectorDevice {
 public:
  explicit MemoryDevice(std::vector<uint8_t> image) : data_(std::move(image)) {}
  int read(long first, int count, void *buf) override;
  int write(long first, int count, const void *buf) override;
  long sector_count() const override { return long(data_.size() / SECTOR_SIZE); }
  int sync() override {
    ++syncs_;
    return 0;
  }

  // After `sectors` more sectors have been written, every further write
  // fails with `error` (EIO for a bad medium, ENOSPC for a full one); a
  // negative count turns the failure off.
  void fail_writes_after(long sectors, int error) {
    writes_left_ = sectors;
    write_error_ = error;
  }
  // Reads that touch `sector` fail with EIO; -1 turns it off.
  void fail_reads_of(long sector) { bad_read_ = sector; }
  // A weak sector: reads that touch `sector` give its first byte changed,
  // while what was written stays; -1 turns it off.
  void corrupt_reads_of(long sector) { weak_sector_ = sector; }
  long sectors_written() const { return written_; }
  long write_calls() const { return write_calls_; }
  long syncs() const { return syncs_; }
  const std::vector<uint8_t> &data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  long writes_left_ = -1;
  int write_error_ = 0;
  long bad_read_ = -1;
  long weak_sector_ = -1;
  long written_ = 0;
  long write_calls_ = 0;
  long syncs_ = 0;
};

}  // namespace dos::fat
