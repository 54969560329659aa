// Disk assignment: the work list sorted by cost, every member given the
// number of its diskette, the fill of the last diskette, and the sort back
// into central-directory order.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/interpreter.h"
#include "common/text.h"
#include "splitter/engine.h"

namespace {

// Runs "sort <switch> <B.prc >B.prb" and puts B.prb in place of B.prc.
// 0, or ENGINE_SORT_FAILED with the work list deleted.
int sort_work_list(SplitJob &job, const char *sort_switch) {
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
  return 0;
}

// Rewrites the diskette field of the line that starts at `line_start` and
// goes on reading after it.
void mark_line(dos::Stream *work, long line_start, long line_end, int32_t disk) {
  dos::fseek(work, line_start + 17, SEEK_SET);
  dos::fprintf(work, "%.3ld", long(disk));
  dos::fseek(work, line_end, SEEK_SET);
}

// A member listed in the member list (backslashes read as slashes).
bool is_listed(dos::Stream *list, const char *name) {
  dos::fseek(list, 0, SEEK_SET);
  while (read_line(list) == 0) {
    for (int i = 0; i < line_len; ++i)
      if (line_buf[i] == '\\') line_buf[i] = '/';
    upcase_str(line_buf);
    if (std::strcmp(line_buf, name) == 0) {
      std::printf("\nseznam-pouzito: %s...", name);
      return true;
    }
  }
  return false;
}

// One pass over diskette 1: opener search, then the sweep. `list` restricts
// the pass to listed members.
void first_disk_pass(SplitJob &job, dos::Stream *work, dos::Stream *list, int32_t &fill) {
  const int32_t capacity = job.run.disk_capacity;
  job.disk_count = 1;
  dos::fseek(work, 0, SEEK_SET);
  WorkLine line;
  for (;;) {
    long start = dos::ftell(work);
    if (read_work_line(work, line) != 0) break;
    long end = dos::ftell(work);
    if (line.disk_no != 0 || fill + line.cost > capacity) continue;
    if (list && !is_listed(list, line.name)) continue;
    mark_line(work, start, end, job.disk_count);
    fill += line.cost;
  }
  dos::fseek(work, 0, SEEK_SET);
}

// Diskettes 2 and on, each opened by the first unplaced line.
void later_disks(SplitJob &job, dos::Stream *work) {
  RunValues &r = job.run;
  int32_t base = job.piece_overhead;
  if (r.reserve_kind == 1 && r.reserve_every_disk) base += r.unzip_reserve;
  long resume = 0;
  WorkLine line;
  for (;;) {
    dos::fseek(work, resume, SEEK_SET);
    long start, end;
    bool opened = false;
    for (;;) {
      start = dos::ftell(work);
      if (read_work_line(work, line) != 0) break;
      end = dos::ftell(work);
      if (line.disk_no == 0) {
        opened = true;
        break;
      }
    }
    if (!opened) return;
    int32_t fill = base;
    ++job.disk_count;
    mark_line(work, start, end, job.disk_count);
    fill += line.cost;
    resume = end;
    for (;;) {
      long s = dos::ftell(work);
      if (read_work_line(work, line) != 0) break;
      long e = dos::ftell(work);
      if (line.disk_no != 0 || fill + line.cost > r.disk_capacity) continue;
      mark_line(work, s, e, job.disk_count);
      fill += line.cost;
    }
    r.disk_fill = fill;
  }
}

}  // namespace

int32_t round_up(int32_t value, int32_t unit) {
  if (unit <= 0 || value % unit == 0) return value;
  return (value / unit + 1) * unit;
}

int assign_disks(SplitJob &job) {
  RunValues &r = job.run;
  int result = sort_work_list(job, "/R");
  if (result != 0) return result;

  int32_t fill = r.disk_fill + (job.fitting_count ? job.piece_overhead : 0);
  job.disk_count = 0;
  std::printf("Rozdeluji soubory...");
  dos::Stream *work = dos::fopen(job.work_list, "r+b");
  if (!work) return ENGINE_FILE_ERROR;
  dos::Stream *list = nullptr;
  if (r.use_member_list) {
    list = dos::fopen(r.member_list_path, "rb");
    if (!list) r.use_member_list = 0;
  }
  if (list) first_disk_pass(job, work, list, fill);
  first_disk_pass(job, work, nullptr, fill);
  if (list) dos::fclose(list);
  r.disk_fill = fill;
  later_disks(job, work);

  r.disk_fill = round_up(r.disk_fill, r.alloc_unit);
  job.extra_disks = 0;
  job.long_on_fresh_disk = false;
  if (job.long_total > 0) {
    job.spill_room = r.disk_capacity - r.disk_fill;
    // Segment 0 must hold at least the spanning marker; otherwise the
    // long-member file starts on a diskette of its own.
    if (job.spill_room < 4) {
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
  char left[16], used[16];
  std::printf("OK\nZbyvajici kapacita posledni (%ld.) diskety: %s B ",
              long(job.disk_count + job.extra_disks),
              group_digits(r.disk_capacity - r.disk_fill, left));
  std::printf("(zaplneno %s B)\n", group_digits(r.disk_fill, used));
  dos::fclose(work);

  if (job.fitting_count != 0 && job.disk_count == 1 && r.reserve_kind <= 1 &&
      job.long_total == 0) {
    std::printf("Soubor %s neni treba delit !\n", r.zip_path);
    job.whole_archive = true;
    return 0;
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
