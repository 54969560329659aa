// Diskette drives: one image file or block device, or a changer that holds
// a set of images ("a.img;b.img" or "set/disk##.img") and inserts them in
// turn as the user confirms diskettes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "dos/drive.h"
#include "dos/fat/fat_volume.h"
#include "dos/fat/format.h"
#include "dos/fat/sector_device.h"

namespace dos {
namespace {

// Can never exist: nothing lies below /dev/null.
constexpr const char *NO_DISKETTE = "/dev/null/no-diskette";

std::string absolute(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

class DisketteDrive : public Drive {
 public:
  enum class Kind { Single, List, Pattern };
  DisketteDrive(Kind kind, std::vector<std::string> images)
      : kind_(kind), images_(std::move(images)) {}

  // Every file call goes to the volume of the diskette in the drive.
  int list(const std::string &dir, std::vector<DirEntry> &out) override {
    out.clear();
    return on_medium(&Drive::list, -1, dir, out);
  }
  int stat(const std::string &path, DirEntry &out) override {
    return on_medium(&Drive::stat, -1, path, out);
  }
  std::unique_ptr<DriveFile> open(const std::string &path, OpenMode mode) override {
    return on_medium(&Drive::open, std::unique_ptr<DriveFile>(), path, mode);
  }
  int remove(const std::string &path) override { return on_medium(&Drive::remove, -1, path); }
  int rename(const std::string &from, const std::string &to) override {
    return on_medium(&Drive::rename, -1, from, to);
  }
  int mkdir(const std::string &path) override { return on_medium(&Drive::mkdir, -1, path); }
  int rmdir(const std::string &path) override { return on_medium(&Drive::rmdir, -1, path); }
  int set_time(const std::string &path, unsigned date, unsigned time) override {
    return on_medium(&Drive::set_time, -1, path, date, time);
  }
  long free_space() override { return on_medium(&Drive::free_space, -1L); }
  long allocation_unit() override { return on_medium(&Drive::allocation_unit, -1L); }
  // The image (or device) in the drive, then the entry on it.
  std::string identity(const std::string &path) override {
    Drive *d = medium();
    std::string entry = d ? d->identity(path) : std::string();
    struct stat st {};
    if (entry.empty() || ::stat(current_path().c_str(), &st) != 0) return {};
    std::string medium = S_ISBLK(st.st_mode) ? "device " + std::to_string(st.st_rdev)
                                             : std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "diskette " + medium + " " + entry;
  }
  int read_sectors(long lsect, int count, void *buf) override {
    return on_medium(&Drive::read_sectors, -1, lsect, count, buf);
  }
  int write_sectors(long lsect, int count, const void *buf) override {
    return on_medium(&Drive::write_sectors, -1, lsect, count, buf);
  }

  void flush() override {
    if (volume_) volume_->flush();
  }
  void sync() override {
    // The image a child wrote is opened again if need be, to be synced.
    if (elsewhere_) {
      elsewhere_ = false;
      if (Drive *d = medium()) d->written_elsewhere();
    }
    if (volume_) volume_->sync();
  }
  bool unsynced() const override { return elsewhere_ || (volume_ && volume_->unsynced()); }
  // Kept here: the volume itself is dropped when the child's changes are.
  void written_elsewhere() override { elsewhere_ = true; }
  void invalidate() override {
    if (!volume_) return;
    volume_->invalidate();
    // Reopened at the next call, in case the image file itself was replaced;
    // while files are open the volume they use stays. What it wrote since
    // the last sync is still owed one: the next sync opens the medium again
    // for it (a block device that another program holds open keeps the
    // writes in its buffers, where the next diskette would get them).
    if (volume_.use_count() == 1) {
      if (volume_->unsynced()) elsewhere_ = true;
      volume_.reset();
    }
  }
  int reread_medium() override { return on_medium(&Drive::reread_medium, -1); }
  void medium_changed() override {
    if (!volume_) return;
    volume_->medium_changed();
    // The device is opened afresh too: a drive checks for a new diskette
    // when it is opened.
    volume_.reset();
  }
  void disk_confirmed(char blank_capacity) override {
    if (kind_ == Kind::Single) return;
    // Files still open on the diskette taken out keep its volume alive.
    sync();
    ++confirmed_;
    volume_.reset();
    std::string path = current_path();
    struct stat st {};
    if (kind_ == Kind::Pattern && blank_capacity != 0 && ::stat(path.c_str(), &st) != 0 &&
        errno == ENOENT)
      fat::create_blank_image(path, blank_capacity);
  }
  std::string child_mapping() const override {
    std::string path = current_path();
    struct stat st {};
    return path.empty() || ::stat(path.c_str(), &st) != 0 ? NO_DISKETTE : path;
  }
  bool is_diskette() const override { return true; }
  int writable() override { return on_medium(&Drive::writable, -1); }
  // The image or device alone, and every image of a list; a pattern's
  // directory, where its images are put (and, for writing, made), and its
  // first image when it is there already.
  int usable(bool writing, std::string &failed) const override {
    auto usable_path = [&](const std::string &path, int mode) {
      if (::access(path.c_str(), mode) == 0) return 0;
      failed = path;
      return -1;
    };
    const int mode = R_OK | (writing ? W_OK : 0);
    if (kind_ != Kind::Pattern) {
      for (const std::string &image : images_)
        if (usable_path(image, mode) != 0) return -1;
      return 0;
    }
    const std::string first = image_path(1);
    if (::access(first.c_str(), F_OK) == 0) return usable_path(first, mode);
    const std::string dir = first.substr(0, std::max<size_t>(first.rfind('/'), 1));
    return usable_path(dir, (writing ? W_OK : R_OK) | X_OK);
  }

 private:
  // The image now in the drive; empty past the end of a list.
  std::string current_path() const { return image_path(confirmed_ < 1 ? 1 : size_t(confirmed_)); }
  // Image k (from 1) of the changer; empty past the end of a list.
  std::string image_path(size_t k) const {
    if (kind_ != Kind::Pattern) return k <= images_.size() ? images_[k - 1] : std::string();
    const std::string &pattern = images_[0];
    size_t at = pattern.find("##");
    char number[16];
    std::snprintf(number, sizeof number, "%02zu", k);
    return pattern.substr(0, at) + number + pattern.substr(at + 2);
  }

  // (medium()->*call)(args...), or `none` (errno ENXIO) when the drive is
  // empty.
  template <class R, class... P, class... A>
  R on_medium(R (Drive::*call)(P...), R none, A &&...args) {
    Drive *d = medium();
    return d ? (d->*call)(std::forward<A>(args)...) : std::move(none);
  }

  // The volume of the diskette in the drive; nullptr with ENXIO when the
  // drive is empty.
  Drive *medium() {
    if (!volume_) {
      std::string path = current_path();
      std::unique_ptr<fat::SectorDevice> device = path.empty() ? nullptr : fat::open_file_device(path);
      if (!device) {
        errno = ENXIO;
        return nullptr;
      }
      volume_ = fat::make_fat_volume(std::move(device));
    }
    return volume_.get();
  }

  Kind kind_;
  std::vector<std::string> images_;  // the pattern alone for Kind::Pattern
  int confirmed_ = 0;
  bool elsewhere_ = false;  // a child wrote the diskette now in the drive
  std::shared_ptr<Drive> volume_;
};

}  // namespace

std::unique_ptr<Drive> make_diskette_drive(const std::string &mapping) {
  if (mapping.empty()) {
    errno = ENXIO;
    return nullptr;
  }
  using Kind = DisketteDrive::Kind;
  if (mapping.find("##") != std::string::npos)
    return std::make_unique<DisketteDrive>(Kind::Pattern, std::vector<std::string>{absolute(mapping)});
  if (mapping.find(';') == std::string::npos)
    return std::make_unique<DisketteDrive>(Kind::Single, std::vector<std::string>{absolute(mapping)});
  std::vector<std::string> images;
  size_t pos = 0;
  while (pos <= mapping.size()) {
    size_t end = mapping.find(';', pos);
    if (end == std::string::npos) end = mapping.size();
    if (end > pos) images.push_back(absolute(mapping.substr(pos, end - pos)));
    pos = end + 1;
  }
  return std::make_unique<DisketteDrive>(Kind::List, std::move(images));
}

}  // namespace dos
