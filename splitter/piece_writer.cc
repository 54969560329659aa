// Piece writer: one piece ZIP (or the spanned long-member file) from the
// members the work list gives it, copied byte for byte from the source.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/locate_zip.h"
#include "common/text.h"
#include "common/zip_records.h"
#include "splitter/piece_writer.h"

namespace {

// Copies `count` bytes from `from` to `to`. false on a short read or write.
bool copy_bytes(dos::Stream *from, dos::Stream *to, uint32_t count) {
  return dos::fcopy(from, to, long(count)) == long(count);
}

bool put_bytes(dos::Stream *out, const unsigned char *p, size_t n) {
  return dos::fwrite(p, 1, n, out) == n;
}

// Where the output stands among the segments of the chopped file: its
// position in the whole file, the segment it falls in and where that
// segment ends. The first segment holds `first_room` bytes, every later one
// `capacity`. An ordinary piece is one segment without end.
class SegmentCursor {
 public:
  SegmentCursor() = default;
  SegmentCursor(int32_t first_room, int32_t capacity)
      : spanned_(true), end_(first_room), capacity_(capacity) {}

  bool spanned() const { return spanned_; }
  int32_t position() const { return position_; }
  int32_t segment() const { return segment_; }
  // The position counted from the start of its segment.
  int32_t offset() const { return position_ - start_; }
  int32_t segment_end() const { return end_; }

  void advance(int32_t bytes) { position_ += bytes; }
  // Moves to the next segment while the position has reached the end of the
  // current one: before a local record, which starts a segment rather than
  // end one.
  void settle() {
    while (spanned_ && position_ >= end_) next_segment();
  }
  // Whether `bytes` more would run past the current segment's end.
  bool would_cross(int32_t bytes) const { return spanned_ && position_ + bytes > end_; }
  // Whether `bytes` more would end exactly at the current segment's end, and
  // would fit a later segment with room to spare.
  bool would_end_segment(int32_t bytes) const {
    return spanned_ && position_ + bytes == end_ && bytes < capacity_;
  }
  // Moves on by one segment when the position has reached the current one's
  // end: after a directory entry. True when it moved.
  bool step_at_end() {
    if (!spanned_ || position_ < end_) return false;
    ++segment_;
    end_ += capacity_;
    return true;
  }

 private:
  void next_segment() {
    ++segment_;
    start_ = end_;
    end_ += capacity_;
  }
  bool spanned_ = false;
  int32_t position_ = 0, segment_ = 0, start_ = 0, end_ = 0, capacity_ = 0;
};

// One piece while it is written: the source, the output, the members from
// the diskette index, and what each step leaves for the next.
struct PieceWrite {
  PieceWrite(SplitJob &j, dos::Stream *o) : job(j), out(o) {}
  SplitJob &job;
  dos::Stream *out;
  const int32_t *rows = nullptr;     // the members' rows in the work table
  int32_t members = 0;
  SegmentCursor cursor;
  // Each member's new local-header offset and segment (step 1).
  std::vector<int32_t> new_offset;
  std::vector<uint16_t> new_segment;
  // The directory as written (step 2).
  int32_t dir_offset = 0, dir_segment = 0, dir_start = 0;
  int32_t entries = 0, entries_before = 0, padding = 0;

  const MemberPlace *place_of(int32_t i) const {
    int32_t ordinal = job.table.row(size_t(rows[i])).ordinal;
    if (ordinal < 0 || size_t(ordinal) >= job.places.size()) return nullptr;
    return &job.places[size_t(ordinal)];
  }
};

// A member with bit 3 in the chopped file, its local header `loc` read and
// the source standing behind it. The joiner reads the long-member file as a
// stream and meets the central directory only at its end, and streaming
// readers cannot always find the end of stored data behind a descriptor:
// there the local header gets the CRC-32 and sizes (in its ZIP64 block where
// a size holds the mark), and the member becomes a plain record, bit 3
// cleared in both headers, no descriptor. Its data and CRC stay. An
// encrypted member keeps bit 3 and its descriptor: its encryption header's
// check byte follows bit 3. `length` is left the bytes written behind the
// fixed part.
bool write_plain_record(PieceWrite &w, const MemberPlace &place, unsigned char *loc, int64_t &length) {
  SplitJob &job = w.job;
  std::vector<unsigned char> cen(size_t(place.central_length > 0 ? place.central_length : 0));
  if (cen.size() < size_t(zip::CENTRAL_LEN) || dos::fseek(job.zip, long(place.central), SEEK_SET) != 0 ||
      dos::fread(cen.data(), 1, cen.size(), job.zip) != cen.size())
    return false;
  const unsigned char *cen_extra = cen.data() + zip::CENTRAL_LEN + zip::get16(cen.data() + zip::CEN_NAME_LEN);
  const size_t cen_extra_len = zip::get16(cen.data() + zip::CEN_EXTRA_LEN);
  if (size_t(cen_extra - cen.data()) + cen_extra_len > cen.size()) return false;
  MemberRecord member;
  if (!read_member_record(job.zip, cen.data(), cen_extra, cen_extra_len, job.offset_base, member))
    return false;
  const zip::Zip64Values central = zip::central_values(cen.data(), cen_extra, cen_extra_len);
  // The local header's name and extra field.
  std::vector<unsigned char> tail(size_t(zip::local_tail(loc)) + 1);
  const size_t name_len = zip::get16(loc + zip::LOC_NAME_LEN);
  const size_t tail_len = tail.size() - 1;
  if (dos::fseek(job.zip, long(place.local) + zip::LOCAL_LEN, SEEK_SET) != 0 ||
      dos::fread(tail.data(), 1, tail_len, job.zip) != tail_len)
    return false;
  zip::put32(loc + zip::LOC_CRC, zip::get32(cen.data() + zip::CEN_CRC));
  zip::put_local_sizes(loc, tail.data() + name_len, tail_len - name_len, member.data_size, central.usize);
  uint32_t data = member.data_size + uint32_t(member.descriptor);
  if (!(zip::get16(cen.data() + zip::CEN_FLAGS) & zip::FLAG_ENCRYPTED)) {
    zip::put16(loc + zip::LOC_FLAGS, zip::get16(loc + zip::LOC_FLAGS) & ~zip::FLAG_DATA_DESCRIPTOR);
    data = member.data_size;
  }
  length = int64_t(tail_len) + data;
  return put_bytes(w.out, loc, zip::LOCAL_LEN) && put_bytes(w.out, tail.data(), tail_len) &&
         copy_bytes(job.zip, w.out, data);
}

// Step 1: every member's local record copied, a chopped file's behind the
// spanning marker. The local record is copied as it stands (its length the
// scan's), except that in the chopped file a member with bit 3 becomes a
// plain record.
bool write_local_records(PieceWrite &w) {
  SplitJob &job = w.job;
  SegmentCursor &cur = w.cursor;
  if (cur.spanned()) {
    if (!put_bytes(w.out, zip::SPAN_MARKER, zip::SPAN_LEN)) return false;
    cur.advance(zip::SPAN_LEN);
  }
  // Also before the first member, so that a first segment of exactly the
  // marker puts that member into segment 1.
  cur.settle();
  w.new_offset.assign(size_t(w.members), 0);
  w.new_segment.assign(size_t(w.members), 0);
  unsigned char loc[zip::LOCAL_LEN];
  for (int32_t k = 0; k < w.members; ++k) {
    const MemberPlace *place = w.place_of(k);
    const long local_pos = place ? long(place->local) : 0;
    if (!place || place->local_length < zip::LOCAL_LEN || dos::fseek(job.zip, local_pos, SEEK_SET) != 0)
      return false;
    // The member's record as the scan measured it comes in one read.
    dos::will_read(job.zip, long(place->local_length));
    w.new_offset[size_t(k)] = cur.offset();
    w.new_segment[size_t(k)] = uint16_t(cur.segment());
    if (dos::fread(loc, 1, zip::LOCAL_LEN, job.zip) != size_t(zip::LOCAL_LEN)) return false;
    int64_t rest = int64_t(place->local_length) - zip::LOCAL_LEN;
    if (cur.spanned() && (zip::get16(loc + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR)) {
      if (!write_plain_record(w, *place, loc, rest)) return false;
    } else if (!put_bytes(w.out, loc, zip::LOCAL_LEN) || !copy_bytes(job.zip, w.out, uint32_t(rest))) {
      return false;
    }
    cur.advance(int32_t(zip::LOCAL_LEN + rest));
    cur.settle();
    std::printf("+");
  }
  return true;
}

// Zeros up to the end of the current segment, which they fill as part of
// the directory. False when they cannot be written.
bool pad_to_segment_end(PieceWrite &w) {
  static const unsigned char zeros[512] = {};
  const int32_t pad = w.cursor.segment_end() - w.cursor.position();
  for (int32_t left = pad; left > 0;) {
    int32_t n = left < 512 ? left : 512;
    if (!put_bytes(w.out, zeros, size_t(n))) return false;
    left -= n;
  }
  w.cursor.advance(pad);
  w.padding += pad;
  return true;
}

// Step 2: the central directory, each entry read whole at its place and
// given its member's new offset and segment (in the chopped file without
// bit 3, unless the member is encrypted). There an entry that would cross a
// segment end starts the next segment behind zeros. The end record never
// stands alone in a segment, where Info-ZIP does not take it: a directory
// that would end exactly at a segment end starts the next one, behind
// zeros, as a whole (so that no zeros lie inside it, which 7-Zip does not
// take); when it began in an earlier segment, its last entry does.
bool write_central_directory(PieceWrite &w) {
  SplitJob &job = w.job;
  SegmentCursor &cur = w.cursor;
  w.dir_offset = cur.offset();
  w.dir_segment = cur.segment();
  w.dir_start = cur.position();
  int64_t dir_length = 0;
  for (int32_t k = 0; k < w.members; ++k)
    if (const MemberPlace *place = w.place_of(k)) dir_length += place->central_length;
  if (w.members > 0 && dir_length <= INT32_MAX && cur.would_end_segment(int32_t(dir_length))) {
    if (!pad_to_segment_end(w)) return false;
    cur.step_at_end();
    w.dir_offset = 0;
    w.dir_segment = cur.segment();
  }
  std::vector<unsigned char> entry;
  for (int32_t k = 0; k < w.members; ++k) {
    const MemberPlace *place = w.place_of(k);
    if (!place || place->central_length < zip::CENTRAL_LEN ||
        place->central_length > zip::CENTRAL_LEN + zip::MAX_CENTRAL_TAIL)
      return false;
    const int32_t length = place->central_length;
    entry.resize(size_t(length));
    unsigned char *cen = entry.data();
    if (dos::fseek(job.zip, long(place->central), SEEK_SET) != 0 ||
        dos::fread(cen, 1, size_t(length), job.zip) != size_t(length) ||
        uint32_t(zip::CENTRAL_LEN) + uint32_t(zip::central_tail(cen)) != uint32_t(length))
      return false;
    if (cur.spanned() && !(zip::get16(cen + zip::CEN_FLAGS) & zip::FLAG_ENCRYPTED))
      zip::put16(cen + zip::CEN_FLAGS, zip::get16(cen + zip::CEN_FLAGS) & ~zip::FLAG_DATA_DESCRIPTOR);
    zip::put16(cen + zip::CEN_DISK_START, w.new_segment[size_t(k)]);
    zip::put32(cen + zip::CEN_LOCAL_OFFSET, uint32_t(w.new_offset[size_t(k)]));
    const int32_t written = k + 1;
    bool pushed = false;
    if (cur.would_cross(length) || (written == w.members && cur.would_end_segment(length))) {
      if (!pad_to_segment_end(w)) return false;
      pushed = true;
      if (written == 1) {
        w.dir_offset = 0;
        w.dir_segment = cur.segment() + 1;
      }
    }
    cur.advance(length);
    // Past a segment end: the entries before this one are in earlier
    // segments when it was pushed into the next, this one too when it ends
    // its segment.
    if (cur.step_at_end()) w.entries_before = pushed ? written - 1 : written;
    if (!put_bytes(w.out, cen, size_t(length))) return false;
    w.entries = written;
  }
  return true;
}

// Step 3: the end record, numbered for the segment it ends, with the
// archive's comment.
bool write_end_record(PieceWrite &w) {
  SplitJob &job = w.job;
  const SegmentCursor &cur = w.cursor;
  unsigned char end[zip::END_LEN];
  if (dos::fseek(job.zip, long(job.end_record_pos), SEEK_SET) != 0 ||
      dos::fread(end, 1, zip::END_LEN, job.zip) != size_t(zip::END_LEN))
    return false;
  unsigned comment_len = unsigned(zip::end_tail(end));
  unsigned char rec[zip::END_LEN] = {};
  zip::put_signature(rec, zip::KIND_END);
  zip::put16(rec + zip::END_THIS_DISK, uint32_t(cur.segment()));
  zip::put16(rec + zip::END_CD_DISK, uint32_t(w.dir_segment));
  zip::put16(rec + zip::END_ENTRIES_HERE, uint32_t(w.entries - w.entries_before));
  zip::put16(rec + zip::END_ENTRIES_TOTAL, uint32_t(w.entries));
  zip::put32(rec + zip::END_CD_SIZE, uint32_t(cur.position() - w.dir_start - w.padding));
  zip::put32(rec + zip::END_CD_OFFSET, uint32_t(w.dir_offset));
  zip::put16(rec + zip::END_COMMENT_LEN, comment_len);
  return put_bytes(w.out, rec, zip::END_LEN) && copy_bytes(job.zip, w.out, comment_len);
}

// A piece that failed after its line was begun: the line ended, the file
// that failed named (the source read, or the temporary piece written),
// `out` closed. `closed_error` is the error of the close when `out` was
// closed already (-1 when it was not).
PieceResult piece_failed(SplitJob &job, dos::Stream *out, int closed_error = -1) {
  int error = 0;
  bool reading = false;
  if (dos::ferror(job.zip)) {
    reading = true;
    error = dos::ferror_code(job.zip);
  } else if (closed_error >= 0) {
    error = closed_error;
  } else if (dos::ferror(out)) {
    error = dos::ferror_code(out);
  }
  if (out && closed_error < 0 && dos::fclose(out) != 0 && !error && !reading) error = errno;
  std::printf("-Chyba-!\n");
  // Neither stream failed (a seek that could not be made): nothing to name.
  if (!error) return PIECE_WRITE_FAILED;
  report_io_error(reading ? job.run.zip_path : job.run.piece_temp_path, reading, error);
  return !reading && out_of_room(error) ? PIECE_WRITE_FAILED : PIECE_FAILED;
}

}  // namespace

PieceResult write_piece(SplitJob &job, int32_t piece_no, int32_t first_room) {
  const RunValues &r = job.run;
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
  PieceWrite w(job, out);
  const WorkTable::Rows rows = job.table.rows_of(piece_no);
  w.rows = rows.first;
  w.members = rows.count;
  if (piece_no < 0) w.cursor = SegmentCursor(first_room, r.disk_capacity);

  if (!write_local_records(w) || !write_central_directory(w)) return piece_failed(job, out);
  std::printf("A");
  if (!write_end_record(w)) return piece_failed(job, out);
  // The stream is buffered: a full disk may show only when it is closed.
  if (dos::fclose(out) != 0) return piece_failed(job, nullptr, errno);
  std::printf("K\n");
  return PIECE_DONE;
}
