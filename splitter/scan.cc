// Member scan: the central directory of the archive into the work list, with
// every member's cost and the question about members that fit no diskette.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/locate_zip.h"
#include "common/record_reader.h"
#include "common/text.h"
#include "common/zip_records.h"
#include "splitter/scan.h"

namespace {

// Record buffer: fixed part, then the upper-cased name and a NUL.
constexpr int RECORD_BUF = 255;

// The files of the scan, closed whatever way it ends. The local headers are
// read through a stream of their own, so that neither stream leaves its
// buffered region per member.
struct ScanFiles {
  dos::Stream *zip = nullptr, *work = nullptr, *locals = nullptr;
  ScanFiles() = default;
  ScanFiles(const ScanFiles &) = delete;
  ScanFiles &operator=(const ScanFiles &) = delete;
  ~ScanFiles() { close(); }
  // Closes them all; false when the work list's last bytes could not be
  // written.
  bool close() {
    bool written = !work || dos::fclose(work) == 0;
    for (dos::Stream *s : {zip, locals})
      if (s) dos::fclose(s);
    zip = work = locals = nullptr;
    return written;
  }
};

// c/q/r question for one over-long member: ENGINE_DONE for r (the member is
// chopped), ENGINE_QUIT or ENGINE_CANCELLED.
EngineResult ask_over_long(SplitJob &job, const char *name, int32_t cost) {
  const Settings &s = job.settings;
  const RunValues &r = job.run;
  char digits[16];
  std::printf("\nDelka souboru %s je %s - PRESAHUJE max. kapacitu diskety ", name,
              group_digits(cost + job.piece_overhead, digits));
  if (r.reserve_kind == RESERVE_UNZIP && r.reserve_every_disk) {
    std::printf("\nsnizenou o delku PKUNZIP %s ", job.settings.unzip_size_text());
  } else if (r.reserve_kind == RESERVE_SFX || r.reserve_kind == RESERVE_JUNIOR) {
    std::printf("\nsnizenou o delku PKsfx ");
    if (r.reserve_kind == RESERVE_JUNIOR)
      std::printf("Junior %s ", job.settings.junior_size_text());
    else
      std::printf("%s ", job.settings.sfx_size_text());
  }
  std::printf("!\n");
  const char *set = s.confirm_skip ? "cCqQ" : "cCqQrR";
  int key = 0;
  while (key == 0 || !std::strchr(set, key)) {
    std::printf(s.confirm_skip ? "Stisknete klavesu c/q (Cancel/Quit): "
                               : "Stisknete klavesu c/q/r (Cancel/Quit/Rozsekat): ");
    dos::flush_console();
    key = dos::getche();
    if (key == dos::DOS_EOF) key = 'c';  // the way out: the work list is removed
    std::printf("\n");
    if (key == 0 || !std::strchr(set, key))
      std::printf(s.confirm_skip ? "Stisknete klavesu 'c' nebo 'q' !\n"
                                 : "Stisknete klavesu 'c', 'q' nebo 'r' !\n");
  }
  if (key == 'r' || key == 'R') {
    job.settings.chop_long_auto = 1;
    return ENGINE_DONE;
  }
  return key == 'q' || key == 'Q' ? ENGINE_QUIT : ENGINE_CANCELLED;
}

// The checks that keep a set readable: no ZIP64 markers, and the member's
// record (with its data descriptor when bit 3 is set) at the offset the entry
// names, as the entry describes it. Leaves in `local_length` the length of
// the local record as it stands: header with its own name and extra-field
// lengths, data and descriptor (`descriptor` bytes). A piece copies it as it
// is, whatever the central entry says.
bool entry_supported(const unsigned char *cen, dos::Stream *locals, int32_t offset_base,
                     const std::vector<WalkedHeader> &headers, int64_t &local_length, int &descriptor) {
  if (!zip::has_kind(cen, zip::KIND_CENTRAL)) return false;
  uint32_t csize = zip::get32(cen + zip::CEN_CSIZE);
  uint32_t usize = zip::get32(cen + zip::CEN_USIZE);
  uint32_t offset = zip::get32(cen + zip::CEN_LOCAL_OFFSET);
  if (csize == zip::ZIP64_MARK_32 || usize == zip::ZIP64_MARK_32 || offset == zip::ZIP64_MARK_32 ||
      zip::get16(cen + zip::CEN_DISK_START) == zip::ZIP64_MARK_16)
    return false;
  if (offset > uint32_t(INT32_MAX)) return false;
  MemberRecord member;
  if (!read_member_record(locals, cen, offset_base, member, &headers)) return false;
  local_length = member.length;
  descriptor = member.descriptor;
  return true;
}

}  // namespace

namespace {

// The scan's reading of the directory into the work list: ENGINE_DONE,
// ENGINE_FILE_ERROR when a line could not be written, or the result that
// ends the scan.
EngineResult read_directory(SplitJob &job, ScanFiles &files, long length) {
  RunValues &r = job.run;
  Settings &s = job.settings;
  dos::Stream *work = files.work;
  // The local headers the walk meets are checked against their entries
  // from memory, without a second read of each.
  std::vector<WalkedHeader> headers;
  LocateResult loc = locate_zip(files.zip, &headers);
  if (loc.status != LocateStatus::found) return ENGINE_BAD_FORMAT;
  job.cd_offset = loc.cd_position();
  job.end_record_pos = loc.end_record_pos;
  job.offset_base = loc.offset_base;
  job.piece_overhead += int32_t(loc.comment_length());
  // An end record cut short would leave every piece without its comment.
  if (long(job.end_record_pos) + zip::END_LEN + long(loc.comment_length()) > length)
    return ENGINE_BAD_FORMAT;

  int32_t capacity = r.disk_capacity;
  if (r.reserve_kind == RESERVE_UNZIP && r.reserve_every_disk) capacity -= r.unzip_reserve;

  unsigned char record[RECORD_BUF];
  int32_t pos = job.cd_offset;
  RecordReader in(files.zip);
  if (!in.seek(long(job.cd_offset)).ok()) return ENGINE_BAD_FORMAT;
  job.places.clear();
  while (pos < job.end_record_pos) {
    int64_t local_length = 0;
    const int32_t entry_pos = pos;
    int descriptor = 0;
    if (!in.read(record, zip::CENTRAL_LEN).ok() ||
        !entry_supported(record, files.locals, job.offset_base, headers, local_length, descriptor))
      return ENGINE_BAD_FORMAT;
    int32_t n = zip::get16(record + zip::CEN_NAME_LEN);
    int32_t tail = zip::central_tail(record);
    // A longer name does not fit the record buffer or the work-list line.
    if (n > zip::MAX_NAME) return ENGINE_BAD_FORMAT;
    char *name = reinterpret_cast<char *>(record + zip::CENTRAL_LEN);
    bool name_ok = in.read(name, size_t(n)).move(long(tail - n)).ok();
    for (int32_t i = 0; name_ok && i < n; ++i) {
      if (name[i] == '\r' || name[i] == '\n') name_ok = false;
      name[i] = char(upcase_char((unsigned char)name[i], r.case_map));
    }
    if (!name_ok) return ENGINE_BAD_FORMAT;
    name[n] = 0;
    pos += zip::CENTRAL_LEN + tail;
    job.places.push_back({entry_pos, pos - entry_pos,
                          int32_t(int64_t(zip::get32(record + zip::CEN_LOCAL_OFFSET)) +
                                  job.offset_base)});

    if (job.member_count >= MAX_MEMBERS) {
      std::printf("\nSoubor %s ma vice nez %ld clenu, nelze jej rozdelit!\n", r.zip_path,
                  long(MAX_MEMBERS));
      return ENGINE_REPORTED;
    }
    // What the piece will hold of the member: its local record as it stands
    // in the archive (data descriptor included), and its central entry.
    int64_t cost64 = local_length + int64_t(zip::CENTRAL_LEN + tail);
    if (cost64 > MAX_COST) {
      std::printf("\nSoubor %s v %s je prilis dlouhy, nelze jej rozdelit!\n", name, r.zip_path);
      return ENGINE_REPORTED;
    }
    int32_t cost = int32_t(cost64);
    int32_t disk_no = 0;
    if (int64_t(cost) + job.piece_overhead > capacity) {
      if (!s.chop_long_auto) {
        EngineResult answer = ask_over_long(job, name, cost);
        if (answer != ENGINE_DONE) return answer;
      }
      disk_no = -1;
      // The long-member file holds the member as a plain record, without
      // its descriptor (see the piece writer).
      job.long_total += cost - descriptor;
    } else {
      ++job.fitting_count;
    }
    if (!write_work_line(work, cost, job.member_count, disk_no, name)) return ENGINE_FILE_ERROR;
    ++job.member_count;
  }
  return ENGINE_DONE;
}

}  // namespace

EngineResult scan_members(SplitJob &job) {
  RunValues &r = job.run;
  Settings &s = job.settings;
  job.piece_overhead = zip::END_LEN;
  if (r.reserve_kind == RESERVE_SFX) job.piece_overhead += int32_t(std::atol(s.sfx_size_text()));
  if (r.reserve_kind == RESERVE_JUNIOR) job.piece_overhead += int32_t(std::atol(s.junior_size_text()));

  long length = dos::file_length(r.zip_path);
  if (length > long(INT32_MAX)) {
    std::printf("Soubor %s je prilis velky (2 GB a vice), nelze jej rozdelit!\n", r.zip_path);
    return ENGINE_REPORTED;
  }

  ScanFiles files;
  files.zip = dos::fopen(r.zip_path, "rb");
  files.work = dos::fopen(job.lists.work(), "wb");
  files.locals = dos::fopen(r.zip_path, "rb");
  if (!files.zip || !files.work || !files.locals) return ENGINE_FILE_ERROR;
  job.member_count = job.fitting_count = job.long_total = 0;
  std::printf("Prohledavam %s...", r.zip_path);

  EngineResult result = read_directory(job, files, length);
  const bool written = files.close();
  if (result == ENGINE_DONE && !written) result = ENGINE_FILE_ERROR;
  // A work list that could not be written is left to the end of split_zip;
  // one of a refused archive goes at once.
  if (result == ENGINE_FILE_ERROR) return result;
  if (result != ENGINE_DONE) {
    if (result == ENGINE_QUIT || result == ENGINE_CANCELLED) dos::flush_console();
    dos::remove(job.lists.work());
    return result;
  }
  std::printf("OK\n");
  if (job.member_count == 0) {
    dos::remove(job.lists.work());
    return ENGINE_BAD_FORMAT;
  }
  if (job.long_total != 0) job.long_total += job.piece_overhead + zip::SPAN_LEN;
  return ENGINE_DONE;
}
