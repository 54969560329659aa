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

// One member's data digested as it goes by: the CRC-32 of a stored
// member's bytes, or of the bytes a deflated member inflates to (ISA-L's
// inflater and its carry-less-multiply CRC-32). The inflater and its output
// buffer are made at the first deflated member and kept; each thread that
// checks members has a digester of its own. One digest at a time is open
// on it: begin, the member's compressed data in order.
class Digester {
 public:
  Digester();
  Digester(Digester &&) noexcept;
  Digester &operator=(Digester &&) noexcept;
  ~Digester();

  void begin(Digest &d, unsigned method, unsigned flags);
  void feed(Digest &d, const unsigned char *data, size_t n);
  // No byte fed from now on can change the digest: the deflate stream has
  // ended or met an error, or the member is not checked at all.
  bool settled(const Digest &d) const;

 private:
  friend class MemberChecker;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  bool inflating_ = false;   // the open digest is a deflated member's
  bool failed_ = false;      // and inflate met an error in it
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

class CheckWorkers;
struct AreaCheck;

// The checker of one run: the digester of the members checked on the main
// thread, the block that the transfer reads checked member data into, the
// worker threads that check the members of pieces on a host directory
// (each made at its first use and kept until the checker goes), and the
// run's counts. One digest at a time is open on it: begin, the member's
// compressed data in order, end.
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

  // Threads that check members: 1 (the default) checks every member on
  // the main thread as its data goes by; more start that many workers at
  // the first piece they check (at most MAX_THREADS). The workers check the
  // pieces they can read that are worth their reads (wants_workers); with
  // `every_piece`, every piece they can read (so that a test compares both
  // ways on small pieces).
  void set_threads(int count, bool every_piece = false);
  int threads() const { return threads_; }
  // Whether the workers are to check a piece whose member area of `bytes`
  // bytes holds `area`'s entries: when there are any and the area is copied
  // inside the kernel (fcopy does so from 8 MiB on), so that the main
  // thread never sees its data, or it holds enough deflated data for the
  // inflating to outweigh the reads. Else the data, which passes through
  // memory on the main thread anyway, is checked there on its way.
  bool wants_workers(const AreaCheck &area, long bytes) const;
  // The workers, started at the first call.
  CheckWorkers &workers();
  bool has_workers() const { return workers_ != nullptr; }

  // The counts and the open digest's inflater as they stand; roll_back
  // returns to them, so that data fed after the mark can be fed again (a
  // segment read again from another diskette). A mark taken while no
  // digest is open copies the counts alone.
  CheckMark mark() const;
  void roll_back(const CheckMark &m);

  CheckTally tally;

 private:
  Digester digester_;
  std::unique_ptr<unsigned char[]> block_;
  int threads_ = 1;
  bool every_piece_ = false;
  std::unique_ptr<CheckWorkers> workers_;
};

inline constexpr int MAX_THREADS = 64;

// The members of one piece, checked while its member area goes by. Each
// entry is added from its central header; the area is then fed in order
// from the piece's first member byte on.
struct AreaCheck {
  struct Entry {
    uint32_t local = 0, crc = 0, csize = 0, usize = 0;
    unsigned method = 0, flags = 0;
    std::string name;
    // Its size or local offset is a ZIP64 mark: beyond what 32 bits tell,
    // so counted as not checked.
    bool marked() const { return csize == zip::ZIP64_MARK_32 || local == zip::ZIP64_MARK_32; }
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

// `header` is a central header whose name is `name`, whose local record
// lies at file position `local` of the piece and whose sizes are `csize` and
// `usize` (a ZIP64 mark taken from its extra field).
void area_add(AreaCheck &area, const unsigned char *header, uint32_t local, uint32_t csize,
              uint32_t usize, std::string name);
// Sorts the entries; the area begins at file position `start`.
void area_begin(AreaCheck &area, int64_t start);
void area_feed(AreaCheck &area, MemberChecker &checker, const unsigned char *data, size_t n);
// Judges what is left: entries whose data never came are failed.
void area_end(AreaCheck &area, MemberChecker &checker);

// What a worker found of one entry of a sorted AreaCheck, read by position
// from the piece (check_workers.cc).
struct EntryResult {
  enum class Kind : unsigned char {
    skipped,      // ZIP64 marks, or a local offset before the area: judged by the walk alone
    beyond,       // the local record, or its data, runs past the area's end
    no_header,    // no local header signature at the offset
    read_failed,  // the piece could not be read there
    digested,     // the data ends at data_end, digested
  };
  Kind kind = Kind::skipped;
  int64_t data_end = 0;
  Digest digest;
};

// The entries of `area` (after area_begin) judged in their order from the
// workers' `results`, by the rules of area_feed and area_end for an area
// that ends at file position `area_end`: so the counts and the names of
// failed members are those of a check made while the data went by. False,
// with nothing judged, when a worker could not read an entry.
bool area_judge(AreaCheck &area, MemberChecker &checker, const std::vector<EntryResult> &results,
                int64_t area_end);

}  // namespace joiner
