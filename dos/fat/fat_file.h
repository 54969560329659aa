// Inside the FAT code: an open file of a FAT volume, read and written in
// place through its cluster chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dos/drive.h"
#include "dos/fat/volume.h"

namespace dos::fat {

class FatFile : public DriveFile {
 public:
  FatFile(std::shared_ptr<FatVolume> v, Loc loc, std::vector<unsigned> chain, uint32_t size,
          bool writable)
      : v_(std::move(v)), loc_(loc), chain_(std::move(chain)), size_(size), writable_(writable),
        linked_size_(size), medium_(v_->medium()) {
    linked_ = chain_.empty() ? 0 : chain_[0];
    v_->attach(this);
  }
  ~FatFile() override { close(); }

  long pread(void *buf, long n, long offset) override;
  long pwrite(const void *buf, long n, long offset) override;
  long size() override;
  int truncate(long length) override;
  int flush() override;
  int close() override;

  // Where the file's entry lies; a rename while it is open moves it.
  Loc loc() const { return loc_; }
  void moved_to(Loc loc) { loc_ = loc; }

 private:
  bool stale() const { return medium_ != v_->medium(); }
  // Gives back the clusters a failed write added.
  void undo(size_t had);
  int zero_fill(uint32_t from, uint32_t to);

  // Moves n bytes at `offset` between the file's clusters and `in` (read)
  // or `out` (write); the clusters must exist. Whole sectors on clusters
  // that follow one another on the medium go in one device call.
  int transfer(uint8_t *in, const uint8_t *out, long n, long offset);

  static constexpr long MAX_RUN = 4096;  // sectors of one device call

  std::shared_ptr<FatVolume> v_;
  Loc loc_;
  std::vector<unsigned> chain_;
  uint32_t size_;
  bool writable_;
  bool dirty_ = false;
  bool open_ = true;
  unsigned linked_ = 0;  // first cluster as the entry on the medium has it
  uint32_t linked_size_;  // and its size there
  unsigned medium_;  // the volume's medium count at the open
};

}  // namespace dos::fat
