// A test double of the sector device: sectors in memory, with failures to
// inject (writes that fail after a count, a sector whose reads fail, a weak
// sector whose reads give back other data than it took); and a drive that
// lends a shared FAT volume to the host layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/drive.h"
#include "dos/fat/sector_device.h"

namespace dos::fat {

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
  void fail_reads_of(long sector) {
    bad_reads_.clear();
    if (sector >= 0) bad_reads_.push_back(sector);
  }
  // And reads that touch `sector` too.
  void also_fail_reads_of(long sector) { bad_reads_.push_back(sector); }
  // Reads of any kind so far (each call counts once).
  long read_calls() const { return read_calls_; }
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
  std::vector<long> bad_reads_;
  long read_calls_ = 0;
  long weak_sector_ = -1;
  long written_ = 0;
  long write_calls_ = 0;
  long syncs_ = 0;
};

// A FAT volume, shared, as a drive of its own: every call goes to it.
class VolumeDrive : public Drive {
 public:
  explicit VolumeDrive(std::shared_ptr<Drive> v) : v_(std::move(v)) {}
  int list(const std::string &dir, std::vector<DirEntry> &out) override { return v_->list(dir, out); }
  int stat(const std::string &path, DirEntry &out) override { return v_->stat(path, out); }
  std::unique_ptr<DriveFile> open(const std::string &path, OpenMode mode) override { return v_->open(path, mode); }
  int remove(const std::string &path) override { return v_->remove(path); }
  int rename(const std::string &from, const std::string &to) override { return v_->rename(from, to); }
  int mkdir(const std::string &path) override { return v_->mkdir(path); }
  int rmdir(const std::string &path) override { return v_->rmdir(path); }
  int set_time(const std::string &path, unsigned date, unsigned time) override {
    return v_->set_time(path, date, time);
  }
  long free_space() override { return v_->free_space(); }
  int read_sectors(long lsect, int count, void *buf) override { return v_->read_sectors(lsect, count, buf); }
  int write_sectors(long lsect, int count, const void *buf) override {
    return v_->write_sectors(lsect, count, buf);
  }
  void flush() override { v_->flush(); }
  void sync() override { v_->sync(); }
  void invalidate() override { v_->invalidate(); }
  int reread_medium() override { return v_->reread_medium(); }
  void medium_changed() override { v_->medium_changed(); }
  bool is_diskette() const override { return true; }

 private:
  std::shared_ptr<Drive> v_;
};

// Puts `device` into drive `drive` (0 = A:) as a diskette: a FAT volume over
// it, which the host layer flushes, syncs, invalidates and reads back as
// it does a diskette image's. The device, which the drive owns now.
MemoryDevice *insert_memory_diskette(int drive, std::unique_ptr<MemoryDevice> device);

}  // namespace dos::fat
