// The piece reader's salvage walk: what can still be read of a ZIP whose
// medium fails in places (a worn diskette), member by member. The members
// are found by the central directory where it reads whole, else by their
// local records in file order; each is then read and checked on its own,
// and what cannot be read, or fails its CRC check, is left out and named.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/zip_records.h"

namespace joiner {

// The bytes of a damaged archive, read where they can be: a read that
// touches a part the medium cannot give fails, the others read.
class SalvageSource {
 public:
  virtual ~SalvageSource() = default;
  virtual int64_t size() const = 0;
  // `n` bytes at `pos` into `out`; false when any of them cannot be read or
  // lies past the end.
  virtual bool read(int64_t pos, void *out, size_t n) = 0;
};

// A file from `base` on, read through an unbuffered handle, exactly the
// bytes asked for: nothing around them is read, so that a read fails only
// where its own bytes cannot be read.
class HandleSource : public SalvageSource {
 public:
  explicit HandleSource(const char *name, int64_t base = 0);
  ~HandleSource() override;
  HandleSource(const HandleSource &) = delete;
  HandleSource &operator=(const HandleSource &) = delete;
  bool is_open() const { return handle_ >= 0; }
  int64_t size() const override { return size_; }
  bool read(int64_t pos, void *out, size_t n) override;

 protected:
  int64_t base() const { return base_; }

 private:
  int handle_;
  int64_t base_, size_ = 0;
};

// The unit in which a medium gives its bytes or fails: where the walk must
// tell the bytes that read from those that do not, it reads no more at once.
inline constexpr int64_t SALVAGE_UNIT = 512;

// A member the walk found, to be read and checked.
struct SalvageMember {
  int64_t local = 0;    // its local header in the source
  int64_t length = 0;   // its record: header, name, extra field, data, descriptor
  int64_t data = 0;     // where its data begins
  uint32_t crc = 0, csize = 0, usize = 0;
  unsigned method = 0, flags = 0;
  std::string name;
  // Its central entry as it is to be written (the local-header offset and
  // disk number set when it is): read from the directory, or made from the
  // local header where the directory could not give it.
  std::vector<unsigned char> central;
  bool from_directory = true;
};

// A directory entry read from the source whose record lies before it (the
// chopped file: a record read before its salvage began), at `stream_pos`.
struct EarlierEntry {
  int64_t stream_pos = 0;
  std::vector<unsigned char> central;
  std::string name;
};

// Where the parts of the archive lie in the source, as far as its caller
// knows them.
struct SalvageFrame {
  // The central directory, from its first entry to what follows its last
  // (the end record, or a ZIP64 end record); -1 when not known.
  int64_t directory_from = -1, directory_to = -1;
  // The entries the end record counts; -1 when not known.
  long total_entries = -1;
  // Where the walk by local records begins when no entry tells: -1 for the
  // first local header signature of the source.
  int64_t members_from = -1;
  // Where an entry's record lies: 1 with its position in the source, 0
  // with its position before the source (EarlierEntry), -1 nowhere. The
  // default: the local-header offset as a position of the source.
  std::function<int(const unsigned char *cen, const zip::Zip64Values &values, int64_t &pos)> locate;
};

struct SalvagePlan {
  bool by_directory = false;             // the central directory read whole
  std::vector<SalvageMember> members;    // in file order
  std::vector<EarlierEntry> earlier;
  std::vector<std::string> lost;         // named, their records not readable
  long lost_unnamed = 0;                 // lost, their names not known
  long lost_count() const { return long(lost.size()) + lost_unnamed; }
  bool any() const { return !members.empty() || !earlier.empty() || lost_count() > 0; }
};

SalvagePlan plan_salvage(SalvageSource &src, const SalvageFrame &frame);

// The end record of a piece, found at the end of the source (the archive
// comment up to its last byte), and where it puts the central directory.
struct PieceEnd {
  bool found = false;
  unsigned char end_record[zip::END_LEN] = {};   // ZIP64 marks resolved
  std::vector<unsigned char> comment;            // empty when it cannot be read
  int64_t end_pos = 0;
  // The directory and what the offsets leave out (a stub put in front);
  // directory_from -1 when the end record gives no usable place.
  int64_t directory_from = -1, directory_to = -1, offset_base = 0;
};
PieceEnd find_piece_end(SalvageSource &src);

// The frame of a piece from its end record (or none).
SalvageFrame piece_frame(const PieceEnd &end);

// A central entry made from a local header `loc` (30 bytes), its name,
// and the CRC-32 and sizes found for its data: version, flags, method,
// time and date as the local header has them, no extra field or comment,
// the directory attribute for a name that ends in "/".
std::vector<unsigned char> central_from_local(const unsigned char *loc, const std::string &name,
                                              uint32_t crc, uint32_t csize, uint32_t usize);

}  // namespace joiner
