// CRC-32 check of member data, with zlib for the CRC and the inflate.
#include "joiner/member_check.h"

#include <zlib.h>

#include <algorithm>

#include "common/zip_records.h"

namespace joiner {

namespace {

// One inflate state for the whole run, reset for every deflated member.
z_stream inflater;
bool inflater_ready = false;
bool inflating = false;
bool inflate_failed = false;
unsigned char inflated[256 * 1024];

}  // namespace

void digest_begin(Digest &d, unsigned method, unsigned flags) {
  d = Digest();
  d.crc = uint32_t(crc32(0L, Z_NULL, 0));
  inflating = false;
  inflate_failed = false;
  if (flags & zip::FLAG_ENCRYPTED) return;
  if (method == zip::METHOD_STORED) {
    d.checkable = true;
  } else if (method == zip::METHOD_DEFLATED) {
    if (!inflater_ready) {
      inflater = z_stream();
      if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return;
      inflater_ready = true;
    } else if (inflateReset(&inflater) != Z_OK) {
      return;
    }
    d.checkable = true;
    d.intact = false;  // until the end of the deflate stream is met
    inflating = true;
  }
}

void digest_data(Digest &d, const unsigned char *data, size_t n) {
  if (!d.checkable) return;
  if (!inflating) {
    d.crc = uint32_t(crc32_z(d.crc, data, n));
    d.size += n;
    return;
  }
  // Bytes after the end of the deflate stream, or after an error, change
  // nothing more.
  if (d.intact || inflate_failed) return;
  inflater.next_in = const_cast<unsigned char *>(data);
  inflater.avail_in = uInt(n);
  for (;;) {
    inflater.next_out = inflated;
    inflater.avail_out = sizeof inflated;
    int status = inflate(&inflater, Z_NO_FLUSH);
    size_t out = sizeof inflated - inflater.avail_out;
    d.crc = uint32_t(crc32_z(d.crc, inflated, out));
    d.size += out;
    if (status == Z_STREAM_END) {
      d.intact = true;
      break;
    }
    if (status != Z_OK) {
      // Z_BUF_ERROR: no progress is possible with what was given.
      if (status != Z_BUF_ERROR) inflate_failed = true;
      break;
    }
    if (inflater.avail_in == 0 && inflater.avail_out != 0) break;
  }
  inflater.next_in = Z_NULL;
  inflater.avail_in = 0;
}

void digest_end(Digest &d) {
  (void)d;
  inflating = false;
}

Verdict judge(CheckTally &tally, const Digest &d, uint32_t crc, uint32_t size,
              const std::string &name) {
  if (!d.checkable || size == zip::ZIP64_MARK_32) {
    count_unchecked(tally);
    return Verdict::not_checked;
  }
  tally.checked += 1;
  if (d.intact && d.crc == crc && d.size == size) return Verdict::good;
  tally.failed += 1;
  tally.pending.push_back(name);
  return Verdict::failed;
}

void count_unchecked(CheckTally &tally) { tally.not_checked += 1; }

// ---------------------------------------------------------------- area

namespace {

enum Stage { SEEK, HEADER, SKIP, DATA, DONE };

// Closes the member now being checked, with the verdict of its digest.
void finish_entry(AreaCheck &a, CheckTally &tally) {
  const AreaCheck::Entry &e = a.entries[a.next];
  digest_end(a.digest);
  judge(tally, a.digest, e.crc, e.usize, e.name);
  a.next += 1;
  a.stage = SEEK;
}

// An entry whose local record is not where its central header says.
void lost_entry(AreaCheck &a, CheckTally &tally) {
  const AreaCheck::Entry &e = a.entries[a.next];
  Digest none;
  none.checkable = true;
  none.intact = false;
  judge(tally, none, e.crc, e.usize, e.name);
  a.next += 1;
  a.stage = SEEK;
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
  area.stage = SEEK;
}

void area_feed(AreaCheck &a, CheckTally &tally, const unsigned char *data, size_t n) {
  while (n > 0 || a.stage == SEEK) {
    if (a.stage == SEEK) {
      if (a.next >= a.entries.size()) {
        a.stage = DONE;
        break;
      }
      const AreaCheck::Entry &e = a.entries[a.next];
      if (e.local < a.position || e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
        // Inside a member already passed, or beyond what 32 bits tell.
        if (e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
          count_unchecked(tally);
          a.next += 1;
        } else {
          lost_entry(a, tally);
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
        a.stage = HEADER;
        a.gathered = 0;
      }
      continue;
    }
    if (a.stage == DONE) break;
    if (a.stage == HEADER) {
      size_t take = std::min(n, size_t(zip::LOCAL_LEN - a.gathered));
      std::copy(data, data + take, a.header + a.gathered);
      a.gathered += int(take);
      data += take;
      n -= take;
      a.position += int64_t(take);
      if (a.gathered < zip::LOCAL_LEN) continue;
      const unsigned char *h = a.header;
      if (!zip::has_signature(h, zip::KIND_LOCAL)) {
        lost_entry(a, tally);
        continue;
      }
      const AreaCheck::Entry &e = a.entries[a.next];
      a.data_start = a.position + zip::local_tail(h);
      a.data_end = a.data_start + e.csize;
      digest_begin(a.digest, e.method, e.flags);
      a.stage = SKIP;
    }
    if (a.stage == SKIP) {
      int64_t gap = a.data_start - a.position;
      size_t skip = gap < int64_t(n) ? size_t(gap) : n;
      data += skip;
      n -= skip;
      a.position += int64_t(skip);
      if (a.position < a.data_start) continue;
      a.stage = DATA;
    }
    if (a.stage == DATA) {
      int64_t due = a.data_end - a.position;
      size_t take = due < int64_t(n) ? size_t(due) : n;
      digest_data(a.digest, data, take);
      data += take;
      n -= take;
      a.position += int64_t(take);
      if (a.position == a.data_end) finish_entry(a, tally);
    }
  }
}

void area_end(AreaCheck &a, CheckTally &tally) {
  if (a.stage == HEADER || a.stage == SKIP || a.stage == DATA) {
    digest_end(a.digest);
    lost_entry(a, tally);
  }
  while (a.next < a.entries.size()) {
    const AreaCheck::Entry &e = a.entries[a.next];
    if (e.csize == zip::ZIP64_MARK_32 || e.local == zip::ZIP64_MARK_32) {
      count_unchecked(tally);
      a.next += 1;
    } else {
      lost_entry(a, tally);
    }
  }
  a.entries.clear();
  a.stage = DONE;
}

}  // namespace joiner
