// Directories of a FAT volume: 8.3 names as entries hold them, the entries
// built and shown, and one iterator over a directory's entries, sector by
// sector, for every walk of a directory (looking up, listing, finding a
// free slot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/fat/boot_sector.h"
#include "dos/fat/fat_table.h"

namespace dos::fat {

// Where a directory entry lives.
using Loc = EntryPlace;

// The root directory, or a subdirectory by its first cluster.
struct DirRef {
  bool root = true;
  unsigned cluster = 0;
  bool operator==(const DirRef &o) const { return root == o.root && cluster == o.cluster; }
};

// "name.ext" as the 11 blank-padded upper-case bytes of a directory entry;
// false when it is no valid name. As DOS does, a longer name is cut to eight
// characters and a longer extension to three (MELSAAAAAAA is MELSAAAA).
// With a code page (DOS_CODEPAGE) the name is UTF-8 and each character goes
// in as the page's byte for it, upper-cased by the page's case map; a
// character the page does not hold makes no valid name. Without one the
// name's bytes go in as they are.
bool to_83(const std::string &name, uint8_t out[NAME_LEN]);
// The name of an entry: "NAME.EXT", or the label of a volume label's entry;
// in UTF-8 by the code page, or its bytes as they are without one.
std::string from_83(const uint8_t *e);
inline bool is_dot(const uint8_t *e) { return e[0] == '.'; }

// A fresh entry named `name` (11 bytes), created, accessed and written now.
void new_entry(uint8_t *e, const uint8_t *name, uint8_t attr);
// A file's entry after its contents changed: clusters, size, written now.
void mark_written(uint8_t *e, unsigned first_cluster, uint32_t size);
// The entry as a Drive shows it.
DirEntry dir_entry(const uint8_t *e);

// The components of a drive-relative path ("\\A\\B" is A, B).
std::vector<std::string> components(const std::string &path);

// Every entry of one directory in order, read a sector at a time: the root
// directory's sectors up to the count its BPB gives, or a subdirectory's
// clusters. The caller tells live, deleted and unused entries apart. A
// sector of the root directory that cannot be read loses only its own
// entries: the walk goes on behind it (lost() tells).
class DirIterator {
 public:
  // Starts before the first entry of `dir`. 0, or -1 with EIO when the
  // subdirectory's cluster chain is broken.
  int open(SectorDevice &device, const Layout &layout, const FatTable &fat, DirRef dir);
  // Steps to the next entry; false at the end of the directory, or when a
  // sector of a subdirectory cannot be read (failed(), errno set).
  bool next();
  bool failed() const { return failed_; }
  // Root-directory sectors passed over because they could not be read.
  bool lost() const { return lost_; }
  Loc loc() const { return Loc{sectors_[at_], index_}; }
  const uint8_t *entry() const { return sector_ + index_ * DIR_ENTRY_LEN; }

 private:
  SectorDevice *device_ = nullptr;
  std::vector<long> sectors_;
  long limit_ = -1;    // entries of the root directory; -1 for a subdirectory
  long entries_ = 0;   // entries stepped onto so far
  size_t at_ = 0;      // index into sectors_ of the sector in sector_
  int index_ = -1;     // entry in that sector
  bool failed_ = false;
  bool lost_ = false;
  uint8_t sector_[SECTOR_SIZE] = {};
};

}  // namespace dos::fat
