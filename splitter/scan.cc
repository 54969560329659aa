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

// What the scan makes of a member's central entry.
enum class Entry { supported, refused, needs_zip64 };

// The checks that keep a set readable: a ZIP64 mark only with its value in
// the entry's ZIP64 block, every value fitting its 32-bit field, and the
// member's record (with its data descriptor when bit 3 is set) at the offset
// the entry names, as the entry describes it. `extra` is the entry's extra
// field (`extra_len` bytes); `headers` are the local headers the walk met.
// Leaves in `local_length` the length of the local record as it stands:
// header with its own name and extra-field lengths (a ZIP64 block
// included), data and descriptor (`descriptor` bytes). A piece copies it as
// it is, whatever the central entry says.
Entry entry_supported(const unsigned char *cen, const unsigned char *extra, size_t extra_len,
                      dos::Stream *locals, int32_t offset_base, const std::vector<WalkedHeader> &headers,
                      int64_t &local_length, int &descriptor) {
  if (!zip::has_kind(cen, zip::KIND_CENTRAL)) return Entry::refused;
  const zip::Zip64Values values = zip::central_values(cen, extra, extra_len);
  if (!values.complete || !values.disk_complete) return Entry::refused;
  if (!values.fit()) return Entry::needs_zip64;
  if (values.offset > uint64_t(INT32_MAX)) return Entry::refused;
  MemberRecord member;
  if (!read_member_record(locals, cen, extra, extra_len, offset_base, member, &headers))
    return Entry::refused;
  local_length = member.length;
  descriptor = member.descriptor;
  return Entry::supported;
}

}  // namespace

namespace {

// An archive whose sizes, offsets or entry count need ZIP64, which a piece
// set cannot carry: reported.
EngineResult needs_zip64(const RunValues &r) {
  std::printf("\nSoubor %s potrebuje ZIP64 (vice nez 4 GB nebo 65 535 clenu), nelze jej rozdelit!\n",
              r.zip_path);
  return ENGINE_NEEDS_ZIP64;
}

// One member of the directory, `name`, entered in the work list: what the
// piece will hold of it (`cost64`: its local record as it stands in the
// archive, data descriptor included, and its central entry), and whether it
// goes into the long-member file. ENGINE_DONE, ENGINE_FILE_ERROR when its
// line could not be written, or the result that ends the scan.
EngineResult enter_member(SplitJob &job, dos::Stream *work, const char *name, int64_t cost64, int descriptor,
                          int32_t capacity) {
  RunValues &r = job.run;
  if (job.member_count >= MAX_MEMBERS) {
    std::printf("\nSoubor %s ma vice nez %ld clenu, nelze jej rozdelit!\n", r.zip_path,
                long(MAX_MEMBERS));
    return ENGINE_REPORTED;
  }
  if (cost64 > MAX_COST) {
    std::printf("\nSoubor %s v %s je prilis dlouhy, nelze jej rozdelit!\n", name, r.zip_path);
    return ENGINE_REPORTED;
  }
  int32_t cost = int32_t(cost64);
  int32_t disk_no = 0;
  if (int64_t(cost) + job.piece_overhead > capacity) {
    if (!job.settings.chop_long_auto) {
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
  return ENGINE_DONE;
}

// The scan's reading of the directory into the work list: ENGINE_DONE,
// ENGINE_FILE_ERROR when a line could not be written, or the result that
// ends the scan.
EngineResult read_directory(SplitJob &job, ScanFiles &files, long length) {
  RunValues &r = job.run;
  dos::Stream *work = files.work;
  // The local headers the walk meets are checked against their entries
  // from memory, without a second read of each.
  std::vector<WalkedHeader> headers;
  LocateResult loc = locate_zip(files.zip, &headers);
  if (loc.status == LocateStatus::needs_zip64) return needs_zip64(r);
  if (loc.status != LocateStatus::found) return ENGINE_BAD_FORMAT;
  job.cd_offset = loc.cd_position();
  job.end_record_pos = loc.end_record_pos;
  const int32_t cd_end = loc.cd_end;
  job.offset_base = loc.offset_base;
  job.piece_overhead += int32_t(loc.comment_length());
  // An end record cut short would leave every piece without its comment.
  if (long(job.end_record_pos) + zip::END_LEN + long(loc.comment_length()) > length)
    return ENGINE_BAD_FORMAT;

  int32_t capacity = r.disk_capacity;
  if (r.reserve_kind == RESERVE_UNZIP && r.reserve_every_disk) capacity -= r.unzip_reserve;

  unsigned char record[RECORD_BUF];
  std::vector<unsigned char> extra;
  int32_t pos = job.cd_offset;
  RecordReader in(files.zip);
  if (!in.seek(long(job.cd_offset)).ok()) return ENGINE_BAD_FORMAT;
  job.places.clear();
  while (pos < cd_end) {
    int64_t local_length = 0;
    const int32_t entry_pos = pos;
    int descriptor = 0;
    if (!in.read(record, zip::CENTRAL_LEN).ok()) return ENGINE_BAD_FORMAT;
    int32_t n = zip::get16(record + zip::CEN_NAME_LEN);
    int32_t x = zip::get16(record + zip::CEN_EXTRA_LEN);
    int32_t tail = zip::central_tail(record);
    // A longer name does not fit the record buffer or the work-list line.
    if (n > zip::MAX_NAME) return ENGINE_BAD_FORMAT;
    char *name = reinterpret_cast<char *>(record + zip::CENTRAL_LEN);
    extra.resize(size_t(x) + 1);
    bool name_ok = in.read(name, size_t(n)).read(extra.data(), size_t(x)).move(long(tail - n - x)).ok();
    if (name_ok) {
      const Entry entry = entry_supported(record, extra.data(), size_t(x), files.locals, job.offset_base,
                                          headers, local_length, descriptor);
      if (entry == Entry::needs_zip64) return needs_zip64(r);
      if (entry == Entry::refused) return ENGINE_BAD_FORMAT;
    }
    for (int32_t i = 0; name_ok && i < n; ++i) {
      if (name[i] == '\r' || name[i] == '\n') name_ok = false;
      name[i] = char(upcase_char((unsigned char)name[i], r.case_map));
    }
    if (!name_ok) return ENGINE_BAD_FORMAT;
    name[n] = 0;
    pos += zip::CENTRAL_LEN + tail;
    // An entry whose name, extra field or comment runs past the end of the
    // directory (into the end record, or past the end of the file) is no
    // entry of it: its piece would hold what lies there.
    if (pos > cd_end) return ENGINE_BAD_FORMAT;
    job.places.push_back({entry_pos, pos - entry_pos,
                          int32_t(int64_t(zip::central_values(record, extra.data(), size_t(x)).offset) +
                                  job.offset_base),
                          int32_t(local_length)});

    const EngineResult entered = enter_member(job, work, name, local_length + int64_t(zip::CENTRAL_LEN + tail),
                                              descriptor, capacity);
    if (entered != ENGINE_DONE) return entered;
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
  // A source that could not be read is no archive of a bad format, and a
  // work list that could not be written is named too.
  const int unread = dos::ferror(files.zip) ? dos::ferror_code(files.zip) : dos::ferror_code(files.locals);
  int unwritten = dos::ferror_code(files.work);
  const bool written = files.close();
  if (!written && !unwritten) unwritten = errno;
  if (unread && result != ENGINE_QUIT && result != ENGINE_CANCELLED) {
    report_io_error(r.zip_path, true, unread);
    dos::remove(job.lists.work());
    return ENGINE_REPORTED;
  }
  if (result == ENGINE_DONE && !written) result = ENGINE_FILE_ERROR;
  if (result == ENGINE_FILE_ERROR && unwritten) {
    report_work_file_error(job.lists.work(), false, unwritten);
    if (!out_of_room(unwritten)) result = ENGINE_REPORTED;
  }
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
