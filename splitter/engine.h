// What the split engine's stages share: the per-call record SplitJob and
// the limits of a split. Each stage has a header of its own (scan.h,
// assign.h, piece_writer.h, pieces.h, chop.h), as have the services they
// use (work_list.h, delivery.h, target_disk.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/piece_set.h"  // MAX_PIECES, MAX_SEGMENTS, MAX_PARTS
#include "dos/dos.h"
#include "splitter/state.h"
#include "splitter/target_disk.h"
#include "splitter/work_list.h"

// Largest member count the work list and the writer's tables allow
// (ordinals are read as 16-bit signed numbers).
inline constexpr int32_t MAX_MEMBERS = 32767;
// Costs are printed with nine digits in the work list.
inline constexpr int32_t MAX_COST = 999999999;

// Where the scan found a member, by its ordinal.
struct MemberPlace {
  int32_t central = 0;         // file position of its central entry
  int32_t central_length = 0;  // that entry's bytes: fixed part, name, extra field, comment
  int32_t local = 0;           // file position of its local header
  int32_t local_length = 0;    // its local record as it stands (descriptor included)
};

// A stream of the engine's own, closed when its owner goes out of scope.
class OwnedStream {
 public:
  explicit OwnedStream(dos::Stream *stream) : stream_(stream) {}
  OwnedStream(const OwnedStream &) = delete;
  OwnedStream &operator=(const OwnedStream &) = delete;
  ~OwnedStream() {
    if (stream_) dos::fclose(stream_);
  }
  dos::Stream *get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  dos::Stream *stream_;
};

// State of one split_zip call, owned by split_zip.
struct SplitJob {
  SplitJob(Settings &s, RunValues &r, TargetDisk &d) : settings(s), run(r), disk(d) {}
  Settings &settings;
  RunValues &run;
  TargetDisk &disk;

  // Member scan.
  int32_t piece_overhead = 0;
  int32_t member_count = 0;
  int32_t fitting_count = 0;
  int32_t long_total = 0;
  int32_t cd_offset = 0;             // file position of the central directory
  int32_t end_record_pos = 0;
  int32_t offset_base = 0;           // added to local-header offsets (LocateResult)
  std::vector<MemberPlace> places;   // by ordinal

  // Disk assignment.
  int32_t disk_count = 0;
  int32_t extra_disks = 0;
  int32_t spill_room = 0;
  bool long_on_fresh_disk = false;  // spill_room too small for the marker
  bool whole_archive = false;       // the archive needs no dividing

  // The work list's files, and the list in memory between the sorts and
  // during the delivery.
  WorkLists lists;
  WorkTable table;

  // Delivery.
  dos::Stream *zip = nullptr;       // source archive, open for reading
  // The members' records read ahead in the order the pieces take them.
  std::unique_ptr<dos::ReadAhead> ahead;
  char dest_name[PATH_FIELD] = {};  // the piece's name, set by name_piece
  bool failed = false;
  // The failure's own message told all (a source that could not be read, a
  // write error other than a full disk): no "no room" line after it.
  bool failure_told = false;

  // Closes the archive and lets the work table go. split_zip calls it once
  // the stages have ended, whatever their result.
  void close_files() {
    ahead.reset();
    if (zip) dos::fclose(zip);
    zip = nullptr;
    table.clear();
  }
};

// "Soubor <name> nelze precist: <reason>!" or "... nelze zapsat: ...!" for
// a file that could not be read (`reading`) or written, with the system's
// text for `error`.
void report_io_error(const char *name, bool reading, int error);
// The same for one of the job's work files, named by its full path.
void report_work_file_error(const char *name, bool reading, int error);
// Whether `error` says that the disk is full (or the file too large for
// it): the "no room" message fits.
bool out_of_room(int error);

// Rounds up to a multiple of `unit` (a unit of 0 or less leaves `value`).
inline int32_t round_up(int32_t value, int32_t unit) {
  if (unit <= 0 || value % unit == 0) return value;
  return (value / unit + 1) * unit;
}
