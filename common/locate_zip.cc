// locate_zip: the first local header and the end record of a ZIP file.
#include "common/locate_zip.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/record_reader.h"

namespace {

// What a local header with its name takes, as a rule, and the data after
// which the walk reads the next header alone rather than a whole buffer.
constexpr long HEADER_BYTES = 1024;
constexpr long FAR_DATA = 8 * 1024;

// Reads an extra field of `n` bytes into `out`.
RecordReader &read_extra(RecordReader &in, long n, std::vector<unsigned char> &out) {
  out.resize(size_t(n) + 1);  // never empty, so that data() is a buffer
  return in.read(out.data(), size_t(n));
}

bool names_central_header(dos::Stream *stream, long pos) {
  RecordReader in(stream);
  unsigned char sig[zip::SIG_LEN];
  return in.seek(pos).read(sig, zip::SIG_LEN).ok() && zip::has_signature(sig, zip::KIND_CENTRAL);
}

// The offset base of an archive whose central directory ends at `cd_end`
// (described by its end record `end`): 0 when the directory offset it gives
// is where a central header (or, with no entries, the directory's end)
// stands; else the distance from that offset to where the directory really
// lies, its end less its size, when a central header stands there and that
// distance is no more than the stub in front of the first local header at
// `zip_start`; -1 when neither.
long offset_base(dos::Stream *stream, long zip_start, long cd_end, const unsigned char *end) {
  long cd_offset = long(zip::get32(end + zip::END_CD_OFFSET));
  long cd_size = long(zip::get32(end + zip::END_CD_SIZE));
  if (cd_offset == cd_end || names_central_header(stream, cd_offset)) return 0;
  long real = cd_end - cd_size;
  if (real > cd_offset && real - cd_offset <= zip_start && real < cd_end &&
      names_central_header(stream, real))
    return real - cd_offset;
  return -1;
}

// The ZIP64 end record in front of the end record at `end_pos`, into `z64`:
// found through the locator right in front of the end record, at the place
// the locator names or, when a stub its offsets do not count moved it, right
// in front of the locator. Its position, or -1 when there is none.
long zip64_end_record(dos::Stream *stream, long end_pos, unsigned char *z64) {
  const long locator = end_pos - zip::ZIP64_LOCATOR_LEN;
  if (locator < zip::ZIP64_END_LEN) return -1;
  unsigned char loc[zip::ZIP64_LOCATOR_LEN];
  RecordReader in(stream);
  if (!in.seek(locator).read(loc, sizeof loc).ok() ||
      std::memcmp(loc, zip::SIG_ZIP64_LOCATOR, zip::SIG_LEN) != 0)
    return -1;
  const uint64_t latest = uint64_t(locator - zip::ZIP64_END_LEN);
  for (uint64_t at : {zip::get64(loc + zip::Z64L_END_OFFSET), latest}) {
    if (at > latest) continue;
    RecordReader r(stream);
    if (r.seek(long(at)).read(z64, zip::ZIP64_END_LEN).ok() &&
        std::memcmp(z64, zip::SIG_ZIP64_END, zip::SIG_LEN) == 0 &&
        zip::get64(z64 + zip::Z64_RECORD_SIZE) + zip::ZIP64_END_HEAD == uint64_t(locator) - at)
      return long(at);
  }
  return -1;
}

// The end record `end` found at `end_pos`, with the values of a ZIP64 end
// record in front of it put into its marked fields; `cd_end` is where the
// central directory ends. False when the archive needs ZIP64.
bool settle_end_record(dos::Stream *stream, long end_pos, unsigned char *end, long &cd_end) {
  unsigned char z64[zip::ZIP64_END_LEN];
  const long z64_pos = zip64_end_record(stream, end_pos, z64);
  cd_end = z64_pos < 0 ? end_pos : z64_pos;
  return z64_pos < 0 || zip::resolve_end_record(end, z64);
}

// Compressed size, CRC-32 and flags of the member whose local header
// stands at `local_pos`, from its central header.
struct CentralSizes {
  long local_pos;
  uint32_t crc, csize, usize;
  unsigned flags;
  bool descriptor() const { return flags & zip::FLAG_DATA_DESCRIPTOR; }
  bool operator<(const CentralSizes &o) const { return local_pos < o.local_pos; }
};

// The central directory found without the walk: the end record searched for
// from the end of the file (the last one whose comment reaches the end of
// the file, else the last one whose comment fits, else the last one), the
// directory in front of it. `table` is sorted by local-header position; `cd_pos` is the
// directory's position. bad_record when there is none to be trusted,
// needs_zip64 when a value does not fit its field.
LocateStatus read_central_table(dos::Stream *stream, long zip_start,
                                std::vector<CentralSizes> &table, long &cd_pos) {
  if (dos::fseek(stream, 0, SEEK_END) != 0) return LocateStatus::bad_record;
  long length = dos::ftell(stream);
  long tail = std::min(length, long(zip::END_LEN + zip::MAX_U16));
  if (tail < zip::END_LEN || dos::fseek(stream, length - tail, SEEK_SET) != 0)
    return LocateStatus::bad_record;
  std::vector<unsigned char> buf(size_t(tail), 0);
  if (dos::fread(buf.data(), 1, buf.size(), stream) != buf.size()) return LocateStatus::bad_record;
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
  if (found < 0) return LocateStatus::bad_record;
  const long end_pos = length - tail + found;
  unsigned char end[zip::END_LEN];
  std::copy(buf.data() + found, buf.data() + found + zip::END_LEN, end);
  long cd_end = end_pos;
  if (!settle_end_record(stream, end_pos, end, cd_end)) return LocateStatus::needs_zip64;
  // A mark left: the real values are in records that are not there.
  if (zip::get16(end + zip::END_ENTRIES_TOTAL) == zip::ZIP64_MARK_16 ||
      zip::get32(end + zip::END_CD_SIZE) == zip::ZIP64_MARK_32 ||
      zip::get32(end + zip::END_CD_OFFSET) == zip::ZIP64_MARK_32)
    return LocateStatus::bad_record;
  long base = offset_base(stream, zip_start, cd_end, end);
  if (base < 0) return LocateStatus::bad_record;
  cd_pos = long(zip::get32(end + zip::END_CD_OFFSET)) + base;
  if (dos::fseek(stream, cd_pos, SEEK_SET) != 0) return LocateStatus::bad_record;
  table.clear();
  unsigned char cen[zip::CENTRAL_LEN];
  std::vector<unsigned char> extra;
  RecordReader in(stream);
  bool too_large = false;
  for (long pos = cd_pos; pos < cd_end;) {
    if (!in.read(cen, zip::CENTRAL_LEN).ok() || !zip::has_signature(cen, zip::KIND_CENTRAL))
      return LocateStatus::bad_record;
    const long name = zip::get16(cen + zip::CEN_NAME_LEN), n = zip::get16(cen + zip::CEN_EXTRA_LEN);
    if (!read_extra(in.pass(name), n, extra).pass(zip::get16(cen + zip::CEN_COMMENT_LEN)).ok())
      return LocateStatus::bad_record;
    const zip::Zip64Values v = zip::central_values(cen, extra.data(), size_t(n));
    if (!v.complete) return LocateStatus::bad_record;
    if (!v.fit()) too_large = true;
    table.push_back({long(v.offset) + base, zip::get32(cen + zip::CEN_CRC), uint32_t(v.csize),
                     uint32_t(v.usize), zip::get16(cen + zip::CEN_FLAGS)});
    pos += zip::CENTRAL_LEN + zip::central_tail(cen);
  }
  if (too_large) return LocateStatus::needs_zip64;
  std::sort(table.begin(), table.end());
  return LocateStatus::found;
}

// The first local header that the central directory names, found from the
// end of the file; -1 when the directory cannot be read or names none.
long first_named_local_header(dos::Stream *stream) {
  std::vector<CentralSizes> table;
  long cd_pos = 0;
  if (dos::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long length = dos::ftell(stream);
  if (read_central_table(stream, length, table, cd_pos) != LocateStatus::found || table.empty())
    return -1;
  const long first = table.front().local_pos;
  unsigned char sig[zip::SIG_LEN];
  RecordReader in(stream);
  if (first < 0 || !in.seek(first).read(sig, zip::SIG_LEN).ok() || !zip::has_signature(sig, zip::KIND_LOCAL))
    return -1;
  return first;
}

// Length of the descriptor at `pos` of a member with these central values
// (`zip64`: its local header holds a ZIP64 block): 12 or 16 (20 or 24), or 0
// when the bytes there are no such descriptor.
int descriptor_at(dos::Stream *stream, long pos, uint32_t crc, uint32_t csize, uint32_t usize,
                  bool zip64) {
  unsigned char d[zip::DESCRIPTOR_MAX_LEN];
  if (dos::fseek(stream, pos, SEEK_SET) != 0) return 0;
  size_t got = dos::fread(d, 1, sizeof d, stream);
  if (got < size_t(zip::DESCRIPTOR_PROBE)) return 0;
  int length = zip::descriptor_length(d, crc, zip64);
  if (got < size_t(length) || !zip::descriptor_matches(d, length, crc, csize, usize)) return 0;
  return length;
}

// A member with bit 3 met by the walk: its local header at `pos` (its values
// `local`, the stream behind its name and extra field). Returns the position
// of the record behind it, or -1 when the member is not what its central
// header says or its data would run into the next record or the directory.
long pass_descriptor_member(dos::Stream *stream, const zip::Zip64Values &local, long pos,
                            const std::vector<CentralSizes> &table, long cd_pos) {
  auto it = std::lower_bound(table.begin(), table.end(), CentralSizes{pos, 0, 0, 0, 0});
  if (it == table.end() || it->local_pos != pos || !it->descriptor()) return -1;
  const uint32_t csize = it->csize, usize = it->usize;
  if (!local.complete || !zip::descriptor_local_size_agrees(it->flags, local.csize, csize)) return -1;
  long data_end = dos::ftell(stream);
  if (data_end < 0 || long(csize) > long(INT32_MAX) - data_end) return -1;
  data_end += long(csize);
  int d = descriptor_at(stream, data_end, it->crc, csize, usize, local.zip64_block);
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
// Between the central directory and the end record it passes a ZIP64 end
// record and its locator.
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
      } else if (kind == zip::KIND_ZIP64) {
        if (!zip64_record()) return;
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
    in_.read(record_ + zip::SIG_LEN, zip::LOCAL_LEN - zip::SIG_LEN);
    const long n = in_.ok() ? long(zip::get16(record_ + zip::LOC_EXTRA_LEN)) : 0;
    in_.pass(in_.ok() ? long(zip::get16(record_ + zip::LOC_NAME_LEN)) : 0);
    if (!read_extra(in_, n, extra_).ok()) return refuse();
    const zip::Zip64Values values = zip::local_values(record_, extra_.data(), size_t(n));
    if (headers_) {
      headers_->emplace_back();
      headers_->back().pos = int32_t(record_pos);
      std::copy(record_, record_ + zip::LOCAL_LEN, headers_->back().local);
      headers_->back().values = values;
    }
    if (zip::get16(record_ + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR) {
      // The central directory's sizes, read when the first member with bit
      // 3 is met.
      if (!have_table_) {
        long back = in_.tell();
        const LocateStatus table = read_central_table(stream_, result_.zip_start, table_, cd_pos_);
        if (table == LocateStatus::needs_zip64) return too_large();
        have_table_ = table == LocateStatus::found;
        if (!have_table_) in_.fail();
        if (!in_.seek(back).ok()) return refuse();
      }
      long next = pass_descriptor_member(stream_, values, record_pos, table_, cd_pos_);
      if (next < 0) in_.fail();
      if (!in_.seek(next).ok()) return refuse();
      return true;
    }
    // A size in the ZIP64 block: it must be there, and fit.
    if (!values.complete) in_.fail();
    else if (!zip::fits32(values.csize)) return too_large();
    long size = long(values.csize);
    long here = in_.tell();
    // Positions are signed 32-bit: data reaching past that is no archive.
    if (here < 0 || size > long(INT32_MAX) - here) in_.fail();
    if (!in_.move(size).ok()) return refuse();
    // Past long data the next header is read alone: a whole buffer there
    // would mostly hold the next member's data, which the walk passes too.
    if (size >= FAR_DATA) dos::will_read(stream_, HEADER_BYTES);
    return true;
  }

  // The walk stops: the archive needs ZIP64. False.
  bool too_large() {
    result_.status = LocateStatus::needs_zip64;
    return false;
  }

  // A central header with its name, extra field and comment. False when
  // the walk stops here.
  bool central_header(long record_pos) {
    in_.read(record_ + zip::SIG_LEN, zip::CENTRAL_LEN - zip::SIG_LEN);
    const long n = in_.ok() ? long(zip::get16(record_ + zip::CEN_EXTRA_LEN)) : 0;
    in_.pass(in_.ok() ? long(zip::get16(record_ + zip::CEN_NAME_LEN)) : 0);
    read_extra(in_, n, extra_).pass(in_.ok() ? long(zip::get16(record_ + zip::CEN_COMMENT_LEN)) : 0);
    if (!in_.ok()) return refuse();
    if (directory_pos_ < 0) directory_pos_ = record_pos;
    ++directory_entries_;
    const zip::Zip64Values values = zip::central_values(record_, extra_.data(), size_t(n));
    if (!values.complete) directory_zip64_ = true;
    else if (!values.fit()) directory_too_large_ = true;
    return true;
  }

  // A ZIP64 end record (passed by its own size) or its locator. False when
  // the walk stops here.
  bool zip64_record() {
    if (record_[zip::SIG_LEN - 1] == zip::SIG_ZIP64_LOCATOR[zip::SIG_LEN - 1]) {
      if (!in_.pass(zip::ZIP64_LOCATOR_LEN - zip::SIG_LEN).ok()) return refuse();
      return true;
    }
    if (record_[zip::SIG_LEN - 1] != zip::SIG_ZIP64_END[zip::SIG_LEN - 1]) {
      result_.status = LocateStatus::bad_record;
      return false;
    }
    unsigned char size[zip::ZIP64_END_HEAD - zip::SIG_LEN];
    if (!in_.read(size, sizeof size).ok()) return refuse();
    const uint64_t rest = zip::get64(size);
    const long here = in_.tell();
    if (here < 0 || rest < uint64_t(zip::ZIP64_END_LEN - zip::ZIP64_END_HEAD) ||
        rest > uint64_t(INT32_MAX - here))
      in_.fail();
    if (!in_.pass(long(rest)).ok()) return refuse();
    return true;
  }

  // The end record: found, unless it is cut short or the archive needs
  // ZIP64.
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
    long cd_end = record_pos;
    if (!settle_end_record(stream_, record_pos, result_.end_record, cd_end) || directory_too_large_) {
      too_large();
      return;
    }
    result_.cd_end = static_cast<int32_t>(cd_end);
    if (result_.walked_cd_pos > result_.cd_end) result_.walked_cd_pos = result_.cd_end;
    long base = offset_base(stream_, result_.zip_start, cd_end, result_.end_record);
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
  std::vector<unsigned char> extra_;
  std::vector<CentralSizes> table_;
  bool have_table_ = false;
  long cd_pos_ = 0;
  long directory_pos_ = -1;  // first central header since the last local one
  uint32_t directory_entries_ = 0;
  bool directory_zip64_ = false;  // a header of that directory carries a ZIP64 mark without its value
  bool directory_too_large_ = false;  // a value of a central header does not fit its field
};

// A large archive not in the system's cache: the places of the local
// headers that the central directory names, asked of the system at once,
// so that the walk, which finds each header from the one before, does not
// wait for the disk at every member. Only a hint: the walk decides.
void hint_local_headers(dos::Stream *stream, long zip_start) {
  std::vector<CentralSizes> table;
  long cd_pos = 0;
  if (!dos::cold_file(stream) ||
      read_central_table(stream, zip_start, table, cd_pos) != LocateStatus::found)
    return;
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
  if (result.status == LocateStatus::found) return result;
  // A stub in front of the archive may hold the signature's bytes itself:
  // the archive then starts at the first local header its directory names.
  const long named = first_named_local_header(stream);
  if (named > start) {
    LocateResult again;
    again.zip_start = static_cast<int32_t>(named);
    if (headers) headers->clear();
    RecordWalk(stream, again, headers).run();
    return again;
  }
  return result;
}

bool LocateResult::end_record_describes_directory() const {
  const uint32_t entries = walked_entries & 0xFFFF;
  return cd_position() == walked_cd_pos &&
         zip::get32(end_record + zip::END_CD_SIZE) == uint32_t(cd_end - walked_cd_pos) &&
         zip::get16(end_record + zip::END_ENTRIES_HERE) == entries &&
         zip::get16(end_record + zip::END_ENTRIES_TOTAL) == entries;
}

bool read_member_record(dos::Stream *stream, const unsigned char *cen, const unsigned char *extra,
                        size_t extra_len, int32_t offset_base, MemberRecord &out,
                        const std::vector<WalkedHeader> *headers) {
  const zip::Zip64Values central = zip::central_values(cen, extra, extra_len);
  if (!central.complete || !central.fit()) return false;
  const uint32_t csize = uint32_t(central.csize);
  const uint32_t usize = uint32_t(central.usize);
  const int64_t pos = int64_t(central.offset) + offset_base;
  if (pos < 0 || pos > INT32_MAX) return false;
  out.local_pos = int32_t(pos);
  unsigned char *loc = out.local;
  const WalkedHeader *walked = nullptr;
  if (headers) {
    auto it = std::lower_bound(headers->begin(), headers->end(), pos,
                               [](const WalkedHeader &h, int64_t at) { return h.pos < at; });
    if (it != headers->end() && it->pos == pos) walked = &*it;
  }
  zip::Zip64Values local;
  if (walked) {
    std::copy(walked->local, walked->local + zip::LOCAL_LEN, loc);
    local = walked->values;
  } else {
    RecordReader in(stream);
    std::vector<unsigned char> local_extra;
    if (!in.seek(long(pos)).read(loc, zip::LOCAL_LEN).ok() || !zip::has_kind(loc, zip::KIND_LOCAL))
      return false;
    const long n = zip::get16(loc + zip::LOC_EXTRA_LEN);
    if (!read_extra(in.move(zip::get16(loc + zip::LOC_NAME_LEN)), n, local_extra).ok()) return false;
    local = zip::local_values(loc, local_extra.data(), size_t(n));
  }
  if (!zip::has_kind(loc, zip::KIND_LOCAL) || !local.complete) return false;
  const unsigned flags = zip::get16(cen + zip::CEN_FLAGS);
  const bool central_bit = flags & zip::FLAG_DATA_DESCRIPTOR;
  const bool local_bit = zip::get16(loc + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR;
  const int64_t head = zip::LOCAL_LEN + int64_t(zip::local_tail(loc));
  out.data_size = csize;
  out.descriptor = 0;
  out.zip64 = local.zip64_block;
  if (!central_bit && !local_bit) {
    if (local.csize != csize) return false;
  } else {
    if (central_bit != local_bit || !zip::descriptor_local_size_agrees(flags, local.csize, csize))
      return false;
    out.descriptor = descriptor_at(stream, long(pos + head + csize), zip::get32(cen + zip::CEN_CRC),
                                   csize, usize, local.zip64_block);
    if (out.descriptor == 0) return false;
  }
  out.length = head + csize + out.descriptor;
  return true;
}
