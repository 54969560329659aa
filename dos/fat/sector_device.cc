// Sector devices over a host file or block device (pread/pwrite) and over
// memory.
#include "dos/fat/sector_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dos::fat {
namespace {

// True when sectors first .. first+count-1 lie on a medium of `total`
// sectors; else false with errno EIO.
bool in_range(long first, int count, long total) {
  if (first < 0 || count < 0 || first > total || count > total - first) {
    errno = EIO;
    return false;
  }
  return true;
}

// Tests: the sectors of `path` that DOS_TEST_BAD_SECTORS names, as
// "path:sector,sector;path:sector" (a worn diskette whose reads fail).
std::vector<long> bad_sectors_of(const std::string &path) {
  std::vector<long> out;
  const char *v = ::getenv("DOS_TEST_BAD_SECTORS");
  std::string list = v ? v : "";
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos || entry.substr(0, colon) != path) continue;
    for (size_t at = colon + 1; at < entry.size();) {
      size_t comma = entry.find(',', at);
      if (comma == std::string::npos) comma = entry.size();
      out.push_back(std::atol(entry.substr(at, comma - at).c_str()));
      at = comma + 1;
    }
  }
  return out;
}

class FileDevice : public SectorDevice {
 public:
  FileDevice(int fd, bool writable, long sectors, std::vector<long> bad)
      : fd_(fd), writable_(writable), sectors_(sectors), bad_(std::move(bad)) {}
  ~FileDevice() override { ::close(fd_); }

  int read(long first, int count, void *buf) override {
    if (!in_range(first, count, sectors_)) return -1;
    for (long s : bad_)
      if (s >= first && s < first + count) {
        errno = EIO;
        return -1;
      }
    return transfer(first, count, buf, nullptr);
  }
  int write(long first, int count, const void *buf) override {
    if (!in_range(first, count, sectors_)) return -1;
    if (!writable_) {
      errno = EROFS;
      return -1;
    }
    return transfer(first, count, nullptr, buf);
  }
  long sector_count() const override { return sectors_; }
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
  std::vector<long> bad_;
};

}  // namespace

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
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      ::close(fd);
      return nullptr;
    }
  } else if (S_ISREG(st.st_mode)) {
    bytes = (unsigned long long)st.st_size;
  } else {
    ::close(fd);
    errno = ENODEV;
    return nullptr;
  }
  // FAT12/FAT16 volumes stay far below this; the cap keeps sector numbers in a long.
  if (bytes > (1ull << 40)) bytes = 1ull << 40;
  return std::make_unique<FileDevice>(fd, writable, long(bytes / SECTOR_SIZE), bad_sectors_of(path));
}

int MemoryDevice::read(long first, int count, void *buf) {
  if (!in_range(first, count, sector_count())) return -1;
  if (bad_read_ >= first && bad_read_ < first + count) {
    errno = EIO;
    return -1;
  }
  std::memcpy(buf, data_.data() + size_t(first) * SECTOR_SIZE, size_t(count) * SECTOR_SIZE);
  if (weak_sector_ >= first && weak_sector_ < first + count)
    static_cast<uint8_t *>(buf)[size_t(weak_sector_ - first) * SECTOR_SIZE] ^= 0xFF;
  return 0;
}

int MemoryDevice::write(long first, int count, const void *buf) {
  if (!in_range(first, count, sector_count())) return -1;
  ++write_calls_;
  const uint8_t *src = static_cast<const uint8_t *>(buf);
  for (int i = 0; i < count; ++i) {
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

}  // namespace dos::fat
