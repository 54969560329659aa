// take_piece: the one step that takes a piece, a manual-mode source or the
// target added to into the work files.
#include <cstdio>

#include "joiner/joiner.h"

namespace joiner {

Taken take_piece(RunState &run, ArchiveState &arc, const char *name) {
  PieceStream in;
  if (!in.open(name)) return Taken::absent;
  const Piece piece = validate_piece(in, name);
  switch (piece.kind) {
    case PieceKind::zip: break;
    case PieceKind::chopped: return Taken::chopped;
    case PieceKind::refused: return Taken::refused;
    case PieceKind::unreadable: return Taken::unreadable;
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
  if (moved == TRANSFER_UNREADABLE) return roll_back(run, arc, mark) == GO_ON ? Taken::dropped : Taken::fatal;
  if (moved == TRANSFER_WRITE_FAILED) return Taken::write_failed;
  std::printf("OK\n");
  report_failed_members(run);
  return Taken::joined;
}

}  // namespace joiner
