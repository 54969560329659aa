// CRC-32 check of member data, with zlib for the CRC and the inflate.
#include "joiner/member_check.h"

#include <zlib.h>

#include <algorithm>

#include "common/zip_records.h"

namespace joiner {

namespace {

// Bytes inflated at a time, for the CRC only.
constexpr size_t INFLATED_BLOCK = 256 * 1024;

}  // namespace

// A raw inflate stream; `ready` once inflateInit2 or inflateCopy made it.
struct CheckMark::Inflate {
  z_stream z = z_stream();
  bool ready = false;
  Inflate() = default;
  Inflate(const Inflate &) = delete;
  Inflate &operator=(const Inflate &) = delete;
  ~Inflate() {
    if (ready) inflateEnd(&z);
  }
};

// The checker's inflater: reset for every deflated member, and the buffer
// it inflates into.
struct MemberChecker::Inflater {
  CheckMark::Inflate stream;
  std::unique_ptr<unsigned char[]> out{new unsigned char[INFLATED_BLOCK]};
};

CheckMark::CheckMark() = default;
CheckMark::CheckMark(CheckMark &&) noexcept = default;
CheckMark &CheckMark::operator=(CheckMark &&) noexcept = default;
CheckMark::~CheckMark() = default;

MemberChecker::MemberChecker() = default;
MemberChecker::MemberChecker(MemberChecker &&) noexcept = default;
MemberChecker &MemberChecker::operator=(MemberChecker &&) noexcept = default;
MemberChecker::~MemberChecker() = default;

void MemberChecker::begin(Digest &d, unsigned method, unsigned flags) {
  d = Digest();
  d.crc = uint32_t(crc32(0L, Z_NULL, 0));
  inflating_ = false;
  failed_ = false;
  if (flags & zip::FLAG_ENCRYPTED) return;
  if (method == zip::METHOD_STORED) {
    d.checkable = true;
  } else if (method == zip::METHOD_DEFLATED) {
    if (!inflater_) inflater_.reset(new Inflater);
    CheckMark::Inflate &s = inflater_->stream;
    if (!s.ready) {
      s.z = z_stream();
      if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return;
      s.ready = true;
    } else if (inflateReset(&s.z) != Z_OK) {
      return;
    }
    d.checkable = true;
    d.intact = false;  // until the end of the deflate stream is met
    inflating_ = true;
  }
}

void MemberChecker::feed(Digest &d, const unsigned char *data, size_t n) {
  if (!d.checkable) return;
  if (!inflating_) {
    d.crc = uint32_t(crc32_z(d.crc, data, n));
    d.size += n;
    return;
  }
  // Bytes after the end of the deflate stream, or after an error, change
  // nothing more.
  if (d.intact || failed_) return;
  z_stream &z = inflater_->stream.z;
  unsigned char *out = inflater_->out.get();
  z.next_in = const_cast<unsigned char *>(data);
  z.avail_in = uInt(n);
  for (;;) {
    z.next_out = out;
    z.avail_out = uInt(INFLATED_BLOCK);
    int status = inflate(&z, Z_NO_FLUSH);
    size_t got = INFLATED_BLOCK - z.avail_out;
    d.crc = uint32_t(crc32_z(d.crc, out, got));
    d.size += got;
    if (status == Z_STREAM_END) {
      d.intact = true;
      break;
    }
    if (status != Z_OK) {
      // Z_BUF_ERROR: no progress is possible with what was given.
      if (status != Z_BUF_ERROR) failed_ = true;
      break;
    }
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  z.next_in = Z_NULL;
  z.avail_in = 0;
}

void MemberChecker::end(Digest &d) {
  (void)d;
  inflating_ = false;
}

Verdict MemberChecker::judge(const Digest &d, uint32_t crc, uint32_t size, const std::string &name) {
  if (!d.checkable || size == zip::ZIP64_MARK_32) {
    count_unchecked();
    return Verdict::not_checked;
  }
  tally.checked += 1;
  if (d.intact && d.crc == crc && d.size == size) return Verdict::good;
  tally.failed += 1;
  tally.pending.push_back(name);
  return Verdict::failed;
}

void MemberChecker::count_unchecked() { tally.not_checked += 1; }

unsigned char *MemberChecker::block() {
  if (!block_) block_.reset(new unsigned char[CHECK_BLOCK]);
  return block_.get();
}

CheckMark MemberChecker::mark() const {
  CheckMark m;
  m.tally_ = tally;
  m.inflating_ = inflating_;
  m.failed_ = failed_;
  if (inflating_ && !failed_) {
    m.inflate_.reset(new CheckMark::Inflate);
    if (inflateCopy(&m.inflate_->z, const_cast<z_stream *>(&inflater_->stream.z)) == Z_OK)
      m.inflate_->ready = true;
    else
      m.inflate_.reset();
  }
  return m;
}

void MemberChecker::roll_back(const CheckMark &m) {
  tally = m.tally_;
  inflating_ = m.inflating_;
  failed_ = m.failed_;
  if (!inflating_ || failed_) return;
  CheckMark::Inflate &s = inflater_->stream;
  if (s.ready) inflateEnd(&s.z);
  s.ready = false;
  s.z = z_stream();
  // Without a copy of the state (no memory for it) the member cannot be
  // followed any further: it counts as failed.
  if (m.inflate_ && inflateCopy(&s.z, const_cast<z_stream *>(&m.inflate_->z)) == Z_OK)
    s.ready = true;
  else
    failed_ = true;
}

// ---------------------------------------------------------------- area

namespace {

using Stage = AreaCheck::Stage;

// Closes the member now being checked, with the verdict of its digest.
void finish_entry(AreaCheck &a, MemberChecker &checker) {
  const AreaCheck::Entry &e = a.entries[a.next];
  checker.end(a.digest);
  checker.judge(a.digest, e.crc, e.usize, e.name);
  a.next += 1;
  a.stage = Stage::seek;
}

// An entry whose local record is not where its central header says.
void lost_entry(AreaCheck &a, MemberChecker &checker) {
  const AreaCheck::Entry &e = a.entries[a.next];
  Digest none;
  none.checkable = true;
  none.intact = false;
  checker.judge(none, e.crc, e.usize, e.name);
  a.next += 1;
  a.stage = Stage::seek;
}

}  // namespace

void area_add(AreaCheck &area, const unsigned char *h, uint32_t local, std::string name) {
  AreaCheck::Entry e;
  e.local = local;
  e.crc = zip::get32(h + zip::CEN_CRC);
  e.csize = zip::get32(h + zip::CEN_CSIZE);
  e.usize = zip::get32(h + zip::CEN_USIZE);
  e.method = zip::get16(h + zip::CEN_METHOD);
  e.flags = zip::get16(h + zip::CEN_FLAGS);
  e.name = std::move(name);
  area.entries.push_back(std::move(e));
}

void area_begin(AreaCheck &area, int64_t start) {
  std::stable_sort(area.entries.begin(), area.entries.end(),
                   [](const AreaCheck::Entry &x, const AreaCheck::Entry &y) { return x.local < y.local; });
  area.next = 0;
  area.position = start;
  area.stage = Stage::seek;
}

void area_feed(AreaCheck &a, MemberChecker &checker, const unsigned char *data, size_t n) {
  while (n > 0 || a.stage == Stage::seek) {
    if (a.stage == Stage::seek) {
      if (a.next >= a.entries.size()) {
        a.stage = Stage::done;
        break;
      }
      const AreaCheck::Entry &e = a.entries[a.next];
      if (e.local < a.position || e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
        // Inside a member already passed, or beyond what 32 bits tell.
        if (e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
          checker.count_unchecked();
          a.next += 1;
        } else {
          lost_entry(a, checker);
        }
        continue;
      }
      if (n == 0) break;
      uint64_t gap = e.local - uint64_t(a.position);
      size_t skip = gap < n ? size_t(gap) : n;
      data += skip;
      n -= skip;
      a.position += int64_t(skip);
      if (int64_t(e.local) == a.position) {
        a.stage = Stage::header;
        a.gathered = 0;
      }
      continue;
    }
    if (a.stage == Stage::done) break;
    if (a.stage == Stage::header) {
      size_t take = std::min(n, size_t(zip::LOCAL_LEN - a.gathered));
      std::copy(data, data + take, a.header + a.gathered);
      a.gathered += int(take);
      data += take;
      n -= take;
      a.position += int64_t(take);
      if (a.gathered < zip::LOCAL_LEN) continue;
      const unsigned char *h = a.header;
      if (!zip::has_signature(h, zip::KIND_LOCAL)) {
        lost_entry(a, checker);
        continue;
      }
      const AreaCheck::Entry &e = a.entries[a.next];
      a.data_start = a.position + zip::local_tail(h);
      a.data_end = a.data_start + e.csize;
      checker.begin(a.digest, e.method, e.flags);
      a.stage = Stage::skip;
    }
    if (a.stage == Stage::skip) {
      int64_t gap = a.data_start - a.position;
      size_t skip = gap < int64_t(n) ? size_t(gap) : n;
      data += skip;
      n -= skip;
      a.position += int64_t(skip);
      if (a.position < a.data_start) continue;
      a.stage = Stage::data;
    }
    if (a.stage == Stage::data) {
      int64_t due = a.data_end - a.position;
      size_t take = due < int64_t(n) ? size_t(due) : n;
      checker.feed(a.digest, data, take);
      data += take;
      n -= take;
      a.position += int64_t(take);
      if (a.position == a.data_end) finish_entry(a, checker);
    }
  }
}

void area_end(AreaCheck &a, MemberChecker &checker) {
  if (a.stage == Stage::header || a.stage == Stage::skip || a.stage == Stage::data) {
    checker.end(a.digest);
    lost_entry(a, checker);
  }
  while (a.next < a.entries.size()) {
    const AreaCheck::Entry &e = a.entries[a.next];
    if (e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
      checker.count_unchecked();
      a.next += 1;
    } else {
      lost_entry(a, checker);
    }
  }
  a.entries.clear();
  a.stage = Stage::done;
}

}  // namespace joiner
