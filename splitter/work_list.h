// The work list: the member scan's text file of one line per member, which
// SORT orders by cost and back into central-directory order, and in which
// the assignment marks every member's diskette.
//
//   cost      ordinal disk name
//   000000186 000000  000  A.TXT\r\n      ("%09ld %06ld %03ld " and the name)
//
// The diskette field holds "000" until the assignment writes the number
// over it; an over-long member has -1, four characters ("-001"), so that the
// rest of its line is one column further right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"  // PATH_FIELD
#include "dos/dos.h"

// Digits of the three numbers of a line.
inline constexpr int WORK_COST_DIGITS = 9;
inline constexpr int WORK_ORDINAL_DIGITS = 6;
inline constexpr int WORK_DISK_DIGITS = 3;
// Where the fields start in a line (from 0), each behind one blank.
inline constexpr size_t WORK_ORDINAL_AT = WORK_COST_DIGITS + 1;
inline constexpr size_t WORK_DISK_AT = WORK_ORDINAL_AT + WORK_ORDINAL_DIGITS + 1;

// The two orders SORT gives the work list: by descending cost (the whole
// line in descending text order: the zero-padded cost comes first), and by
// ascending ordinal (from the blank in front of the ordinal on).
enum class WorkOrder { by_cost_descending, by_ordinal };

// SORT's switch for `order`: "/R", or "/+" and the column (from 1) of the
// blank in front of the ordinal.
std::string sort_switch(WorkOrder order);

// Writes one line of the work list. false when its line end could not be
// written.
bool write_work_line(dos::Stream *out, int32_t cost, int32_t ordinal, int32_t disk_no,
                     const char *name);

// One work-list line, parsed.
struct WorkLine {
  int32_t cost = 0;
  int32_t ordinal = 0;
  int32_t disk_no = 0;
  char name[256] = {};              // fourth blank-separated field
};

// Parses one work-list line: its `len` bytes up to the LF (CRs are skipped).
void parse_work_line(const char *text, size_t len, WorkLine &line);

// A line of the work table: its parsed fields and where it lies.
struct WorkRow {
  int32_t cost = 0;
  int32_t ordinal = 0;
  int32_t disk_no = 0;
  uint32_t line = 0;                // offset of the line in the text (and the file)
  uint32_t name = 0;                // offset of its name among the names
};

// The work list while the engine works on it: the file's text as read, and
// its lines in file order. Diskette numbers are marked in both; the file is
// written back once.
class WorkTable {
 public:
  // Reads the work list `path`, every line parsed; with `index`, also the
  // rows of each diskette. 0, or -1 with errno when the file cannot be
  // opened or read.
  int load(const char *path, bool index);
  // Writes the text over the work list `path` (same length). 0, or -1 with
  // errno.
  int save(const char *path) const;
  // Lets everything go.
  void clear() { *this = WorkTable{}; }

  size_t size() const { return rows_.size(); }
  const WorkRow &row(size_t i) const { return rows_[i]; }
  const char *name(size_t i) const { return names_.c_str() + rows_[i].name; }

  // Gives row `row` the diskette number `disk`, in the row and in the text.
  void mark(size_t row, int32_t disk);

  // The rows of diskette `disk` (-1: the over-long members), in file order,
  // from the index that load made.
  struct Rows {
    const int32_t *first = nullptr;
    int32_t count = 0;
  };
  Rows rows_of(int32_t disk) const;

 private:
  std::string text_;
  std::vector<WorkRow> rows_;
  std::string names_;               // the rows' names, each ended by a NUL
  // Rows of each diskette number (-1 first), in file order:
  // by_disk_[first_[d + 1] .. first_[d + 2]).
  std::vector<int32_t> first_, by_disk_;
};

// The work list's file and SORT's output: unique names in the current
// directory, so that neither can be the source or any other file already
// there. Both are removed on the way out of an interrupted run.
class WorkLists {
 public:
  // Gives both files fresh unique names. false when no name is free.
  bool name();
  const char *work() const { return work_; }
  const char *sorted() const { return sorted_; }

  // Runs "sort <switch> <work >sorted" and puts the sorted list in place of
  // the work list. false when SORT could not be run (both files removed) or
  // its output could not be put in place.
  bool sort(WorkOrder order);

  // The work list stays when the run ends (/D, the pieces delivered).
  void keep() { keep_ = true; }
  // The end of every split_zip call: the sorted list removed, the work list
  // removed too unless kept, when it is renamed to the first 8 bytes of
  // `zip_base` (whole characters) + ".prc" (or, when a file of that name
  // exists, left under its own name with a line that says so).
  void finish(const char *zip_base);

 private:
  char work_[PATH_FIELD] = {};
  char sorted_[PATH_FIELD] = {};
  bool keep_ = false;
};
