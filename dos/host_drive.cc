// A drive backed by a host directory: DOS names matched case-insensitively,
// component by component, against the host's names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <utility>

#include "dos/dos.h"
#include "dos/stamp.h"
#include "dos/host.h"

namespace dos {
namespace {

// Works in local time, as set_time does when it turns a stamp back with mktime. struct tm counts
// years from 1900 and months from 0, so tm_year 125 and tm_mon 0 go to pack_stamp as 2025 and 1.
void dos_stamp(time_t t, unsigned &date, unsigned &time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  const Stamp s = pack_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec);
  date = s.date;
  time = s.time;
}

// Fills one directory entry from the host file's metadata, for both list and stat. On false, errno
// comes from ::stat and `out` is untouched.
bool entry_of(const std::string &host, const std::string &dos_name, DirEntry &out) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  out.name = dos_name;
  out.attrib = 0;
  if (S_ISDIR(st.st_mode)) {
    out.attrib |= FA_DIREC;
    out.size = 0;
  } else {
    // Pipes, devices and other special files count as system files, so attrib_matches passes them
    // over unless the search asks for FA_SYSTEM.
    out.attrib |= S_ISREG(st.st_mode) ? FA_ARCH : FA_SYSTEM;
    // The DOS size field has 32 bits: a 5 GiB file is shown as 4294967295 bytes instead of its
    // size modulo 4 GiB.
    out.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
  }
  // The name is empty when stat is asked for the root, hence the test before its first character
  // is read.
  if (!dos_name.empty() && dos_name[0] == '.') out.attrib |= FA_HIDDEN;
  if (access(host.c_str(), W_OK) != 0 && errno == EACCES) out.attrib |= FA_RDONLY;
  dos_stamp(st.st_mtime, out.date, out.time);
  return true;
}

// An open host file, used by offset, so no shared file position has to be kept. The calls that use
// the file's data or size first check stale(), which makes a handle opened before a medium change
// fail with ESTALE.
class HostFile : public DriveFile {
 public:
  // opened_on_ is read through the member medium_, the parameter having been moved from; this
  // needs medium_ to stay declared before opened_on_.
  HostFile(int fd, bool writable, std::shared_ptr<const unsigned> medium)
      : fd_(fd), writable_(writable), medium_(std::move(medium)), opened_on_(*medium_) {}
  ~HostFile() override { close(); }
  long pread(void *buf, long n, long offset) override {
    if (stale()) return -1;
    long done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, static_cast<char *>(buf) + done, size_t(n - done), offset + done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // End of file: the caller gets the shorter count, 0 when the offset lies at or past the end.
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  long pwrite(const void *buf, long n, long offset) override {
    if (stale()) return -1;
    if (!writable_) {
      errno = EACCES;
      return -1;
    }
    long done = 0;
    while (done < n) {
      ssize_t put =
          ::pwrite(fd_, static_cast<const char *>(buf) + done, size_t(n - done), offset + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // A write that makes no progress is reported as a full disk; looping on it might never end.
      if (put == 0) {
        errno = ENOSPC;
        return -1;
      }
      done += put;
    }
    return done;
  }
  long size() override {
    if (stale()) return -1;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -1;
    return long(st.st_size);
  }
  int truncate(long length) override {
    if (stale()) return -1;
    if (!writable_) {
      errno = EACCES;
      return -1;
    }
    return ftruncate(fd_, length);
  }
  // Nothing to do: pwrite hands its bytes to the system at once and this class holds no buffer.
  int flush() override { return 0; }
  bool cold() override {
    struct stat st {};
    return !stale() && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= host::COLD_MIN &&
           !host::in_page_cache(fd_, long(st.st_size));
  }
  void advise(const std::vector<std::pair<long, long>> &ranges) override {
    if (stale()) return;
    for (const auto &r : ranges) posix_fadvise(fd_, r.first, r.second, POSIX_FADV_WILLNEED);
  }
  static constexpr size_t STEP = 8u << 20;
  // Copies inside the kernel. `moved` is kept current after each step, so on -1 it still tells how
  // many bytes arrived. A target that is no HostFile gets EXDEV before anything is copied.
  int copy_range(DriveFile &to, long n, long offset, long to_offset, long &moved) override {
    moved = 0;
    auto *dst = dynamic_cast<HostFile *>(&to);
    if (!dst) {
      errno = EXDEV;
      return -1;
    }
    if (!dst->writable_) {
      errno = EACCES;
      return -1;
    }
    if (stale() || dst->stale()) return -1;
    // copy_file_range advances `in` and `out` itself, so the loop tracks just `moved` and leaves
    // the descriptors' own positions alone.
    loff_t in = offset, out = to_offset;
    while (moved < n) {
      // In steps, so that a signal is taken between them.
      end_if_interrupted();
      // With n at 20 MiB the requests are for 8, 8 and 4 MiB; a shorter result merely adds another
      // round.
      ssize_t got = ::copy_file_range(fd_, &in, dst->fd_, &out, std::min<size_t>(size_t(n - moved), STEP), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      moved += long(got);
    }
    return 0;
  }
  // May be called repeatedly: fd_ becomes -1 even when ::close fails, so the destructor cannot
  // close a number that has since been given to another file.
  int close() override {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  // True, with errno ESTALE, once the drive's medium may have changed.
  bool stale() const {
    // Compares the drive's present count with the one seen at opening; a single medium_changed()
    // makes them differ for the files open at that moment.
    if (*medium_ == opened_on_) return false;
    errno = ESTALE;
    return true;
  }

  int fd_;
  bool writable_;
  std::shared_ptr<const unsigned> medium_;  // the drive's count of medium changes
  unsigned opened_on_;
};

class HostDrive : public Drive {
 public:
  explicit HostDrive(std::string root) : root_(std::move(root)) {}

  int list(const std::string &dir, std::vector<DirEntry> &out) override {
    std::string host = host_path(dir);
    DIR *d = opendir(host.c_str());
    if (!d) return -1;
    // Each name upper-cased once, beside its host spelling.
    std::vector<std::pair<std::string, std::string>> names;
    while (struct dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The upper-cased copy is complete before `n` is moved from: std::move is only a cast, and
      // the move itself happens inside emplace_back.
      if (n != "." && n != "..") names.emplace_back(host::upper(n), std::move(n));
    }
    closedir(d);
    // Host directory order is arbitrary; sorted DOS names (host spellings
    // that upper-case alike in their host order) keep runs repeatable.
    std::sort(names.begin(), names.end());
    out.clear();
    for (const auto &[upper, n] : names) {
      DirEntry entry;
      // A name that cannot be examined, such as a dangling link or a file removed since readdir,
      // is left out without failing the listing.
      if (entry_of(join(host, n), upper, entry)) out.push_back(entry);
    }
    return 0;
  }

  int stat(const std::string &path, DirEntry &out) override {
    std::string host = host_path(path);
    std::string last = path.substr(path.rfind('\\') + 1);
    if (!entry_of(host, host::upper(last), out)) return -1;
    return 0;
  }

  std::unique_ptr<DriveFile> open(const std::string &path, OpenMode mode) override {
    std::string host = host_path(path);
    int flags = mode == OpenMode::Read ? O_RDONLY
                : mode == OpenMode::ReadWrite ? O_RDWR
                                              : O_RDWR | O_CREAT | O_TRUNC;
    struct stat st {};
    // The host would let a directory be opened for reading, so it is refused beforehand with the
    // error DOS programs expect.
    if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EACCES;
      return nullptr;
    }
    // O_CLOEXEC keeps the descriptor out of programs started by spawn, which inherit whatever
    // lacks that flag.
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<HostFile>(fd, mode != OpenMode::Read, medium_);
  }

  int remove(const std::string &path) override {
    std::string host = host_path(path);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
      errno = EACCES;
      return -1;
    }
    return ::unlink(host.c_str());
  }

  int rename(const std::string &from, const std::string &to) override {
    std::string src = host_path(from), dst = host_path(to);
    struct stat a {}, b {};
    if (::stat(src.c_str(), &a) != 0) return -1;
    // DOS never replaces an existing file; the same file under another
    // spelling is a change of case only.
    if (::stat(dst.c_str(), &b) == 0 && !(a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
      errno = EEXIST;
      return -1;
    }
    // In a change of case both names resolve to the existing spelling. With "readme.txt" on the
    // host, renaming it to "README.TXT" gives the same path twice, so the last component is taken
    // from `to` as the caller wrote it.
    if (src == dst) {
      dst = dst.substr(0, dst.rfind('/') + 1) + to.substr(to.rfind('\\') + 1);
    }
    return ::rename(src.c_str(), dst.c_str());
  }

  int mkdir(const std::string &path) override { return ::mkdir(host_path(path).c_str(), 0777); }
  int rmdir(const std::string &path) override { return ::rmdir(host_path(path).c_str()); }

  int set_time(const std::string &path, unsigned date, unsigned time) override {
    struct tm tm {};
    // DOS years count from 1980, struct tm's from 1900. Date 0x5A21 holds 45, 1 and 1: tm_year
    // 125, tm_mon 0, tm_mday 1, which is 1 January 2025.
    tm.tm_year = int((date >> 9) & 0x7F) + 80;
    tm.tm_mon = int((date >> 5) & 0x0F) - 1;
    tm.tm_mday = int(date & 0x1F);
    tm.tm_hour = int((time >> 11) & 0x1F);
    tm.tm_min = int((time >> 5) & 0x3F);
    // Seconds are stored in units of two: time 0x6C2F holds 13, 33 and 15, which is 13:33:30.
    tm.tm_sec = int(time & 0x1F) * 2;
    // Lets mktime work out whether summer time applied on that date.
    tm.tm_isdst = -1;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = mktime(&tm);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, host_path(path).c_str(), ts, 0);
  }

  // Device and inode name the file itself, so different spellings of a path, or two hard links,
  // give the same string. A missing file gives an empty one.
  std::string identity(const std::string &path) override {
    struct stat st {};
    if (::stat(host_path(path).c_str(), &st) != 0) return {};
    return "host " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

  long free_space() override {
    struct statvfs vfs {};
    if (statvfs(root_.c_str(), &vfs) != 0) return -1;
    // Widened before multiplying, so that the product is formed in 64 bits. f_bavail leaves out
    // the blocks reserved for the superuser.
    unsigned long long bytes = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    return bytes > 0x7FFFFFFFull ? 0x7FFFFFFFL : long(bytes);  // DOS counts in 32 bits
  }

  int read_sectors(long, int, void *) override {
    errno = ENODEV;
    return -1;
  }
  int write_sectors(long, int, const void *) override {
    errno = ENODEV;
    return -1;
  }

  std::string host_root() const override { return root_; }
  void medium_changed() override { ++*medium_; }
  int writable() override {
    if (::access(root_.c_str(), W_OK) == 0) return 0;
    // A root that has vanished is reported as a missing drive, other failures as write protection.
    errno = errno == ENOENT || errno == ENOTDIR ? ENXIO : EROFS;
    return -1;
  }

  // Walks the components: an existing host name that matches without regard
  // to case is used; from the first missing one on, the caller's spelling.
  // The host spelling found for a directory on the way is remembered and
  // used again while it still exists, so a walk lists only the directory
  // whose entry it looks for.
  std::string host_path(const std::string &rel) override {
    std::string host = root_;
    bool walking = true;
    size_t pos = 0;
    while (pos < rel.size()) {
      if (rel[pos] == '\\') {
        ++pos;
        continue;
      }
      size_t end = rel.find('\\', pos);
      if (end == std::string::npos) end = rel.size();
      std::string comp = rel.substr(pos, end - pos);
      pos = end;
      std::string next = join(host, comp);
      // The exact spelling is tried first and costs one access call; a directory is searched just
      // when that fails.
      if (walking && access(next.c_str(), F_OK) != 0) {
        std::string found;
        const bool directory = end < rel.size();
        std::string key;
        if (directory) {
          key = host + '\0' + comp;
          auto known = spelling_.find(key);
          // A remembered spelling is tested again because the directory may have been renamed or
          // removed since; if it is gone, the search below replaces it.
          if (known != spelling_.end() && access(join(host, known->second).c_str(), F_OK) == 0)
            found = known->second;
        }
        if (found.empty()) {
          if (DIR *d = opendir(host.c_str())) {
            while (struct dirent *e = readdir(d)) {
              // Where several host names differ only in case, the first one readdir returns is
              // taken.
              if (host::same_name(e->d_name, comp)) {
                found = e->d_name;
                break;
              }
            }
            closedir(d);
          }
          if (directory && !found.empty()) spelling_[key] = found;
        }
        if (found.empty()) {
          // Below a missing component nothing can exist, so the remaining ones are appended
          // without looking at the disk.
          walking = false;
        } else {
          next = join(host, found);
        }
      }
      host = next;
    }
    return host;
  }

 private:
  static std::string join(const std::string &dir, const std::string &name) {
    // Keeps a root of "/" from producing a double slash.
    return dir == "/" ? "/" + name : dir + "/" + name;
  }
  std::string root_;
  std::unordered_map<std::string, std::string> spelling_;  // host dir NUL name -> host name
  // Shared with the open files, so the count remains valid for a HostFile that outlives its drive.
  std::shared_ptr<unsigned> medium_ = std::make_shared<unsigned>(0);
};

}  // namespace

namespace host {
// A sample, not proof: for 16 MiB it probes offsets 0, 1 MiB and so on up to 15 MiB. Any probe
// that does not return its byte, for whatever reason, counts as not cached.
bool in_page_cache(int fd, long size) {
  constexpr int PLACES = 16;
  for (int i = 0; i < PLACES; ++i) {
    char byte;
    struct iovec v = {&byte, 1};
    if (preadv2(fd, &v, 1, size / PLACES * i, RWF_NOWAIT) != 1) return false;
  }
  return true;
}
}  // namespace host

std::unique_ptr<Drive> make_host_drive(const std::string &host_dir) {
  char real[PATH_MAX];
  // If the directory cannot be resolved, the given text is kept as root, and the drive's later
  // calls report the error.
  std::string root = realpath(host_dir.c_str(), real) ? std::string(real) : host_dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return std::make_unique<HostDrive>(root);
}

}  // namespace dos
