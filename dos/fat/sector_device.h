// The narrow seam under the FAT code: numbered 512-byte sectors of an image
// file or a block device (the tests add one in memory).
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dos/fat/fat_records.h"

namespace dos::fat {

// The FAT code's way out of a failed call: errno set, -1 returned.
inline int fail(int error) {
  errno = error;
  return -1;
}

// True when sectors first .. first+count-1 lie on a medium of `total`
// sectors; else false with errno EIO.
inline bool sectors_in_range(long first, int count, long total) {
  if (first < 0 || count < 0 || first > total || count > total - first) {
    errno = EIO;
    return false;
  }
  return true;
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
  // The medium refuses writing (a write-protected diskette, a read-only
  // device or image): every write fails with EROFS.
  virtual bool read_only() const { return false; }
  // Everything written so far reaches the medium. 0 or -1.
  virtual int sync() = 0;
  // Everything written so far reaches the medium, and what the host keeps
  // of it (a block device's buffers) is dropped: the next read comes from
  // the medium itself. 0 or -1.
  virtual int drop_cache() { return sync(); }
};

// A device in front of another: every call goes through to that one,
// except those the device in front overrides.
class ForwardingDevice : public SectorDevice {
 public:
  explicit ForwardingDevice(std::unique_ptr<SectorDevice> device) : device_(std::move(device)) {}
  int read(long first, int count, void *buf) override { return device_->read(first, count, buf); }
  int write(long first, int count, const void *buf) override { return device_->write(first, count, buf); }
  long sector_count() const override { return device_->sector_count(); }
  bool read_only() const override { return device_->read_only(); }
  int sync() override { return device_->sync(); }
  int drop_cache() override { return device_->drop_cache(); }

 protected:
  std::unique_ptr<SectorDevice> device_;
};

// Tries of a read that fails before it counts as failed, as a drive tries a
// sector of a worn diskette again before it reports it.
inline constexpr int READ_TRIES = 3;

// `device` behind the drive's own retries: a read that fails is tried again,
// READ_TRIES times in all, before its failure is given back; writes and
// everything else go through unchanged.
std::unique_ptr<SectorDevice> with_read_retries(std::unique_ptr<SectorDevice> device);

// An image file or a block device, read and written in place; opened
// read-only when it cannot be opened for writing, or when the device says
// it is read-only (a write-protected diskette), behind the drive's retries
// (with_read_retries). nullptr with errno set (ENOENT when it does not
// exist, ENOMEDIUM for a device without a medium: of no sectors). Built
// with the test hooks, the device may come wrapped in one whose reads of
// chosen sectors fail (dos/fat/bad_sectors.h), inside the retries, as a
// worn diskette is.
std::unique_ptr<SectorDevice> open_file_device(const std::string &path);

}  // namespace dos::fat
