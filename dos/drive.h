// Inside the host layer: one interface for the files of one drive, with two
// implementations, a host directory (host_drive.cc) and a FAT file system over
// a sector device (fat/fat_drive.cc). dos.cc maps drive letters to Drives and
// turns DOS paths into the drive-relative form used here.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dos {

// One directory entry as DOS shows it.
struct DirEntry {
  std::string name;          // "A.ZIP", "SUB", "PKBACK# 001" for a label
  unsigned char attrib = 0;  // FA_* bits
  unsigned date = 0;         // DOS packed date
  unsigned time = 0;         // DOS packed time
  uint32_t size = 0;
};

// An open file of a drive: positional, unbuffered. Every call returns -1 on
// failure with errno set.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  virtual long pread(void *buf, long n, long offset) = 0;       // bytes read, 0 at end
  virtual long pwrite(const void *buf, long n, long offset) = 0;  // all n bytes, or -1 (ENOSPC)
  virtual long size() = 0;
  virtual int truncate(long length) = 0;
  virtual int flush() = 0;                                      // directory entry, FAT
  virtual int close() = 0;                                      // flush and release
  // Copies `n` bytes at `offset` of this file to `to_offset` of `to` inside
  // the kernel, leaving the bytes moved in `moved` (fewer than `n` only at
  // the end of this file). 0, or -1 with errno; EXDEV, EINVAL, ENOSYS or
  // EOPNOTSUPP mean that these two files cannot be copied so and the rest
  // is for the caller to move.
  // Whether reads at scattered places of this file would wait for the disk
  // (a large host file not in the system's cache); false where nothing is
  // known.
  virtual bool cold() { return false; }
  // The ranges (offset, length) will be read soon: the system may fetch
  // them meanwhile. Nothing where it cannot be told.
  virtual void advise(const std::vector<std::pair<long, long>> &ranges) { (void)ranges; }
  virtual int copy_range(DriveFile &to, long n, long offset, long to_offset, long &moved) {
    (void)to, (void)n, (void)offset, (void)to_offset;
    moved = 0;
    errno = EXDEV;
    return -1;
  }
};

enum class OpenMode { Read, ReadWrite, CreateTruncate };

// A drive's file system. Paths are drive-relative, absolute and normalised:
// "\\" for the root, "\\DIR\\FILE.EXT" (no "." or "..", no trailing
// backslash), in the caller's spelling; existing names match without regard
// to ASCII case.
class Drive {
 public:
  virtual ~Drive() = default;

  // All entries of a directory, in directory order (the volume label
  // included where the file system has one; "." and ".." left out).
  // 0, or -1 (ENOENT, ENOTDIR, ENXIO for an empty diskette drive); 1 for a
  // worn medium (a sector of its FAT or root directory could not be read,
  // and nothing is written to it): `out` holds the entries that could be
  // read.
  virtual int list(const std::string &dir, std::vector<DirEntry> &out) = 0;
  // The entry of one path; -1 with ENOENT when it does not exist.
  virtual int stat(const std::string &path, DirEntry &out) = 0;
  virtual std::unique_ptr<DriveFile> open(const std::string &path, OpenMode mode) = 0;
  virtual int remove(const std::string &path) = 0;
  virtual int rename(const std::string &from, const std::string &to) = 0;
  virtual int mkdir(const std::string &path) = 0;
  virtual int rmdir(const std::string &path) = 0;
  virtual int set_time(const std::string &path, unsigned date, unsigned time) = 0;
  virtual long free_space() = 0;
  // Bytes of the unit in which files take room: the cluster of a FAT file
  // system; 1 where nothing is known. -1 on failure.
  virtual long allocation_unit() { return 1; }
  // A text that names the existing file or directory `path` leads to and
  // no other: equal for every name of one file (links, two drive letters
  // over one host directory or one diskette image). Empty when `path` does
  // not exist or the drive cannot tell.
  virtual std::string identity(const std::string &) { return {}; }

  // 512-byte logical sectors; a host directory fails with ENODEV.
  virtual int read_sectors(long lsect, int count, void *buf) = 0;
  virtual int write_sectors(long lsect, int count, const void *buf) = 0;

  // Host directory behind the drive, or empty for a FAT drive.
  virtual std::string host_root() const { return {}; }
  // Host path of a drive-relative path (host directory drives only).
  virtual std::string host_path(const std::string &) { return {}; }

  // flush: write cached state to the medium (for another process to see).
  // sync: the same, and wait until the medium holds what was written since
  // its last sync (a real diskette is taken out next). invalidate: drop
  // cached state (another process may have changed the medium meanwhile).
  virtual void flush() { sync(); }
  virtual void sync() {}
  virtual void invalidate() {}
  // Written through this process since the medium's last sync.
  virtual bool unsynced() const { return false; }
  // A child process wrote the medium and left its sync to this process:
  // the next sync waits for the medium even if nothing was written here.
  virtual void written_elsewhere() {}
  // The medium may have been changed (a diskette prompt): what is cached of
  // it is dropped, and files opened before fail from now on (ESTALE).
  virtual void medium_changed() {}
  // Writes cached state to the medium and forgets every copy of it the
  // host holds, a block device's buffers included, so that the next read
  // comes from the medium itself (see dos::reread_medium). 0 or -1.
  virtual int reread_medium() {
    sync();
    invalidate();
    return 0;
  }
  // Diskette changer: see dos::disk_confirmed.
  virtual void disk_confirmed(char /*blank_capacity*/) {}
  // Environment value that gives a child process the same medium in this
  // drive (for a changer: the image now inserted); empty to inherit as is.
  virtual std::string child_mapping() const { return {}; }
  virtual bool is_diskette() const { return false; }
  // Whether the medium takes writes: 0, or -1 with errno EROFS (a
  // write-protected diskette, a read-only image or directory) or ENXIO (no
  // diskette in the drive). Nothing is written or mounted to find out.
  virtual int writable() { return 0; }
  // Whether what the mapping names can be used now: see dos::check_drive.
  // 0, or -1 with the host file at fault in `failed` and errno set.
  virtual int usable(bool /*writing*/, std::string & /*failed*/) const { return 0; }
};

// Factories.
std::unique_ptr<Drive> make_host_drive(const std::string &host_dir);
// `mapping` is what DOS_DRIVE_<L> names: an image file, a block device, a list
// "a.img;b.img" or a pattern "set/disk##.img". Defined in fat/.
std::unique_ptr<Drive> make_diskette_drive(const std::string &mapping);

}  // namespace dos
