// take_piece: the one step that takes a piece, a manual-mode source or the
// target added to into the work files.
#include <cerrno>
#include <cstdio>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// The piece that could not be read, member by member (salvage_piece).
Taken salvaged(RunState &run, ArchiveState &arc, const char *name) {
  SalvageReport report;
  switch (salvage_piece(run, arc, name, report)) {
    case TRANSFER_DONE: break;
    case TRANSFER_UNREADABLE: return Taken::unreadable;
    case TRANSFER_WRITE_FAILED: return Taken::write_failed;
    case TRANSFER_FATAL: return Taken::fatal;
  }
  std::printf("OK\n");
  report_lost_members(run, report);
  report_failed_members(run);
  return Taken::joined;
}

}  // namespace

Taken take_piece(RunState &run, ArchiveState &arc, const char *name, bool salvage) {
  PieceStream in;
  if (!in.open(name)) {
    // A file whose entry is there but whose clusters cannot be found (a
    // worn diskette's FAT) is no absent one.
    if (errno != EIO) return Taken::absent;
    std::printf("Soubor: %s..", name);
    report_unreadable(name);
    return salvage ? salvaged(run, arc, name) : Taken::unreadable;
  }
  const Piece piece = validate_piece(in, name);
  switch (piece.kind) {
    case PieceKind::zip: break;
    case PieceKind::chopped: return Taken::chopped;
    case PieceKind::refused: return Taken::refused;
    case PieceKind::unreadable: return salvage ? salvaged(run, arc, name) : Taken::unreadable;
  }
  const WorkMark mark = set_mark(arc);
  arc.pieces_done += 1;
  Transfer moved;
  if (!arc.end_saved && !save_end_record(arc, in, piece) && dos::ferror(in.get())) {
    report_unreadable(name);
    in.close();
    moved = TRANSFER_UNREADABLE;
  } else {
    moved = transfer_piece(arc, in, piece, name);
  }
  if (moved == TRANSFER_UNREADABLE) {
    if (roll_back(run, arc, mark) != GO_ON) return Taken::fatal;
    return salvage ? salvaged(run, arc, name) : Taken::dropped;
  }
  if (moved == TRANSFER_WRITE_FAILED) return Taken::write_failed;
  std::printf("OK\n");
  report_failed_members(run);
  return Taken::joined;
}

}  // namespace joiner
