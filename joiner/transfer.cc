// transfer_piece: one validated piece into the two work files, its central
// headers rebased onto the members work file.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "joiner/check_workers.h"
#include "joiner/joiner.h"

namespace joiner {

namespace {

// The member area of `piece` (at zip_start) read through the checker's
// block and fed to the check in `area`, written to `out` too when it is
// given. False when it could not be read whole or written.
bool feed_member_area(ArchiveState &arc, const Piece &found, dos::Stream *piece, AreaCheck &area,
                      AreaSink *out) {
  long due = long(found.cd_offset) - long(found.zip_start);
  bool copied = dos::fseek(piece, found.zip_start, SEEK_SET) == 0;
  unsigned char *block = arc.checker->block();
  area_begin(area, found.zip_start);
  while (copied && due > 0) {
    size_t want = size_t(due < CHECK_BLOCK ? due : CHECK_BLOCK);
    size_t got = dos::fread(block, 1, want, piece);
    if (got != want || (out && !out->write(block, got))) copied = false;
    area_feed(area, *arc.checker, block, got);
    due -= long(got);
  }
  area_end(area, *arc.checker);
  return copied;
}

// The member area copied as one run, as with the check off, while the
// checker's workers read the members again from the piece by position and
// check them; the verdicts then in the members' order. A member a worker
// could not read is checked here, the area read once more.
bool copy_checked_by_workers(ArchiveState &arc, const Piece &found, dos::Stream *piece, AreaCheck &area,
                             const dos::SharedReader &file, AreaSink &out) {
  const long due = long(found.cd_offset) - long(found.zip_start);
  std::vector<EntryResult> results;
  area_begin(area, found.zip_start);
  CheckWorkers &workers = arc.checker->workers();
  workers.start(file, area, found.cd_offset, results);
  const bool copied = dos::fseek(piece, found.zip_start, SEEK_SET) == 0 && out.copy(piece, due) == due;
  workers.wait();
  if (!copied) {
    area_end(area, *arc.checker);
    return false;
  }
  if (area_judge(area, *arc.checker, results, found.cd_offset)) return true;
  return feed_member_area(arc, found, piece, area, nullptr);
}

// The piece's member area, from zip_start up to cd_offset, opened again by
// name, onto the end of the members work file. With the check on, the data
// is checked on its way: by the checker's workers when it wants them and
// they can read the piece, else read into memory and checked here. Records
// that go into their slots at the front take their own way (`front`).
Transfer copy_member_area(ArchiveState &arc, const Piece &found, const char *piece_name,
                          AreaCheck &area, const FrontPlan &front) {
  // On a terminal the line shows how far the member area has come.
  dos::Progress progress(" ", found.zip_start, found.cd_offset);
  PieceStream in;
  if (!in.open(piece_name)) {
    // A piece that is no longer there is no read error of its diskette.
    if (errno == ENOENT) return TRANSFER_WRITE_FAILED;
    report_unreadable(piece_name);
    return TRANSFER_UNREADABLE;
  }
  dos::Stream *piece = in.get();
  dos::watch_progress(piece, &progress);
  AreaSink out(arc.members_file, found.zip_start, front);
  bool copied;
  std::unique_ptr<dos::SharedReader> shared;
  if (arc.checker && arc.checker->wants_workers(area, long(found.cd_offset) - long(found.zip_start)))
    shared = dos::open_shared_reader(piece_name);
  if (!arc.checker) {
    const long due = long(found.cd_offset) - long(found.zip_start);
    copied = dos::fseek(piece, found.zip_start, SEEK_SET) == 0 && out.copy(piece, due) == due;
  } else if (shared) {
    copied = copy_checked_by_workers(arc, found, piece, area, *shared, out);
  } else {
    copied = feed_member_area(arc, found, piece, area, &out);
  }
  dos::watch_progress(piece, nullptr);
  progress.clear();
  if (dos::ferror(piece)) {
    report_unreadable(piece_name);
    return TRANSFER_UNREADABLE;
  }
  return copied ? TRANSFER_DONE : TRANSFER_WRITE_FAILED;
}

}  // namespace

Transfer transfer_piece(ArchiveState &arc, PieceStream &in, const Piece &piece, const char *piece_name) {
  const int64_t rebase = arc.members_length - piece.zip_start + piece.offset_base;
  FrontPlan front = plan_front_moves(arc, in.get(), piece, piece_name);
  bool ok = dos::fseek(in.get(), piece.cd_offset, SEEK_SET) == 0;
  int32_t position = piece.cd_offset;
  unsigned char header[zip::CENTRAL_LEN];
  AreaCheck area;
  std::vector<unsigned char> tail;
  while (ok && position < piece.cd_end) {
    ok = dos::fread(header, 1, zip::CENTRAL_LEN, in.get()) == size_t(zip::CENTRAL_LEN);
    if (!ok) break;
    const size_t name_len = zip::get16(header + zip::CEN_NAME_LEN);
    const size_t extra_len = zip::get16(header + zip::CEN_EXTRA_LEN);
    const long rest = zip::central_tail(header);
    tail.resize(size_t(rest) + 1);
    ok = dos::fread(tail.data(), 1, size_t(rest), in.get()) == size_t(rest);
    if (!ok) break;
    // A value in the ZIP64 block (the piece reader refused one that is not
    // there or does not fit): the offset, rebased, goes into its own field.
    const zip::Zip64Values values = zip::central_values(header, tail.data() + name_len, extra_len);
    const uint32_t local = uint32_t(values.offset);
    zip::put16(header + zip::CEN_DISK_START, 0);
    const int64_t placed = front.offset(int64_t(local) + piece.offset_base, local + rebase);
    zip::put32(header + zip::CEN_LOCAL_OFFSET, uint32_t(placed));
    ok = dos::fwrite(header, 1, zip::CENTRAL_LEN, arc.directory_file) == size_t(zip::CENTRAL_LEN) &&
         dos::fwrite(tail.data(), 1, size_t(rest), arc.directory_file) == size_t(rest);
    if (!ok) break;
    if (may_be_front(name_len))
      note_front_entry(arc, std::string(reinterpret_cast<const char *>(tail.data()), name_len), placed,
                       arc.directory_length, zip::CENTRAL_LEN + rest);
    // The check finds each local record at the file position the piece's
    // offset gives it.
    if (arc.checker)
      area_add(area, header, uint32_t(local + piece.offset_base), uint32_t(values.csize),
               uint32_t(values.usize), std::string(reinterpret_cast<const char *>(tail.data()), name_len));
    position += int32_t(zip::CENTRAL_LEN + rest);
    arc.directory_length += zip::CENTRAL_LEN + rest;
    arc.entry_count += 1;
  }
  // Records moved into slots lie in front of the piece, inside the file.
  arc.members_length += piece.cd_offset - piece.zip_start - front.moved();
  if (!ok && dos::ferror(in.get())) {
    report_unreadable(piece_name);
    in.close();
    return TRANSFER_UNREADABLE;
  }
  in.close();
  std::printf("+..");

  Transfer copied = ok ? copy_member_area(arc, piece, piece_name, area, front) : TRANSFER_WRITE_FAILED;
  if (copied == TRANSFER_UNREADABLE) return copied;
  // Buffered bytes count only once they are on the disk: a full disk is
  // met here, with this piece, not later.
  if (dos::fflush(arc.members_file) != 0 || dos::fflush(arc.directory_file) != 0) copied = TRANSFER_WRITE_FAILED;
  return copied;
}

}  // namespace joiner
