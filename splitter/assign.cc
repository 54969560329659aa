// Disk assignment: the work list sorted by cost, every member given the
// number of its diskette, the fill of the last diskette, and the sort back
// into central-directory order.
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "common/interpreter.h"
#include "common/text.h"
#include "common/zip_records.h"
#include "splitter/engine.h"

namespace {

// Runs "sort <switch> <work list >sorted list" and puts the sorted list in
// place of the work list. ENGINE_DONE, or ENGINE_SORT_FAILED with the work
// list deleted.
EngineResult sort_work_list(SplitJob &job, const char *sort_switch) {
  std::string command = std::string("sort ") + sort_switch + " <";
  bool fits = append_word(command, job.work_list);
  command += " >";
  fits = fits && append_word(command, job.sorted_list);
  if (!fits || run_command(command.c_str()) != 0) {
    dos::remove(job.work_list);
    dos::remove(job.sorted_list);
    return ENGINE_SORT_FAILED;
  }
  dos::remove(job.work_list);
  if (dos::rename(job.sorted_list, job.work_list) != 0) return ENGINE_SORT_FAILED;
  return ENGINE_DONE;
}

// A member listed in the member list (backslashes read as slashes).
bool is_listed(dos::Stream *list, const char *name) {
  dos::fseek(list, 0, SEEK_SET);
  LineReader reader;
  while (read_line(list, reader) == 0) {
    for (int i = 0; i < reader.length; ++i)
      if (reader.line[i] == '\\') reader.line[i] = '/';
    upcase_str(reader.line);
    if (std::strcmp(reader.line, name) == 0) {
      std::printf("\nseznam-pouzito: %s...", name);
      return true;
    }
  }
  return false;
}

// The rows not yet given a diskette, in work-list order: a chain that a row
// leaves when it is placed, so that each diskette passes over the
// remaining members only.
struct Unplaced {
  std::vector<int32_t> next;  // row after each row in the chain, -1 at the end
  int32_t head = -1;

  explicit Unplaced(const WorkTable &table) : next(table.rows.size(), -1) {
    int32_t *link = &head;
    for (size_t i = 0; i < table.rows.size(); ++i) {
      if (table.rows[i].disk_no != 0) continue;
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
    const WorkRow &r = table.rows[size_t(row)];
    if (fill + r.cost > capacity) return false;
    if (list && !is_listed(list, table.names.c_str() + r.name)) return false;
    mark_row(table, row, job.disk_count);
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
      const int32_t cost = table.rows[size_t(row)].cost;
      if (opened && fill + cost > r.disk_capacity) return false;
      opened = true;
      mark_row(table, row, job.disk_count);
      fill += cost;
      return true;
    });
    r.disk_fill = fill;
  }
}

}  // namespace

int32_t round_up(int32_t value, int32_t unit) {
  if (unit <= 0 || value % unit == 0) return value;
  return (value / unit + 1) * unit;
}

EngineResult assign_disks(SplitJob &job) {
  RunValues &r = job.run;
  EngineResult result = sort_work_list(job, "/R");
  if (result != ENGINE_DONE) return result;

  const int32_t start_fill = r.disk_fill;
  int32_t fill = r.disk_fill + (job.fitting_count ? job.piece_overhead : 0);
  job.disk_count = 0;
  std::printf("Rozdeluji soubory...");
  if (load_work_table(job.work_list, job.table, false) != 0) return ENGINE_FILE_ERROR;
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
  // The diskette numbers reach the file in one write.
  if (save_work_table(job.work_list, job.table) != 0) {
    job.table = WorkTable{};
    dos::remove(job.work_list);
    return ENGINE_FILE_ERROR;
  }
  job.table = WorkTable{};

  r.disk_fill = round_up(r.disk_fill, r.alloc_unit);
  job.extra_disks = 0;
  job.long_on_fresh_disk = false;
  if (job.long_total > 0) {
    job.spill_room = r.disk_capacity - r.disk_fill;
    // Segment 0 must hold at least the spanning marker, and must not join a
    // segment of the previous archive's chopped file on the diskette still
    // in the drive: that diskette carries its set's label already.
    // Otherwise the long-member file starts on a diskette of its own.
    const bool labelled_disk = r.labelled_disk_at == disks_started() && job.skip_prompts > 0 &&
                               job.disk_count == 1;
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
  // An archive copied whole takes its own length on the diskette, which a
  // stub in front of the ZIP makes longer than its one piece would be; when
  // that does not fit, the archive goes as one piece.
  bool whole = job.fitting_count != 0 && job.disk_count == 1 && r.reserve_kind <= RESERVE_UNZIP &&
               job.long_total == 0;
  if (whole) {
    const int64_t unit = r.alloc_unit > 0 ? r.alloc_unit : 1;
    const int64_t whole_fill = (int64_t(start_fill) + r.zip_length + unit - 1) / unit * unit;
    if (whole_fill <= r.disk_capacity)
      r.disk_fill = int32_t(whole_fill);
    else
      whole = false;
  }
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
    dos::remove(job.work_list);
    return ENGINE_REPORTED;
  }
  return sort_work_list(job, "/+10");
}
