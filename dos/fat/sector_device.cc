// Sector devices over a host file or block device (pread/pwrite).
#include "dos/fat/sector_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#ifdef DOS_TEST_HOOKS
#include "dos/fat/bad_sectors.h"
#endif

namespace dos::fat {
namespace {

class FileDevice : public SectorDevice {
 public:
  FileDevice(int fd, bool writable, long sectors) : fd_(fd), writable_(writable), sectors_(sectors) {}
  ~FileDevice() override { ::close(fd_); }

  int read(long first, int count, void *buf) override {
    if (!sectors_in_range(first, count, sectors_)) return -1;
    return transfer(first, count, buf, nullptr);
  }
  int write(long first, int count, const void *buf) override {
    if (!sectors_in_range(first, count, sectors_)) return -1;
    if (!writable_) {
      errno = EROFS;
      return -1;
    }
    return transfer(first, count, nullptr, buf);
  }
  long sector_count() const override { return sectors_; }
  bool read_only() const override { return !writable_; }
  int sync() override { return writable_ ? ::fsync(fd_) : 0; }
  int drop_cache() override {
    // An image file is the medium itself: what is read from it is what it
    // holds, and what was written to it is there already. A block device
    // keeps buffers of its own, which a read would be served from.
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -1;
    if (!S_ISBLK(st.st_mode)) return 0;
    // Writes out what is pending, then drops the buffers.
    if (ioctl(fd_, BLKFLSBUF, 0) == 0) return 0;
    // Without the right to do so, drop the clean pages at least.
    if (sync() != 0) return -1;
    return posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED) == 0 ? 0 : -1;
  }

 private:
  int transfer(long first, int count, void *in, const void *out) {
    size_t total = size_t(count) * SECTOR_SIZE, done = 0;
    off_t base = off_t(first) * SECTOR_SIZE;
    while (done < total) {
      ssize_t n = in ? ::pread(fd_, static_cast<char *>(in) + done, total - done, base + off_t(done))
                     : ::pwrite(fd_, static_cast<const char *>(out) + done, total - done,
                                base + off_t(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) {  // the file shrank under us
        errno = in ? EIO : ENOSPC;
        return -1;
      }
      done += size_t(n);
    }
    return 0;
  }

  int fd_;
  bool writable_;
  long sectors_;
};

// A read that fails is tried again: what a worn diskette gives at the
// second or third try is read.
class RetryingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;

  int read(long first, int count, void *buf) override {
    int rc = -1;
    for (int tries = 0; tries < READ_TRIES; ++tries) {
      rc = device_->read(first, count, buf);
      // Sectors beyond the medium are no read error to try again.
      if (rc == 0 || errno != EIO || !sectors_in_range(first, count, device_->sector_count())) break;
    }
    return rc;
  }
};

}  // namespace

std::unique_ptr<SectorDevice> with_read_retries(std::unique_ptr<SectorDevice> device) {
  return std::make_unique<RetryingDevice>(std::move(device));
}

std::unique_ptr<SectorDevice> open_file_device(const std::string &path) {
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  unsigned long long bytes = 0;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (S_ISBLK(st.st_mode)) {
    int read_only = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      ::close(fd);
      return nullptr;
    }
    // A drive without a diskette (a loop device with nothing behind it)
    // has no sectors.
    if (bytes < SECTOR_SIZE) {
      ::close(fd);
      errno = ENOMEDIUM;
      return nullptr;
    }
    // A device may take an open for writing and refuse the writes.
    if (ioctl(fd, BLKROGET, &read_only) == 0 && read_only) writable = false;
  } else if (S_ISREG(st.st_mode)) {
    bytes = (unsigned long long)st.st_size;
  } else {
    ::close(fd);
    errno = ENODEV;
    return nullptr;
  }
  // FAT12/FAT16 volumes stay far below this; the cap keeps sector numbers in a long.
  if (bytes > (1ull << 40)) bytes = 1ull << 40;
  std::unique_ptr<SectorDevice> device = std::make_unique<FileDevice>(fd, writable, long(bytes / SECTOR_SIZE));
#ifdef DOS_TEST_HOOKS
  device = with_slow_sectors(with_bad_sectors(path, std::move(device)));
#endif
  return with_read_retries(std::move(device));
}

}  // namespace dos::fat
