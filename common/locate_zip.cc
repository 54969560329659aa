// locate_zip: the first local header and the end record of a ZIP file.
#include "common/locate_zip.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "common/record_reader.h"

namespace {

// Passes an extra field of `n` bytes by reading it. `zip64` tells whether
// it holds a ZIP64 block.
void pass_extra(RecordReader &in, long n, bool &zip64) {
  zip64 = false;
  unsigned char head[zip::EXTRA_HEAD_LEN];
  while (in.ok() && n >= zip::EXTRA_HEAD_LEN) {
    if (!in.read(head, zip::EXTRA_HEAD_LEN).ok()) return;
    if (zip::get16(head + zip::EXTRA_ID) == zip::EXTRA_ZIP64) zip64 = true;
    long size = std::min(long(zip::get16(head + zip::EXTRA_SIZE)), n - zip::EXTRA_HEAD_LEN);
    in.pass(size);
    n -= zip::EXTRA_HEAD_LEN + size;
  }
  in.pass(n);
}

bool names_central_header(dos::Stream *stream, long pos) {
  RecordReader in(stream);
  unsigned char sig[zip::SIG_LEN];
  return in.seek(pos).read(sig, zip::SIG_LEN).ok() && zip::has_signature(sig, zip::KIND_CENTRAL);
}

// The offset base of an archive whose end record `end` stands at `end_pos`:
// 0 when the directory offset it gives is where a central header (or, with
// no entries, the end record) stands; else the distance from that offset to
// where the directory really lies, the end record's position less the
// directory's size, when a central header stands there and that distance is
// no more than the stub in front of the first local header at `zip_start`;
// -1 when neither.
long offset_base(dos::Stream *stream, long zip_start, long end_pos, const unsigned char *end) {
  long cd_offset = long(zip::get32(end + zip::END_CD_OFFSET));
  long cd_size = long(zip::get32(end + zip::END_CD_SIZE));
  if (cd_offset == end_pos || names_central_header(stream, cd_offset)) return 0;
  long real = end_pos - cd_size;
  if (real > cd_offset && real - cd_offset <= zip_start && real < end_pos &&
      names_central_header(stream, real))
    return real - cd_offset;
  return -1;
}

// Compressed size, CRC-32 and flag bit 3 of the member whose local header
// stands at `local_pos`, from its central header.
struct CentralSizes {
  long local_pos;
  uint32_t crc, csize, usize;
  bool descriptor;  // bit 3 set in the central header too
  bool operator<(const CentralSizes &o) const { return local_pos < o.local_pos; }
};

// The central directory found without the walk: the end record searched for
// from the end of the file (the last one whose comment reaches the end of
// the file, else the last one whose comment fits, else the last one), the
// directory in front of it. `table` is sorted by local-header position; `cd_pos` is the
// directory's position. False when there is none to be trusted.
bool read_central_table(dos::Stream *stream, long zip_start, std::vector<CentralSizes> &table,
                        long &cd_pos) {
  if (dos::fseek(stream, 0, SEEK_END) != 0) return false;
  long length = dos::ftell(stream);
  long tail = std::min(length, long(zip::END_LEN + zip::MAX_U16));
  if (tail < zip::END_LEN || dos::fseek(stream, length - tail, SEEK_SET) != 0) return false;
  std::vector<unsigned char> buf(size_t(tail), 0);
  if (dos::fread(buf.data(), 1, buf.size(), stream) != buf.size()) return false;
  long found = -1, fitting = -1, last = -1;
  for (long i = tail - zip::END_LEN; i >= 0 && found < 0; --i) {
    const unsigned char *p = buf.data() + i;
    if (!zip::has_signature(p, zip::KIND_END)) continue;
    long end_of_comment = i + zip::END_LEN + zip::end_tail(p);
    if (end_of_comment == tail) found = i;
    else if (end_of_comment < tail && fitting < 0) fitting = i;
    if (last < 0) last = i;
  }
  if (found < 0) found = fitting;
  if (found < 0) found = last;  // a comment cut short, as the walk allows
  if (found < 0) return false;
  const unsigned char *end = buf.data() + found;
  const long end_pos = length - tail + found;
  // ZIP64 marks: the real values are in records the programs do not take.
  if (zip::get16(end + zip::END_ENTRIES_TOTAL) == zip::ZIP64_MARK_16 ||
      zip::get32(end + zip::END_CD_SIZE) == zip::ZIP64_MARK_32 ||
      zip::get32(end + zip::END_CD_OFFSET) == zip::ZIP64_MARK_32)
    return false;
  unsigned char end_copy[zip::END_LEN];
  std::copy(end, end + zip::END_LEN, end_copy);
  long base = offset_base(stream, zip_start, end_pos, end_copy);
  if (base < 0) return false;
  cd_pos = long(zip::get32(end_copy + zip::END_CD_OFFSET)) + base;
  if (dos::fseek(stream, cd_pos, SEEK_SET) != 0) return false;
  table.clear();
  unsigned char cen[zip::CENTRAL_LEN];
  RecordReader in(stream);
  for (long pos = cd_pos; pos < end_pos;) {
    if (!in.read(cen, zip::CENTRAL_LEN).ok() || !zip::has_signature(cen, zip::KIND_CENTRAL))
      return false;
    long rest = zip::central_tail(cen);
    if (!in.move(rest).ok()) return false;
    table.push_back({long(zip::get32(cen + zip::CEN_LOCAL_OFFSET)) + base,
                     zip::get32(cen + zip::CEN_CRC), zip::get32(cen + zip::CEN_CSIZE),
                     zip::get32(cen + zip::CEN_USIZE),
                     (zip::get16(cen + zip::CEN_FLAGS) & zip::FLAG_DATA_DESCRIPTOR) != 0});
    pos += zip::CENTRAL_LEN + rest;
  }
  std::sort(table.begin(), table.end());
  return true;
}

// Length of the descriptor at `pos` of a member with these central values:
// 12 or 16, or 0 when the bytes there are no such descriptor.
int descriptor_at(dos::Stream *stream, long pos, uint32_t crc, uint32_t csize, uint32_t usize) {
  unsigned char d[zip::DESCRIPTOR_SIGNED_LEN];
  if (dos::fseek(stream, pos, SEEK_SET) != 0) return 0;
  size_t got = dos::fread(d, 1, sizeof d, stream);
  if (got < size_t(zip::DESCRIPTOR_PROBE)) return 0;
  int length = zip::descriptor_length(d, crc);
  if (got < size_t(length) || !zip::descriptor_matches(d, length, crc, csize, usize)) return 0;
  return length;
}

// A member with bit 3 met by the walk: its local header (in `local`, the
// stream behind its name and extra field) at `pos`. Returns the position of
// the record behind it, or -1 when the member is not what its central header
// says or its data would run into the next record or the directory.
long pass_descriptor_member(dos::Stream *stream, const unsigned char *local, long pos,
                            bool zip64_extra, const std::vector<CentralSizes> &table,
                            long cd_pos) {
  auto it = std::lower_bound(table.begin(), table.end(), CentralSizes{pos, 0, 0, 0, false});
  if (it == table.end() || it->local_pos != pos || !it->descriptor) return -1;
  const uint32_t csize = it->csize, usize = it->usize;
  uint32_t local_csize = zip::get32(local + zip::LOC_CSIZE);
  if (zip64_extra || csize == zip::ZIP64_MARK_32 || usize == zip::ZIP64_MARK_32 ||
      (local_csize != 0 && local_csize != csize))
    return -1;
  long data_end = dos::ftell(stream);
  if (data_end < 0 || long(csize) > long(INT32_MAX) - data_end) return -1;
  data_end += long(csize);
  int d = descriptor_at(stream, data_end, it->crc, csize, usize);
  long next = it + 1 != table.end() ? std::min((it + 1)->local_pos, cd_pos) : cd_pos;
  if (d == 0 || data_end + d > next) return -1;
  return data_end + d;
}

// Signature search from offset 0: the position of the first local header,
// or -1 when there is none.
long first_local_header(dos::Stream *stream) {
  const unsigned char *pattern = zip::SIG_LOCAL;
  if (dos::fseek(stream, 0, SEEK_SET) != 0) return -1;
  int matched = 0;
  long pos = 0;
  while (matched < zip::SIG_LEN) {
    int c = dos::fgetc(stream);
    if (c == dos::DOS_EOF) return -1;
    ++pos;
    if (c == pattern[matched]) {
      ++matched;
    } else {
      // The byte that broke a partial match may start a new one.
      matched = (c == pattern[0]) ? 1 : 0;
    }
  }
  return pos - zip::SIG_LEN;
}

// The record walk from the first local header to the end record: each
// record read whole, then judged once. A record cut short by the end of the
// file is cut_short; one whose data or offsets lead nowhere is bad_record.
class RecordWalk {
 public:
  RecordWalk(dos::Stream *stream, LocateResult &result, std::vector<WalkedHeader> *headers)
      : stream_(stream), in_(stream), result_(result), headers_(headers) {}

  // Walks until the end record or the first record that stops the walk;
  // result.status tells which.
  void run() {
    if (!in_.seek(result_.zip_start).ok()) {
      refuse();
      return;
    }
    for (;;) {
      const long record_pos = in_.tell();
      int kind = -1;
      for (int i = 0; i < zip::SIG_LEN; ++i) {
        int c = in_.byte();
        record_[i] = static_cast<unsigned char>(c);
        if (i == zip::SIG_KIND) kind = c;
      }
      // A signature cut short after its kind byte is judged by that kind:
      // the record is then cut short.
      if (kind == zip::KIND_LOCAL) {
        if (!local_record(record_pos)) return;
      } else if (kind == zip::KIND_CENTRAL) {
        if (!central_header(record_pos)) return;
      } else if (kind == zip::KIND_END) {
        return end_record(record_pos);
      } else {
        result_.status = LocateStatus::bad_record;
        return;
      }
    }
  }

 private:
  // Ends the walk at the reader's failure; false.
  bool refuse() {
    result_.status = in_.failure() == RecordReader::END_OF_FILE ? LocateStatus::cut_short
                                                                : LocateStatus::bad_record;
    return false;
  }

  // A local header, its name and extra field and its data (with the
  // descriptor of a member with bit 3). False when the walk stops here.
  bool local_record(long record_pos) {
    directory_pos_ = -1;
    directory_entries_ = 0;
    directory_zip64_ = false;
    bool zip64_extra = false;
    in_.read(record_ + zip::SIG_LEN, zip::LOCAL_LEN - zip::SIG_LEN);
    if (headers_ && in_.ok()) {
      headers_->emplace_back();
      headers_->back().pos = int32_t(record_pos);
      std::copy(record_, record_ + zip::LOCAL_LEN, headers_->back().local);
    }
    const bool descriptor_member =
        in_.ok() && (zip::get16(record_ + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR);
    if (descriptor_member) {
      in_.pass(zip::get16(record_ + zip::LOC_NAME_LEN));
      pass_extra(in_, zip::get16(record_ + zip::LOC_EXTRA_LEN), zip64_extra);
    } else {
      in_.pass(zip::local_tail(record_));
    }
    if (!in_.ok()) return refuse();
    if (descriptor_member) {
      // The central directory's sizes, read when the first member with bit
      // 3 is met.
      if (!have_table_) {
        long back = in_.tell();
        have_table_ = read_central_table(stream_, result_.zip_start, table_, cd_pos_);
        if (!have_table_) in_.fail();
        if (!in_.seek(back).ok()) return refuse();
      }
      long next = pass_descriptor_member(stream_, record_, record_pos, zip64_extra, table_, cd_pos_);
      if (next < 0) in_.fail();
      if (!in_.seek(next).ok()) return refuse();
      return true;
    }
    long size = long(zip::get32(record_ + zip::LOC_CSIZE));
    long here = in_.tell();
    // Positions are signed 32-bit: data reaching past that is no archive.
    if (here < 0 || size > long(INT32_MAX) - here) in_.fail();
    if (!in_.move(size).ok()) return refuse();
    return true;
  }

  // A central header with its name, extra field and comment. False when
  // the walk stops here.
  bool central_header(long record_pos) {
    in_.read(record_ + zip::SIG_LEN, zip::CENTRAL_LEN - zip::SIG_LEN);
    if (in_.ok()) in_.pass(zip::central_tail(record_));
    if (!in_.ok()) return refuse();
    if (directory_pos_ < 0) directory_pos_ = record_pos;
    ++directory_entries_;
    for (int field : {zip::CEN_CSIZE, zip::CEN_USIZE, zip::CEN_LOCAL_OFFSET})
      if (zip::get32(record_ + field) == zip::ZIP64_MARK_32) directory_zip64_ = true;
    return true;
  }

  // The end record: found, unless it is cut short.
  void end_record(long record_pos) {
    result_.end_record_pos = static_cast<int32_t>(record_pos);
    result_.walked_cd_pos = static_cast<int32_t>(directory_pos_ < 0 ? record_pos : directory_pos_);
    result_.walked_entries = directory_entries_;
    result_.walked_zip64_mark = directory_zip64_;
    for (int i = 0; i < zip::SIG_LEN; ++i) result_.end_record[i] = record_[i];
    // An end record cut off by the end of the file holds no usable
    // offsets: it is refused rather than passed on.
    if (!in_.read(result_.end_record + zip::SIG_LEN, zip::END_LEN - zip::SIG_LEN).ok()) {
      refuse();
      return;
    }
    long base = offset_base(stream_, result_.zip_start, result_.end_record_pos, result_.end_record);
    result_.offset_base = int32_t(base > 0 ? base : 0);
    // Where the comment starts, which a reader of it takes as cut short.
    if (!in_.seek(long(result_.end_record_pos) + zip::END_LEN).ok()) {
      result_.status = LocateStatus::cut_short;
      return;
    }
    result_.status = LocateStatus::found;
  }

  dos::Stream *stream_;
  RecordReader in_;
  LocateResult &result_;
  std::vector<WalkedHeader> *headers_;
  unsigned char record_[zip::CENTRAL_LEN] = {};
  std::vector<CentralSizes> table_;
  bool have_table_ = false;
  long cd_pos_ = 0;
  long directory_pos_ = -1;  // first central header since the last local one
  uint32_t directory_entries_ = 0;
  bool directory_zip64_ = false;  // a header of that directory carries a ZIP64 mark
};

// A large archive not in the system's cache: the places of the local
// headers that the central directory names, asked of the system at once,
// so that the walk, which finds each header from the one before, does not
// wait for the disk at every member. Only a hint: the walk decides.
void hint_local_headers(dos::Stream *stream, long zip_start) {
  constexpr long HEADER_BYTES = 1024;   // a header with its name, as a rule
  std::vector<CentralSizes> table;
  long cd_pos = 0;
  if (!dos::cold_file(stream) || !read_central_table(stream, zip_start, table, cd_pos)) return;
  std::vector<std::pair<long, long>> ranges;
  ranges.reserve(table.size());
  for (const CentralSizes &c : table)
    if (c.local_pos >= zip_start && c.local_pos < cd_pos) ranges.push_back({c.local_pos, HEADER_BYTES});
  dos::advise_reads(stream, ranges);
}

}  // namespace

LocateResult locate_zip(dos::Stream *stream, std::vector<WalkedHeader> *headers) {
  LocateResult result;
  const long start = first_local_header(stream);
  if (start < 0) return result;  // no_local_header
  result.zip_start = static_cast<int32_t>(start);
  hint_local_headers(stream, start);
  RecordWalk(stream, result, headers).run();
  return result;
}

bool LocateResult::end_record_describes_directory() const {
  const uint32_t entries = walked_entries & 0xFFFF;
  return cd_position() == walked_cd_pos &&
         zip::get32(end_record + zip::END_CD_SIZE) == uint32_t(end_record_pos - walked_cd_pos) &&
         zip::get16(end_record + zip::END_ENTRIES_HERE) == entries &&
         zip::get16(end_record + zip::END_ENTRIES_TOTAL) == entries;
}

bool read_member_record(dos::Stream *stream, const unsigned char *cen, int32_t offset_base,
                        MemberRecord &out, const std::vector<WalkedHeader> *headers) {
  const uint32_t csize = zip::get32(cen + zip::CEN_CSIZE);
  const uint32_t usize = zip::get32(cen + zip::CEN_USIZE);
  const int64_t pos = int64_t(zip::get32(cen + zip::CEN_LOCAL_OFFSET)) + offset_base;
  if (pos < 0 || pos > INT32_MAX) return false;
  out.local_pos = int32_t(pos);
  unsigned char *loc = out.local;
  const WalkedHeader *walked = nullptr;
  if (headers) {
    auto it = std::lower_bound(headers->begin(), headers->end(), pos,
                               [](const WalkedHeader &h, int64_t at) { return h.pos < at; });
    if (it != headers->end() && it->pos == pos) walked = &*it;
  }
  if (walked) {
    std::copy(walked->local, walked->local + zip::LOCAL_LEN, loc);
  } else if (dos::fseek(stream, long(pos), SEEK_SET) != 0 ||
             dos::fread(loc, 1, zip::LOCAL_LEN, stream) != size_t(zip::LOCAL_LEN)) {
    return false;
  }
  if (!zip::has_kind(loc, zip::KIND_LOCAL)) return false;
  const bool central_bit = zip::get16(cen + zip::CEN_FLAGS) & zip::FLAG_DATA_DESCRIPTOR;
  const bool local_bit = zip::get16(loc + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR;
  const uint32_t local_csize = zip::get32(loc + zip::LOC_CSIZE);
  const int64_t head = zip::LOCAL_LEN + int64_t(zip::local_tail(loc));
  out.data_size = csize;
  out.descriptor = 0;
  if (!central_bit && !local_bit) {
    if (local_csize != csize) return false;
  } else {
    if (central_bit != local_bit || csize == zip::ZIP64_MARK_32 || usize == zip::ZIP64_MARK_32 ||
        (local_csize != 0 && local_csize != csize))
      return false;
    out.descriptor = descriptor_at(stream, long(pos + head + csize), zip::get32(cen + zip::CEN_CRC),
                                   csize, usize);
    if (out.descriptor == 0) return false;
  }
  out.length = head + csize + out.descriptor;
  return true;
}
