// validate_piece: decides whether a file is a chopped file's first segment,
// an ordinary ZIP to take over, or something to skip.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/locate_zip.h"
#include "common/record_reader.h"
#include "joiner/joiner.h"

namespace joiner {

void report_unreadable(const char *name) {
  int err = errno;
  std::printf("nelze precist!\n");
  dos::flush_console();
  errno = err;
  dos::print_error(name);
}

Piece validate_piece(PieceStream &stream, const char *display_name) {
  Piece piece;
  // The first bytes tell the kind of file; those past the end of a shorter
  // file stay 0, which starts no signature.
  unsigned char first[zip::SIG_LEN] = {};
  RecordReader in(stream.get());
  in.read(first, zip::SIG_LEN);
  if (dos::ferror(stream.get())) {
    std::printf("Soubor: %s..", display_name);
    report_unreadable(display_name);
    stream.close();
    piece.kind = PieceKind::unreadable;
    return piece;
  }
  if (in.ok() && std::memcmp(first, zip::SPAN_MARKER, zip::SPAN_LEN) == 0) {
    piece.kind = PieceKind::chopped;
    return piece;
  }

  std::printf("Soubor: %s..", display_name);
  bool pk = first[0] == zip::SIG_P && first[1] == zip::SIG_K;
  bool mz = first[0] == 'M' && first[1] == 'Z';
  const char *message = nullptr;
  LocateResult found;
  if (!pk && !mz) {
    message = "neni ZIP (muze byt pokracovaci sekany)!\n";
  } else {
    found = locate_zip(stream.get());
    switch (found.status) {
      case LocateStatus::found:
        // The transfer takes the central directory where the end record
        // puts it, and the joined archive's end record counts what it took:
        // an end record that does not describe the directory the walk met
        // would lose members or copy the wrong bytes. An entry with a ZIP64
        // mark but no value in its ZIP64 block would leave the joined archive
        // a size or offset that no record of it holds.
        if (!found.end_record_describes_directory() || found.walked_zip64_mark)
          message = "ma chybnou strukturu!\n";
        break;
      // Sizes or offsets that need ZIP64 are beyond the joined archive.
      case LocateStatus::needs_zip64: message = "ma chybnou strukturu!\n"; break;
      case LocateStatus::no_local_header: message = "neni ZIP nebo je prilis kratky!\n"; break;
      case LocateStatus::bad_record: message = "ma chybnou strukturu!\n"; break;
      case LocateStatus::cut_short: message = "neni spravne ukoncen!\n"; break;
    }
  }
  if (message && dos::ferror(stream.get())) {
    report_unreadable(display_name);
    stream.close();
    piece.kind = PieceKind::unreadable;
    return piece;
  }
  if (message) {
    std::printf("%s", message);
    stream.close();
    return piece;
  }
  piece.kind = PieceKind::zip;
  std::memcpy(piece.end_record, found.end_record, zip::END_LEN);
  piece.comment_length = uint16_t(zip::end_tail(found.end_record));
  piece.zip_start = found.zip_start;
  piece.end_record_pos = found.end_record_pos;
  piece.cd_end = found.cd_end;
  piece.cd_offset = found.cd_position();
  piece.offset_base = found.offset_base;
  return piece;
}

bool save_end_record(ArchiveState &arc, PieceStream &in, const Piece &piece) {
  arc.end_saved = true;
  std::memcpy(arc.end_template, piece.end_record, zip::END_LEN);
  size_t comment = piece.comment_length;
  size_t got = dos::fread(arc.end_template + zip::END_LEN, 1, comment, in.get());
  if (got < comment) {
    // A comment cut short by the end of the file is kept as far as it goes.
    zip::put16(arc.end_template + zip::END_COMMENT_LEN, uint32_t(got));
    return false;
  }
  return true;
}

}  // namespace joiner
