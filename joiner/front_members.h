// The members a joined archive begins with, whatever piece they came in:
// `mimetype` first (where EPUB and OpenDocument readers look for it), then
// `META-INF/` and `META-INF/MANIFEST.MF` (where a JAR read as a stream has
// its manifest), these two in the order they came. Every other member keeps
// its place, and no member's bytes change: only the offsets in the central
// entries follow the records.
//
// On the hard disk every piece is there before the first is read: a look at
// their directories finds these members and the lengths of their records,
// room for them is kept at the start of the members work file (a slot for
// each), and the transfer of their piece writes each record into its slot;
// nothing is read twice. A member met otherwise (on diskettes, in manual
// mode, in the chopped file) is put in front when the output is assembled,
// the members work file written once more; so is a slot left empty by a
// piece that was not joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace joiner {

// 0 for `mimetype`, 1 for `META-INF/` and `META-INF/MANIFEST.MF`, -1 for
// every other name.
int front_rank(const char *name, size_t length);
// Whether a name of `length` bytes may be one of them: the test made before
// a name is read.
inline bool may_be_front(size_t length) { return length == 8 || length == 9 || length == 20; }

// A place kept at the start of the members work file for a member that the
// look found in a piece on the hard disk.
struct FrontSlot {
  std::string piece;          // the piece's name
  std::string name;           // the member's
  std::string central;        // its central entry as the look found it
  int32_t local_pos = 0;      // its local header's position in the piece
  int64_t length = 0;         // its whole record, descriptor included
  int64_t offset = 0;         // the slot's place in the members work file
  int rank = 0;
  bool filled = false;        // a directory entry of a joined piece points at it
};

// A member that goes in front, as it was joined: the first of its name.
struct FrontRecord {
  std::string name;
  int rank = 0;
  int64_t local = 0;          // its local header in the members work file
  int64_t entry = 0;          // its central entry in the directory work file
  int64_t entry_length = 0;   // 46 + name + extra field + comment
};

// What one archive's join knows of its front members. Part of the work
// files' mark, so that a piece rolled back takes its records and the slots
// it filled back with it.
struct FrontMembers {
  int64_t reserved = 0;              // bytes kept for the slots, in front of every piece
  std::vector<FrontSlot> slots;      // in the order of the output
  std::vector<FrontRecord> records;  // in the order joined
  bool met(const std::string &name) const;
};

// One record of a piece that goes into its slot.
struct FrontMove {
  int64_t pos = 0;            // its position in the piece
  int64_t length = 0;
  int64_t offset = 0;         // its slot's place in the members work file
  size_t slot = 0;
};

// The records of one piece that go into their slots, and so where each
// record of the piece lands. Empty for nearly every piece.
class FrontPlan {
 public:
  FrontPlan() = default;
  FrontPlan(FrontMembers *front, std::vector<FrontMove> moves) : front_(front), moves_(std::move(moves)) {}
  bool empty() const { return moves_.empty(); }
  // The offset in the members work file of the record at position `pos` of
  // the piece, which lands at `plain` when nothing moves. The slot of a
  // record met is filled.
  int64_t offset(int64_t pos, int64_t plain);
  // Bytes of the piece's member area that go into slots.
  int64_t moved() const;
  const std::vector<FrontMove> &moves() const { return moves_; }

 private:
  FrontMembers *front_ = nullptr;
  std::vector<FrontMove> moves_;   // by position
};

// A piece's member area on its way into the members work file (open for
// writing at its end): appended, but for the records that go into slots.
class AreaSink {
 public:
  AreaSink(dos::Stream *members, int64_t area_start, const FrontPlan &plan)
      : members_(members), at_(area_start), plan_(plan) {}
  // The next `n` bytes of the area. False when a write failed.
  bool write(const unsigned char *data, size_t n);
  // The next `n` bytes of the area, read from `from`: the bytes copied.
  long copy(dos::Stream *from, long n);

 private:
  // The run of at most `n` bytes from the area's position on that goes to
  // one place: -1 for the end of the file, else the offset in a slot.
  int64_t run(int64_t n, int64_t &length) const;
  // Puts the work file's position at `target` (-1: its end).
  bool seek(int64_t target);

  dos::Stream *members_;
  int64_t at_;                // the area's position, in the piece
  const FrontPlan &plan_;
  bool in_slot_ = false;      // the work file's position is in a slot
};

}  // namespace joiner
