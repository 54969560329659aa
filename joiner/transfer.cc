// transfer_piece: one validated piece into the two work files, its central
// headers rebased onto the members work file.
#include <cstdio>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Copies `n` bytes from `in` to `out`; false on the end of `in` or a failed
// write.
bool copy_bytes(dos::Stream *in, dos::Stream *out, long n) {
  for (long i = 0; i < n; ++i) {
    int c = dos::fgetc(in);
    if (c == dos::DOS_EOF || dos::fputc(c, out) == dos::DOS_EOF) return false;
  }
  return true;
}

// The piece's member area, from zip_start up to cd_offset, opened again by
// name, onto the end of the members work file.
bool copy_member_area(ArchiveState &arc, const char *piece_name) {
  dos::Stream *piece = dos::fopen(piece_name, "rb");
  if (!piece) return false;
  const long due = long(arc.cd_offset) - long(arc.zip_start);
  bool copied = dos::fseek(piece, arc.zip_start, SEEK_SET) == 0 &&
                dos::fcopy(piece, arc.members_file, due) == due;
  dos::fclose(piece);
  return copied;
}

}  // namespace

int transfer_piece(ArchiveState &arc, const char *piece_name) {
  const int64_t rebase = arc.members_length - arc.zip_start + arc.offset_base;
  bool ok = dos::fseek(arc.piece_stream, arc.cd_offset, SEEK_SET) == 0;
  int32_t position = arc.cd_offset;
  unsigned char *header = arc.record;
  while (ok && position < arc.end_record_pos) {
    ok = dos::fread(header, 1, zip::CENTRAL_LEN, arc.piece_stream) == size_t(zip::CENTRAL_LEN);
    if (!ok) break;
    long name_len = zip::get16(header + zip::CEN_NAME_LEN);
    long extra_len = zip::get16(header + zip::CEN_EXTRA_LEN);
    long comment_len = zip::get16(header + zip::CEN_COMMENT_LEN);
    zip::put16(header + zip::CEN_DISK_START, 0);
    zip::put32(header + zip::CEN_LOCAL_OFFSET,
               uint32_t(zip::get32(header + zip::CEN_LOCAL_OFFSET) + rebase));
    // The name is passed through rather than held, so no length of it is
    // too long for the record buffer.
    long rest = name_len + extra_len + comment_len;
    ok = dos::fwrite(header, 1, zip::CENTRAL_LEN, arc.directory_file) == size_t(zip::CENTRAL_LEN) &&
         copy_bytes(arc.piece_stream, arc.directory_file, rest);
    if (!ok) break;
    position += int32_t(zip::CENTRAL_LEN + rest);
    arc.directory_length += zip::CENTRAL_LEN + rest;
    arc.entry_count += 1;
  }
  arc.members_length += arc.cd_offset - arc.zip_start;
  dos::fclose(arc.piece_stream);
  arc.piece_stream = nullptr;
  std::printf("+..");

  bool copied = copy_member_area(arc, piece_name);
  // Buffered bytes count only once they are on the disk: a full disk is
  // met here, with this piece, not later.
  if (dos::fflush(arc.members_file) != 0 || dos::fflush(arc.directory_file) != 0) copied = false;
  return ok && copied ? 0 : 1;
}

}  // namespace joiner
