// The work list: its line format and the SORT switches that follow from it,
// the table the engine holds it in, and the naming and removal of its files.
#include "splitter/work_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/interpreter.h"

std::string sort_switch(WorkOrder order) {
  if (order == WorkOrder::by_cost_descending) return "/R";
  // From the blank behind the cost on (its column, counted from 1, is the
  // one after the cost's digits): that blank is the same in every line.
  return "/+" + std::to_string(WORK_COST_DIGITS + 1);
}

bool write_work_line(dos::Stream *out, int32_t cost, int32_t ordinal, int32_t disk_no,
                     const char *name) {
  dos::fprintf(out, "%.*ld %.*ld %.*ld ", WORK_COST_DIGITS, long(cost), WORK_ORDINAL_DIGITS,
               long(ordinal), WORK_DISK_DIGITS, long(disk_no));
  dos::fprintf(out, "%s\r", name);
  return dos::fputc('\n', out) != dos::DOS_EOF;
}

void parse_work_line(const char *bytes, size_t len, WorkLine &line) {
  char text[256];
  size_t n = 0;
  for (size_t i = 0; i < len; ++i)
    if (bytes[i] != '\r' && n < 255) text[n++] = bytes[i];
  text[n] = 0;
  char *p = text;
  line.cost = int32_t(std::strtol(p, &p, 10));
  line.ordinal = int32_t(std::strtol(p, &p, 10));
  line.disk_no = int32_t(std::strtol(p, &p, 10));
  while (*p == ' ') ++p;
  size_t name_len = std::strcspn(p, " ");
  std::memcpy(line.name, p, name_len);
  line.name[name_len] = 0;
}

int WorkTable::load(const char *path, bool index) {
  clear();
  dos::Stream *file = dos::fopen(path, "rb");
  if (!file) return -1;
  char block[64 * 1024];
  size_t got;
  while ((got = dos::fread(block, 1, sizeof block, file)) > 0) text_.append(block, got);
  const int failed = dos::ferror_code(file);
  dos::fclose(file);
  if (failed) {
    errno = failed;
    return -1;
  }

  // Lines end at LF; a last line without one counts when it holds more
  // than CRs.
  WorkLine line;
  int32_t top = -1;
  for (size_t start = 0; start < text_.size();) {
    size_t end = text_.find('\n', start);
    size_t len = (end == std::string::npos ? text_.size() : end) - start;
    if (end == std::string::npos && text_.find_first_not_of('\r', start) == std::string::npos)
      break;
    parse_work_line(text_.data() + start, len, line);
    WorkRow row;
    row.cost = line.cost;
    row.ordinal = line.ordinal;
    row.disk_no = line.disk_no;
    row.line = uint32_t(start);
    row.name = uint32_t(names_.size());
    names_.append(line.name, std::strlen(line.name) + 1);
    rows_.push_back(row);
    if (row.disk_no > top) top = row.disk_no;
    start += len + 1;
  }
  if (!index) return 0;
  // Counting sort by diskette number, from -1 (over-long) to the highest.
  first_.assign(size_t(top + 3), 0);
  for (const WorkRow &r : rows_)
    if (r.disk_no >= -1) ++first_[size_t(r.disk_no + 2)];
  for (size_t d = 1; d < first_.size(); ++d) first_[d] += first_[d - 1];
  by_disk_.assign(size_t(first_.back()), 0);
  std::vector<int32_t> next(first_.begin(), first_.end() - 1);
  for (size_t i = 0; i < rows_.size(); ++i) {
    int32_t d = rows_[i].disk_no;
    if (d >= -1) by_disk_[size_t(next[size_t(d + 1)]++)] = int32_t(i);
  }
  return 0;
}

int WorkTable::save(const char *path) const {
  dos::Stream *file = dos::fopen(path, "r+b");
  if (!file) return -1;
  const bool ok = dos::fwrite(text_.data(), 1, text_.size(), file) == text_.size();
  const int lost = dos::ferror_code(file);
  if (dos::fclose(file) == 0 && ok) return 0;
  if (lost) errno = lost;
  return -1;
}

void WorkTable::mark(size_t row, int32_t disk) {
  WorkRow &r = rows_[row];
  r.disk_no = disk;
  // The field is rewritten in place: a number of more than three digits
  // runs over the blank after it, as it would in the file.
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%.*ld", WORK_DISK_DIGITS, long(disk));
  size_t at = size_t(r.line) + WORK_DISK_AT;
  for (int i = 0; i < n && at + size_t(i) < text_.size(); ++i) text_[at + size_t(i)] = digits[i];
}

WorkTable::Rows WorkTable::rows_of(int32_t disk) const {
  Rows rows;
  if (disk < -1) return rows;
  const size_t slot = size_t(disk + 1);
  rows.first = by_disk_.data();
  if (slot + 1 < first_.size()) {
    rows.first += first_[slot];
    rows.count = first_[slot + 1] - first_[slot];
  }
  return rows;
}

bool WorkLists::name() {
  // Different prefixes keep the two names apart before either file exists.
  std::snprintf(work_, PATH_FIELD, "@PXXXXXX");
  std::snprintf(sorted_, PATH_FIELD, "@SXXXXXX");
  if (!dos::mktemp(work_) || !dos::mktemp(sorted_)) return false;
  dos::remove_on_exit(sorted_);
  dos::remove_on_exit(work_);
  return true;
}

bool WorkLists::sort(WorkOrder order) {
  std::string command = "sort " + sort_switch(order) + " <";
  bool fits = append_word(command, work_);
  command += " >";
  fits = fits && append_word(command, sorted_);
  if (!fits || run_command(command.c_str()) != 0) {
    dos::remove(work_);
    dos::remove(sorted_);
    return false;
  }
  dos::remove(work_);
  return dos::rename(sorted_, work_) == 0;
}

void WorkLists::finish(const char *zip_base) {
  dos::remove(sorted_);
  dos::keep_on_exit(sorted_);
  if (!keep_) {
    dos::remove(work_);
    dos::keep_on_exit(work_);
    return;
  }
  if (!dos::exists(work_)) return;
  char kept[PATH_FIELD];
  std::snprintf(kept, sizeof kept, "%.*s.prc", int(cut_length(zip_base, 8)), zip_base);
  if (dos::exists(kept) || dos::rename(work_, kept) != 0) {
    // Kept under its own name: an interruption later in the run leaves it.
    dos::keep_on_exit(work_);
    std::printf("Pracovni seznam zustava v souboru %s (soubor %s nelze pouzit).\n", work_, kept);
  }
}
