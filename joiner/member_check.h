// The CRC-32 check of joined members. A stored member is checked on its own
// bytes; a deflated one is inflated, and only the check sees the inflated
// bytes: what the joiner writes stays the archive's own. Other methods and
// encrypted members are counted as not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/zip_records.h"

namespace joiner {

// Member data passes through the check in blocks of this many bytes.
inline constexpr long CHECK_BLOCK = 1024 * 1024;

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

// What a MemberChecker holds at one moment (MemberChecker::mark): its counts
// and, while a deflated member's digest is open, the inflater's state.
class CheckMark {
 public:
  CheckMark();
  CheckMark(CheckMark &&) noexcept;
  CheckMark &operator=(CheckMark &&) noexcept;
  ~CheckMark();

 private:
  friend class MemberChecker;
  struct Inflate;
  CheckTally tally_;
  bool inflating_ = false, failed_ = false;
  std::unique_ptr<Inflate> inflate_;   // a copy of the inflater's state
};

// The checker of one run: the inflater that deflated members pass through,
// with its output buffer, and the block that the transfer reads checked
// member data into, each made at its first use and kept until the checker
// goes; and the run's counts. One digest at a time is open on it: begin,
// the member's compressed data in order, end.
class MemberChecker {
 public:
  MemberChecker();
  MemberChecker(MemberChecker &&) noexcept;
  MemberChecker &operator=(MemberChecker &&) noexcept;
  ~MemberChecker();

  void begin(Digest &d, unsigned method, unsigned flags);
  void feed(Digest &d, const unsigned char *data, size_t n);
  void end(Digest &d);

  // The digest against the CRC-32 and uncompressed size of the member's
  // central header; counted, a failure with `name`.
  Verdict judge(const Digest &d, uint32_t crc, uint32_t size, const std::string &name);
  void count_unchecked();

  // CHECK_BLOCK bytes for member data on its way to a work file.
  unsigned char *block();

  // The counts and the open digest's inflater as they stand; roll_back
  // returns to them, so that data fed after the mark can be fed again (a
  // segment read again from another diskette). A mark taken while no
  // digest is open copies the counts alone.
  CheckMark mark() const;
  void roll_back(const CheckMark &m);

  CheckTally tally;

 private:
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<unsigned char[]> block_;
  bool inflating_ = false;   // the open digest is a deflated member's
  bool failed_ = false;      // and inflate met an error in it
};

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
  // Walk state, set by area_begin: looking for the next entry's local
  // record, gathering its header, passing its name and extra field, its
  // data, or every entry judged.
  enum class Stage { seek, header, skip, data, done };
  size_t next = 0;             // entry whose local record comes next
  int64_t position = 0;        // file position of the next byte fed
  Stage stage = Stage::seek;
  unsigned char header[zip::LOCAL_LEN] = {};
  int gathered = 0;
  int64_t data_start = 0, data_end = 0;
  Digest digest;
};

// `header` is a central header whose name is `name` and whose local record
// lies at file position `local` of the piece.
void area_add(AreaCheck &area, const unsigned char *header, uint32_t local, std::string name);
// Sorts the entries; the area begins at file position `start`.
void area_begin(AreaCheck &area, int64_t start);
void area_feed(AreaCheck &area, MemberChecker &checker, const unsigned char *data, size_t n);
// Judges what is left: entries whose data never came are failed.
void area_end(AreaCheck &area, MemberChecker &checker);

}  // namespace joiner
