// Disk assignment: the work list sorted by cost, every member given the
// number of its diskette, the fill of the last diskette, and the sort back
// into central-directory order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "common/text.h"
#include "common/zip_records.h"
#include "splitter/assign.h"

namespace {

// A member listed in the member list (backslashes read as slashes). The
// last line counts however it ends: CR LF, a lone LF or CR, or the end of
// the file.
bool is_listed(dos::Stream *list, const char *name, bool case_map) {
  dos::fseek(list, 0, SEEK_SET);
  LineReader reader;
  for (;;) {
    const int rc = read_line(list, reader);
    if (rc == -1 && reader.length == 0) return false;
    for (int i = 0; i < reader.length; ++i)
      if (reader.line[i] == '\\') reader.line[i] = '/';
    upcase_str(reader.line, case_map);
    if (std::strcmp(reader.line, name) == 0) {
      std::printf("\nseznam-pouzito: %s...", name);
      return true;
    }
    if (rc == -1) return false;
  }
}

// The rows not yet given a diskette, in work-list order: a chain that a row
// leaves when it is placed, so that each diskette passes over the
// remaining members only.
struct Unplaced {
  std::vector<int32_t> next;  // row after each row in the chain, -1 at the end
  int32_t head = -1;

  explicit Unplaced(const WorkTable &table) : next(table.size(), -1) {
    int32_t *link = &head;
    for (size_t i = 0; i < table.size(); ++i) {
      if (table.row(i).disk_no != 0) continue;
      *link = int32_t(i);
      link = &next[i];
    }
  }

  // Calls take(row) for each unplaced row in order; a row for which it
  // returns true is placed and leaves the chain.
  template <class F>
  void sweep(F take) {
    int32_t *link = &head;
    while (*link >= 0) {
      int32_t row = *link;
      if (take(row))
        *link = next[size_t(row)];
      else
        link = &next[size_t(row)];
    }
  }
};

// One pass over diskette 1: every unplaced member that fits, in order.
// `list` restricts the pass to listed members.
void first_disk_pass(SplitJob &job, Unplaced &unplaced, dos::Stream *list, int32_t &fill) {
  const int32_t capacity = job.run.disk_capacity;
  WorkTable &table = job.table;
  job.disk_count = 1;
  unplaced.sweep([&](int32_t row) {
    const WorkRow &r = table.row(size_t(row));
    if (fill + r.cost > capacity) return false;
    if (list && !is_listed(list, table.name(size_t(row)), job.run.case_map)) return false;
    table.mark(size_t(row), job.disk_count);
    fill += r.cost;
    return true;
  });
}

// Diskettes 2 and on, each opened by the first unplaced member, which is
// placed without a capacity test, then filled by the others that fit.
void later_disks(SplitJob &job, Unplaced &unplaced) {
  RunValues &r = job.run;
  WorkTable &table = job.table;
  int32_t base = job.piece_overhead;
  if (r.reserve_kind == RESERVE_UNZIP && r.reserve_every_disk) base += r.unzip_reserve;
  while (unplaced.head >= 0) {
    ++job.disk_count;
    int32_t fill = base;
    bool opened = false;
    unplaced.sweep([&](int32_t row) {
      const int32_t cost = table.row(size_t(row)).cost;
      if (opened && fill + cost > r.disk_capacity) return false;
      opened = true;
      table.mark(size_t(row), job.disk_count);
      fill += cost;
      return true;
    });
    r.disk_fill = fill;
  }
}

// Every member that fits a diskette given its diskette: diskette 1 (the
// listed members first), then the others. The numbers reach the work list
// in one write. ENGINE_DONE; ENGINE_REPORTED when the work list cannot be
// read (named); ENGINE_FILE_ERROR when it cannot be written back for want
// of room, ENGINE_REPORTED for another reason (named, and removed).
EngineResult place_members(SplitJob &job) {
  RunValues &r = job.run;
  int32_t fill = r.disk_fill + (job.fitting_count ? job.piece_overhead : 0);
  job.disk_count = 0;
  std::printf("Rozdeluji soubory...");
  if (job.table.load(job.lists.work(), false) != 0) {
    report_work_file_error(job.lists.work(), true, errno);
    return ENGINE_REPORTED;
  }
  dos::Stream *list = nullptr;
  if (r.use_member_list) {
    list = dos::fopen(r.member_list_path, "rb");
    if (!list) r.use_member_list = 0;
  }
  Unplaced unplaced(job.table);
  if (list) first_disk_pass(job, unplaced, list, fill);
  first_disk_pass(job, unplaced, nullptr, fill);
  if (list) dos::fclose(list);
  r.disk_fill = fill;
  later_disks(job, unplaced);
  const bool saved = job.table.save(job.lists.work()) == 0;
  const int error = errno;
  job.table.clear();
  if (saved) return ENGINE_DONE;
  report_work_file_error(job.lists.work(), false, error);
  dos::remove(job.lists.work());
  return out_of_room(error) ? ENGINE_FILE_ERROR : ENGINE_REPORTED;
}

// The long-member file after the last ordinary diskette: the room its
// first segment takes there (or a diskette of its own), the diskettes it
// reaches beyond, and the fill of the last one.
void place_long_file(SplitJob &job) {
  RunValues &r = job.run;
  job.extra_disks = 0;
  job.long_on_fresh_disk = false;
  if (job.long_total <= 0) return;
  job.spill_room = r.disk_capacity - r.disk_fill;
  // Segment 0 must hold at least the spanning marker, and must not join a
  // segment of the previous archive's chopped file on the diskette still
  // in the drive: that diskette carries its set's label already.
  // Otherwise the long-member file starts on a diskette of its own.
  const bool labelled_disk = job.disk.labelled_in_drive() && job.disk_count == 1;
  if (job.spill_room < zip::SPAN_LEN || labelled_disk) {
    job.long_on_fresh_disk = true;
    job.spill_room = r.disk_capacity;
    r.disk_fill = 0;
    job.extra_disks = 1;
  }
  r.disk_fill += job.long_total;
  while (r.disk_fill > r.disk_capacity) {
    r.disk_fill -= r.disk_capacity;
    ++job.extra_disks;
  }
  r.disk_fill = round_up(r.disk_fill, r.alloc_unit);
}

// Whether the archive needs no dividing and is copied whole; it then takes
// its own length on the diskette, after the fill `start_fill`, which a stub
// in front of the ZIP makes longer than its one piece would be. When that
// does not fit, the archive goes as one piece.
bool copied_whole(SplitJob &job, int32_t start_fill) {
  RunValues &r = job.run;
  if (!(job.fitting_count != 0 && job.disk_count == 1 && r.reserve_kind <= RESERVE_UNZIP &&
        job.long_total == 0))
    return false;
  const int64_t unit = r.alloc_unit > 0 ? r.alloc_unit : 1;
  const int64_t whole_fill = (int64_t(start_fill) + r.zip_length + unit - 1) / unit * unit;
  if (whole_fill > r.disk_capacity) return false;
  r.disk_fill = int32_t(whole_fill);
  return true;
}

}  // namespace

EngineResult assign_disks(SplitJob &job) {
  RunValues &r = job.run;
  if (!job.lists.sort(WorkOrder::by_cost_descending)) return ENGINE_SORT_FAILED;
  const int32_t start_fill = r.disk_fill;
  EngineResult result = place_members(job);
  if (result != ENGINE_DONE) return result;
  r.disk_fill = round_up(r.disk_fill, r.alloc_unit);
  place_long_file(job);
  const bool whole = copied_whole(job, start_fill);
  char left[16], used[16];
  std::printf("OK\nZbyvajici kapacita posledni (%ld.) diskety: %s B ",
              long(job.disk_count + job.extra_disks),
              group_digits(r.disk_capacity - r.disk_fill, left));
  std::printf("(zaplneno %s B)\n", group_digits(r.disk_fill, used));

  if (whole) {
    std::printf("Soubor %s neni treba delit !\n", r.zip_path);
    job.whole_archive = true;
    return ENGINE_DONE;
  }

  // Sets beyond two-digit piece numbers or segment labels cannot be joined.
  int32_t segments = 0;
  if (job.long_total > 0) segments = job.extra_disks + (job.long_on_fresh_disk ? 0 : 1);
  if ((job.fitting_count != 0 && job.disk_count > MAX_PIECES) || segments > MAX_SEGMENTS) {
    std::printf("Soubor %s by potreboval vice nez %ld dilcich souboru nebo segmentu, "
                "nelze jej rozdelit!\n",
                r.zip_path, long(MAX_PIECES));
    dos::remove(job.lists.work());
    return ENGINE_REPORTED;
  }
  return job.lists.sort(WorkOrder::by_ordinal) ? ENGINE_DONE : ENGINE_SORT_FAILED;
}
