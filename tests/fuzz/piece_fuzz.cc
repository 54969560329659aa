// libFuzzer target: the input is one piece. The joiner's piece reader
// validates it and, when it is taken, its end record and comment are saved
// and its members and directory moved into the two work files.
#include <cstring>
#include <memory>

#include "joiner/joiner.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::clear_drive();
  fuzz::put_file("X01.ZIP", data, size);
  static auto arc = std::make_unique<joiner::ArchiveState>();
  *arc = joiner::ArchiveState{};
  arc->directory_file = dos::fopen("C:\\MELSA.TMP", "wb");
  arc->members_file = dos::fopen("C:\\MELSC.TMP", "wb");
  joiner::PieceStream in;
  if (!arc->directory_file || !arc->members_file || !in.open("C:\\X01.ZIP")) std::abort();

  const joiner::Piece piece = joiner::validate_piece(in, "C:\\X01.ZIP");
  if (piece.kind == joiner::PieceKind::zip) {
    joiner::save_end_record(*arc, in, piece);
    if (zip::get16(arc->end_template + zip::END_COMMENT_LEN) > size) std::abort();
    joiner::transfer_piece(*arc, in, piece, "C:\\X01.ZIP");
    if (in) std::abort();
    if (arc->members_length < 0 || arc->members_length > int64_t(size)) std::abort();
  } else if (piece.kind != joiner::PieceKind::chopped && (piece.kind != joiner::PieceKind::refused || in)) {
    std::abort();
  }
  dos::fclose(arc->directory_file);
  dos::fclose(arc->members_file);
  return 0;
}
