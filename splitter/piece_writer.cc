// Piece writer: one piece ZIP (or the spanned long-member file) from the
// members the work list gives it, copied byte for byte from the source.
#include <cstdio>
#include <cstring>

#include "common/locate_zip.h"
#include "common/piece_set.h"
#include "common/text.h"
#include "common/zip_records.h"
#include "splitter/engine.h"

namespace {

// New local-header offsets and segments of the members of one piece.
int32_t new_offset[MAX_MEMBERS];
uint16_t new_segment[MAX_MEMBERS];
// Copies `count` bytes from `from` to `to`. false on a short read or write.
bool copy_bytes(dos::Stream *from, dos::Stream *to, uint32_t count) {
  return dos::fcopy(from, to, long(count)) == long(count);
}

// Name, extra field and comment of a central entry: the bytes after its
// fixed part.
uint32_t entry_rest(const unsigned char *cen) {
  return uint32_t(zip::get16(cen + zip::CEN_NAME_LEN)) + zip::get16(cen + zip::CEN_EXTRA_LEN) +
         zip::get16(cen + zip::CEN_COMMENT_LEN);
}

// A central entry of at most 46 + 3 x 65535 bytes, read whole.
unsigned char entry_buffer[zip::CENTRAL_LEN + 3 * 65535];

bool put_bytes(dos::Stream *out, const unsigned char *p, size_t n) {
  return dos::fwrite(p, 1, n, out) == n;
}

}  // namespace

PieceResult write_piece(SplitJob &job, int32_t piece_no, int32_t first_room) {
  RunValues &r = job.run;
  const bool long_file = piece_no < 0;
  const int32_t capacity = r.disk_capacity;

  char prefix[4] = "";
  if (job.settings.target_drive) std::snprintf(prefix, sizeof prefix, "%c:\\", job.settings.target_drive);
  piece_name(job.dest_name, PATH_FIELD, prefix, r.zip_base, long_file ? 0 : piece_no);

  // A piece name clashes only when it is the archive's own name: "begins
  // with" alone would also refuse ABC01.ZIP for the archive ABC.
  const size_t base_len = std::strlen(r.zip_base);
  const bool same_name = std::strncmp(job.dest_name, r.zip_base, base_len) == 0 &&
                         job.dest_name[base_len] == '.';
  if ((r.name_clash_watch && same_name) || names_source(r, job.dest_name)) {
    std::printf("Konflikt jmena %s.ZIP puvodniho a dilciho ZIP-souboru !\n", r.zip_base);
    return PIECE_NAME_CLASH;
  }

  dos::Stream *out = dos::fopen(r.piece_temp_path, "wb");
  if (!out) {
    std::printf("Chyba pracovniho souboru ");
    dos::flush_console();
    dos::print_error(r.piece_temp_path);
    return PIECE_FILE_ERROR;
  }
  std::printf("%s: ", job.dest_name);

  // The piece's members, in central-directory order, from the diskette
  // index; each found through the scan's record of its place.
  const WorkTable &table = job.table;
  const size_t slot = size_t(piece_no + 1);
  const int32_t *rows = table.by_disk.data();
  int32_t members = 0;
  if (slot + 1 < table.first.size()) {
    rows += table.first[slot];
    members = table.first[slot + 1] - table.first[slot];
  }
  auto place_of = [&](int32_t i) -> const MemberPlace * {
    int32_t ordinal = table.rows[size_t(rows[i])].ordinal;
    if (ordinal < 0 || size_t(ordinal) >= job.places.size()) return nullptr;
    return &job.places[size_t(ordinal)];
  };

  // Phase 1: local records.
  int32_t out_pos = 0;
  int32_t seg_index = 0, seg_start = 0, seg_end = 0;
  unsigned char loc[zip::LOCAL_LEN];
  bool ok = true;
  if (long_file) {
    ok = put_bytes(out, zip::SPAN_MARKER, zip::SPAN_LEN);
    out_pos = zip::SPAN_LEN;
    seg_end = first_room;
  }
  // Moves to the next segment while the output position has reached the
  // end of the current one (also before the first member, so that a first
  // segment of exactly the marker puts that member into segment 1).
  auto advance_segments = [&] {
    while (long_file && out_pos >= seg_end) {
      ++seg_index;
      seg_start = seg_end;
      seg_end += capacity;
    }
  };
  advance_segments();
  unsigned char cen[zip::CENTRAL_LEN];
  for (int32_t k = 0; ok && k < members; ++k) {
    const MemberPlace *place = place_of(k);
    const long local_pos = place ? long(place->local) : 0;
    if (!place || dos::fseek(job.zip, local_pos, SEEK_SET) != 0) {
      ok = false;
      break;
    }
    new_offset[k] = out_pos - seg_start;
    new_segment[k] = uint16_t(seg_index);
    if (dos::fread(loc, 1, zip::LOCAL_LEN, job.zip) != size_t(zip::LOCAL_LEN)) {
      ok = false;
      break;
    }
    uint32_t m = uint32_t(zip::get16(loc + zip::LOC_NAME_LEN)) + zip::get16(loc + zip::LOC_EXTRA_LEN);
    uint32_t s = zip::get32(loc + zip::LOC_CSIZE);
    if (zip::get16(loc + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR) {
      // The size is the central header's; the descriptor goes with the data.
      MemberRecord member;
      if (dos::fseek(job.zip, long(place->central), SEEK_SET) != 0 ||
          dos::fread(cen, 1, zip::CENTRAL_LEN, job.zip) != size_t(zip::CENTRAL_LEN) ||
          !read_member_record(job.zip, cen, job.offset_base, member) ||
          dos::fseek(job.zip, local_pos + zip::LOCAL_LEN, SEEK_SET) != 0) {
        ok = false;
        break;
      }
      s = member.data_size + uint32_t(member.descriptor);
      // The joiner reads the long-member file as a stream and meets the
      // central directory only at its end, and streaming readers cannot
      // always find the end of stored data behind a descriptor: there the
      // member becomes a plain record, bit 3 cleared in both headers, CRC-32
      // and sizes in the local header, no descriptor. Its data and CRC stay.
      if (long_file) {
        zip::put16(loc + zip::LOC_FLAGS, zip::get16(loc + zip::LOC_FLAGS) & ~zip::FLAG_DATA_DESCRIPTOR);
        zip::put32(loc + zip::LOC_CRC, zip::get32(cen + zip::CEN_CRC));
        zip::put32(loc + zip::LOC_CSIZE, member.data_size);
        zip::put32(loc + zip::LOC_USIZE, zip::get32(cen + zip::CEN_USIZE));
        s = member.data_size;
      }
    }
    if (!put_bytes(out, loc, zip::LOCAL_LEN) || !copy_bytes(job.zip, out, m + s)) {
      ok = false;
      break;
    }
    out_pos += int32_t(zip::LOCAL_LEN + m + s);
    advance_segments();
    std::printf("+");
  }
  if (!ok) {
    dos::fclose(out);
    return PIECE_WRITE_FAILED;
  }

  // Phase 2: central directory, each entry read whole at its place.
  int32_t dir_offset = out_pos - seg_start;
  int32_t dir_segment = seg_index;
  const int32_t dir_start = out_pos;
  int32_t entries_before = 0, padding_total = 0;
  int32_t k = 0;
  while (ok && k < members) {
    const MemberPlace *place = place_of(k);
    unsigned char *cen = entry_buffer;
    if (!place || place->central_length < zip::CENTRAL_LEN ||
        size_t(place->central_length) > sizeof entry_buffer ||
        dos::fseek(job.zip, long(place->central), SEEK_SET) != 0 ||
        dos::fread(cen, 1, size_t(place->central_length), job.zip) !=
            size_t(place->central_length) ||
        uint32_t(zip::CENTRAL_LEN) + entry_rest(cen) != uint32_t(place->central_length)) {
      ok = false;
      break;
    }
    if (long_file)
      zip::put16(cen + zip::CEN_FLAGS, zip::get16(cen + zip::CEN_FLAGS) & ~zip::FLAG_DATA_DESCRIPTOR);
    zip::put16(cen + zip::CEN_DISK_START, new_segment[k]);
    zip::put32(cen + zip::CEN_LOCAL_OFFSET, uint32_t(new_offset[k]));
    ++k;
    int32_t entry_start = out_pos;
    out_pos += place->central_length;
    if (long_file && out_pos > seg_end) {
      // The entry would cross a segment end: zeros up to it, the entry
      // starts the next segment.
      int32_t pad = seg_end - entry_start;
      static const unsigned char zeros[512] = {};
      for (int32_t left = pad; ok && left > 0;) {
        int32_t n = left < 512 ? left : 512;
        ok = put_bytes(out, zeros, size_t(n));
        left -= n;
      }
      out_pos += pad;
      padding_total += pad;
      --entries_before;
      if (k == 1) {
        dir_offset = 0;
        dir_segment = seg_index + 1;
      }
    }
    if (long_file && out_pos >= seg_end) {
      ++seg_index;
      seg_end += capacity;
      entries_before += k;
    }
    ok = ok && put_bytes(out, cen, size_t(place->central_length));
  }
  if (!ok || k != members) {
    dos::fclose(out);
    return PIECE_WRITE_FAILED;
  }
  std::printf("A");

  // End record.
  unsigned char end[zip::END_LEN];
  if (dos::fseek(job.zip, long(job.end_record_pos), SEEK_SET) != 0 ||
      dos::fread(end, 1, zip::END_LEN, job.zip) != size_t(zip::END_LEN)) {
    dos::fclose(out);
    return PIECE_WRITE_FAILED;
  }
  unsigned comment_len = zip::get16(end + zip::END_COMMENT_LEN);
  unsigned char rec[zip::END_LEN] = {};
  zip::put_signature(rec, zip::KIND_END);
  zip::put16(rec + zip::END_THIS_DISK, uint32_t(seg_index));
  zip::put16(rec + zip::END_CD_DISK, uint32_t(dir_segment));
  zip::put16(rec + zip::END_ENTRIES_HERE, uint32_t(k - entries_before));
  zip::put16(rec + zip::END_ENTRIES_TOTAL, uint32_t(k));
  zip::put32(rec + zip::END_CD_SIZE, uint32_t(out_pos - dir_start - padding_total));
  zip::put32(rec + zip::END_CD_OFFSET, uint32_t(dir_offset));
  zip::put16(rec + zip::END_COMMENT_LEN, comment_len);
  ok = put_bytes(out, rec, zip::END_LEN) && copy_bytes(job.zip, out, comment_len);
  // The stream is buffered: a full disk may show only when it is closed.
  if (dos::fclose(out) != 0) ok = false;
  if (!ok) {
    std::printf("-Chyba-!\n");
    return PIECE_WRITE_FAILED;
  }
  std::printf("K\n");
  return PIECE_DONE;
}
