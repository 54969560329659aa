// The CRC-32 check of joined members. A stored member is checked on its own
// bytes; a deflated one is inflated, and only the check sees the inflated
// bytes: what the joiner writes stays the archive's own. Other methods and
// encrypted members are counted as not checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace joiner {

enum class Verdict { good, failed, not_checked };

// Counts of one run, and the names of failed members not yet reported.
struct CheckTally {
  long checked = 0;       // good and failed together
  long failed = 0;
  long not_checked = 0;
  std::vector<std::string> pending;
};

// What the check saw of one member's data as it went by.
struct Digest {
  bool checkable = false;  // stored or deflated, not encrypted
  bool intact = true;      // inflate met no error and reached the end of the stream
  uint32_t crc = 0;        // of the uncompressed bytes
  uint64_t size = 0;       // uncompressed bytes
};

// One digest at a time: begin, the member's compressed data in order, end.
void digest_begin(Digest &d, unsigned method, unsigned flags);
void digest_data(Digest &d, const unsigned char *data, size_t n);
void digest_end(Digest &d);

// The digest against the CRC-32 and uncompressed size of the member's
// central header; counted in `tally`, a failure with `name`.
Verdict judge(CheckTally &tally, const Digest &d, uint32_t crc, uint32_t size,
              const std::string &name);
void count_unchecked(CheckTally &tally);

// The members of one piece, checked while its member area goes by. Each
// entry is added from its central header; the area is then fed in order
// from the piece's first member byte on.
struct AreaCheck {
  struct Entry {
    uint32_t local = 0, crc = 0, csize = 0, usize = 0;
    unsigned method = 0, flags = 0;
    std::string name;
  };
  std::vector<Entry> entries;
  // Walk state, set by area_begin.
  size_t next = 0;             // entry whose local record comes next
  int64_t position = 0;        // file position of the next byte fed
  int stage = 0;
  unsigned char header[30] = {};
  int gathered = 0;
  int64_t data_start = 0, data_end = 0;
  Digest digest;
};

// `header` is a central header whose name is `name` and whose local record
// lies at file position `local` of the piece.
void area_add(AreaCheck &area, const unsigned char *header, uint32_t local, std::string name);
// Sorts the entries; the area begins at file position `start`.
void area_begin(AreaCheck &area, int64_t start);
void area_feed(AreaCheck &area, CheckTally &tally, const unsigned char *data, size_t n);
// Judges what is left: entries whose data never came are failed.
void area_end(AreaCheck &area, CheckTally &tally);

}  // namespace joiner
