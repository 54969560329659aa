// The salvage walk over a damaged ZIP: the members found by the central
// directory or by their local records, as far as the source reads.
#include "joiner/salvage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Byte access to a source that fails in places: blocks read whole where
// they can be, unit by unit where they cannot, so that a byte that cannot
// be read costs only its unit. A few blocks are kept.
class ByteWindow {
 public:
  explicit ByteWindow(SalvageSource &src) : src_(src), size_(src.size()) {}

  int64_t size() const { return size_; }
  // The byte at `pos`, or -1 when it cannot be read or lies past the end.
  int at(int64_t pos) {
    if (pos < 0 || pos >= size_) return -1;
    const Block &b = block(pos / BLOCK);
    const int64_t off = pos % BLOCK;
    return b.good[size_t(off / SALVAGE_UNIT)] ? b.bytes[size_t(off)] : -1;
  }
  // `n` bytes at `pos` (a place of the window's own while it reads no
  // other block), or nullptr when any of them cannot be read or they do not
  // lie in one block.
  const unsigned char *span(int64_t pos, size_t n) {
    if (pos < 0 || n > size_t(BLOCK) || pos + int64_t(n) > size_) return nullptr;
    const int64_t off = pos % BLOCK;
    if (off + int64_t(n) > BLOCK) return nullptr;
    const Block &b = block(pos / BLOCK);
    for (int64_t u = off / SALVAGE_UNIT; u * SALVAGE_UNIT < off + int64_t(n); ++u)
      if (!b.good[size_t(u)]) return nullptr;
    return b.bytes.data() + off;
  }
  // `n` bytes at `pos`; false when any of them cannot be read.
  bool get(int64_t pos, unsigned char *out, size_t n) {
    while (n > 0) {
      if (pos < 0) return false;
      const size_t part = std::min<size_t>(n, size_t(BLOCK - pos % BLOCK));
      const unsigned char *p = span(pos, part);
      if (!p) return false;
      std::memcpy(out, p, part);
      out += part;
      pos += int64_t(part);
      n -= part;
    }
    return true;
  }

 private:
  static constexpr int64_t BLOCK = 64 * 1024;
  static constexpr size_t KEPT = 4;
  struct Block {
    int64_t index = -1;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> good;   // per unit
    unsigned long used = 0;
  };

  const Block &block(int64_t index) {
    if (last_ && last_->index == index) return *last_;
    Block *victim = &blocks_[0];
    for (Block &b : blocks_) {
      if (b.index == index) {
        b.used = ++clock_;
        return *(last_ = &b);
      }
      if (b.used < victim->used) victim = &b;
    }
    Block &b = *victim;
    last_ = &b;
    b.index = index;
    b.used = ++clock_;
    const int64_t start = index * BLOCK, n = std::min(BLOCK, size_ - start);
    b.bytes.assign(size_t(BLOCK), 0);
    b.good.assign(size_t(BLOCK / SALVAGE_UNIT), 0);
    if (src_.read(start, b.bytes.data(), size_t(n))) {
      std::fill(b.good.begin(), b.good.end(), 1);
      return b;
    }
    for (int64_t u = 0; u * SALVAGE_UNIT < n; ++u) {
      const int64_t at = u * SALVAGE_UNIT, len = std::min(SALVAGE_UNIT, n - at);
      b.good[size_t(u)] = src_.read(start + at, b.bytes.data() + at, size_t(len));
    }
    return b;
  }

  SalvageSource &src_;
  int64_t size_;
  Block blocks_[KEPT];
  Block *last_ = nullptr;
  unsigned long clock_ = 0;
};

// A central entry the walk read.
struct Entry {
  int64_t pos = 0;     // of its record (in the source, or before it)
  int where = -1;      // as SalvageFrame::locate says
  std::vector<unsigned char> bytes;   // 46 bytes and the tail
  zip::Zip64Values values;
  std::string name;
  const unsigned char *header() const { return bytes.data(); }
};

bool signature_at(ByteWindow &w, int64_t pos, unsigned char kind, bool whole = true) {
  unsigned char sig[zip::SIG_LEN];
  if (!w.get(pos, sig, zip::SIG_LEN)) return false;
  return whole ? zip::has_signature(sig, kind) : zip::has_kind(sig, kind);
}

// The central directory from `frame`, entry by entry; an entry that cannot
// be read is passed over to the next one that can. True when it read whole.
bool read_directory(ByteWindow &w, const SalvageFrame &frame, std::vector<Entry> &out) {
  if (frame.directory_from < 0 || frame.directory_to < frame.directory_from) return false;
  bool whole = true;
  int64_t pos = frame.directory_from;
  const int64_t end = frame.directory_to;
  while (pos < end) {
    // Zero bytes that a segment end leaves in front of an entry.
    if (w.at(pos) == 0) {
      ++pos;
      continue;
    }
    unsigned char h[zip::CENTRAL_LEN];
    bool ok = pos + zip::CENTRAL_LEN <= end && w.get(pos, h, zip::CENTRAL_LEN) &&
              zip::has_signature(h, zip::KIND_CENTRAL);
    const int64_t length = ok ? zip::CENTRAL_LEN + int64_t(zip::central_tail(h)) : 0;
    Entry e;
    if (ok && pos + length <= end) {
      e.bytes.resize(size_t(length));
      ok = w.get(pos, e.bytes.data(), size_t(length));
    } else {
      ok = false;
    }
    if (!ok) {
      // The next entry that reads.
      whole = false;
      do ++pos;
      while (pos < end && !signature_at(w, pos, zip::KIND_CENTRAL));
      continue;
    }
    const unsigned char *c = e.bytes.data();
    const size_t name_len = zip::get16(c + zip::CEN_NAME_LEN), extra_len = zip::get16(c + zip::CEN_EXTRA_LEN);
    e.name.assign(reinterpret_cast<const char *>(c + zip::CENTRAL_LEN), name_len);
    e.values = zip::central_values(c, c + zip::CENTRAL_LEN + name_len, extra_len);
    pos += length;
    if (!e.values.complete || !e.values.fit()) {
      whole = false;
      continue;
    }
    int64_t at = int64_t(e.values.offset);
    e.where = frame.locate ? frame.locate(c, e.values, at) : 1;
    e.pos = at;
    if (e.where < 0 || (e.where == 1 && (at < 0 || at >= frame.directory_from))) {
      whole = false;
      continue;
    }
    out.push_back(std::move(e));
  }
  if (frame.total_entries >= 0 && long(out.size()) != frame.total_entries) whole = false;
  return whole;
}

// The descriptor behind data that ends at `data_end`, for a member whose
// CRC-32 and sizes are known; its length, 0 when it is not there.
int descriptor_at(ByteWindow &w, int64_t data_end, uint32_t crc, uint64_t csize, uint64_t usize, bool zip64) {
  unsigned char d[zip::DESCRIPTOR_MAX_LEN];
  if (!w.get(data_end, d, zip::DESCRIPTOR_PROBE)) return 0;
  const int length = zip::descriptor_length(d, crc, zip64);
  if (!w.get(data_end, d, size_t(length)) || !zip::descriptor_matches(d, length, crc, csize, usize)) return 0;
  return length;
}

// A record with bit 3 and no entry: its data runs up to a descriptor that
// holds the size of what lies between (with its signature), or to one
// without a signature behind which the next record's signature stands, and
// whose uncompressed size fits its 32-bit field (the ZIP64 mark is no size
// an entry could carry). The data's size, the descriptor's length and its
// CRC-32 and sizes; false when none is found before `limit`.
bool find_descriptor(ByteWindow &w, int64_t data, int64_t limit, bool zip64, uint32_t &crc, uint32_t &csize,
                     uint32_t &usize, int &length) {
  const int sized = zip64 ? 8 : 4;
  const int signed_len = zip64 ? zip::DESCRIPTOR64_SIGNED_LEN : zip::DESCRIPTOR_SIGNED_LEN;
  const int plain_len = zip64 ? zip::DESCRIPTOR64_LEN : zip::DESCRIPTOR_LEN;
  auto size_at = [&](const unsigned char *p) { return sized == 8 ? zip::get64(p) : zip::get32(p); };
  unsigned char d[zip::DESCRIPTOR_MAX_LEN + zip::SIG_LEN];
  // `n` bytes at `q`, in the window or copied into `d`; nullptr when they
  // cannot all be read or reach past `limit`.
  auto bytes = [&](int64_t q, int n) -> const unsigned char * {
    if (q + n > limit) return nullptr;
    const unsigned char *p = w.span(q, size_t(n));
    return p ? p : w.get(q, d, size_t(n)) ? d : nullptr;
  };
  for (int64_t q = data; q + plain_len <= limit; ++q) {
    const uint64_t distance = uint64_t(q - data);
    if (!zip::fits32(distance)) return false;
    // A descriptor with its signature, or one without and the next
    // record's signature behind it.
    const unsigned char *p = bytes(q, signed_len);
    if (p && zip::get32(p) == zip::DESCRIPTOR_SIGNATURE && size_at(p + 8) == distance &&
        zip::fits32(size_at(p + 8 + sized))) {
      crc = zip::get32(p + 4);
      csize = uint32_t(distance);
      usize = uint32_t(size_at(p + 8 + sized));
      length = signed_len;
      return true;
    }
    p = bytes(q, plain_len + zip::SIG_LEN);
    const unsigned char *next = p ? p + plain_len : nullptr;
    if (p && size_at(p + 4) == distance && zip::fits32(size_at(p + 4 + sized)) && next[0] == zip::SIG_P &&
        next[1] == zip::SIG_K && (next[2] == zip::KIND_LOCAL || next[2] == zip::KIND_CENTRAL)) {
      crc = zip::get32(p);
      csize = uint32_t(distance);
      usize = uint32_t(size_at(p + 4 + sized));
      length = plain_len;
      return true;
    }
  }
  return false;
}

// The record at `pos` as entry `e` describes it, by the rules of the
// joiner's record reading: a local header there, bit 3 in both or neither,
// sizes that agree, the descriptor behind the data. False when it cannot be
// read or is not what the entry says.
bool record_of_entry(ByteWindow &w, const Entry &e, int64_t limit, SalvageMember &m) {
  // The whole signature: a salvaged member may be the first of the joined
  // archive, which readers find by it.
  unsigned char loc[zip::LOCAL_LEN];
  if (!w.get(e.pos, loc, zip::LOCAL_LEN) || !zip::has_signature(loc, zip::KIND_LOCAL)) return false;
  const size_t name_len = zip::get16(loc + zip::LOC_NAME_LEN), extra_len = zip::get16(loc + zip::LOC_EXTRA_LEN);
  std::vector<unsigned char> extra(extra_len);
  if (!w.get(e.pos + zip::LOCAL_LEN + int64_t(name_len), extra.data(), extra_len)) return false;
  const zip::Zip64Values local = zip::local_values(loc, extra.data(), extra_len);
  if (!local.complete) return false;
  const unsigned char *c = e.header();
  const unsigned flags = zip::get16(c + zip::CEN_FLAGS);
  const bool central_bit = flags & zip::FLAG_DATA_DESCRIPTOR;
  const bool local_bit = zip::get16(loc + zip::LOC_FLAGS) & zip::FLAG_DATA_DESCRIPTOR;
  const uint32_t csize = uint32_t(e.values.csize), usize = uint32_t(e.values.usize);
  const uint32_t crc = zip::get32(c + zip::CEN_CRC);
  const int64_t head = zip::LOCAL_LEN + int64_t(name_len + extra_len);
  int descriptor = 0;
  if (!central_bit && !local_bit) {
    if (local.csize != csize) return false;
  } else {
    if (central_bit != local_bit || !zip::descriptor_local_size_agrees(flags, local.csize, csize)) return false;
    descriptor = descriptor_at(w, e.pos + head + csize, crc, csize, usize, local.zip64_block);
    if (descriptor == 0) return false;
  }
  m.local = e.pos;
  m.data = e.pos + head;
  m.length = head + csize + descriptor;
  if (m.local + m.length > limit) return false;
  m.crc = crc;
  m.csize = csize;
  m.usize = usize;
  m.method = zip::get16(c + zip::CEN_METHOD);
  m.flags = flags;
  m.name = e.name;
  m.central = e.bytes;
  m.from_directory = true;
  return true;
}

// The record at `pos` by its local header alone: name, sizes and CRC-32
// from the header (a ZIP64 block where it holds the mark) or, with bit 3,
// from the descriptor behind the data. False when it cannot be read, is no
// local record, or runs past `limit`.
bool record_of_header(ByteWindow &w, int64_t pos, int64_t limit, SalvageMember &m) {
  unsigned char loc[zip::LOCAL_LEN];
  if (!w.get(pos, loc, zip::LOCAL_LEN) || !zip::has_signature(loc, zip::KIND_LOCAL)) return false;
  const size_t name_len = zip::get16(loc + zip::LOC_NAME_LEN), extra_len = zip::get16(loc + zip::LOC_EXTRA_LEN);
  std::vector<unsigned char> tail(name_len + extra_len);
  if (!w.get(pos + zip::LOCAL_LEN, tail.data(), tail.size())) return false;
  const zip::Zip64Values local = zip::local_values(loc, tail.data() + name_len, extra_len);
  if (!local.complete || !local.fit()) return false;
  const unsigned flags = zip::get16(loc + zip::LOC_FLAGS);
  const int64_t head = zip::LOCAL_LEN + int64_t(tail.size()), data = pos + head;
  uint32_t crc = zip::get32(loc + zip::LOC_CRC), csize = uint32_t(local.csize), usize = uint32_t(local.usize);
  int descriptor = 0;
  if (flags & zip::FLAG_DATA_DESCRIPTOR) {
    // A size the local header gives as well must agree, as the joiner's
    // record reader would have it.
    if (!find_descriptor(w, data, limit, local.zip64_block, crc, csize, usize, descriptor) ||
        !zip::descriptor_local_size_agrees(flags, local.csize, csize))
      return false;
  }
  if (data + int64_t(csize) + descriptor > limit) return false;
  m.local = pos;
  m.data = data;
  m.length = head + int64_t(csize) + descriptor;
  m.crc = crc;
  m.csize = csize;
  m.usize = usize;
  m.method = zip::get16(loc + zip::LOC_METHOD);
  m.flags = flags;
  m.name.assign(reinterpret_cast<const char *>(tail.data()), name_len);
  m.central = central_from_local(loc, m.name, crc, csize, usize);
  m.from_directory = false;
  return true;
}

// The first local header signature from `from` on, before `limit`; -1.
int64_t next_local_signature(ByteWindow &w, int64_t from, int64_t limit) {
  for (int64_t p = from; p + zip::LOCAL_LEN <= limit; ++p)
    if (signature_at(w, p, zip::KIND_LOCAL)) return p;
  return -1;
}

// The members by the local records, in file order from the first one; an
// entry that was read (`here`, in file order) gives the place, sizes and
// name of its record, and where a record cannot be read the walk goes on
// at the next record an entry names. Records before `limit`.
void plan_by_local_records(ByteWindow &w, const SalvageFrame &frame, const std::vector<const Entry *> &here,
                           int64_t limit, SalvagePlan &plan) {
  std::map<int64_t, const Entry *> known;
  for (const Entry *e : here) known.emplace(e->pos, e);
  // From the first local record: where the caller says, else the first
  // signature, else the first record an entry names.
  int64_t pos = frame.members_from >= 0 ? frame.members_from : next_local_signature(w, 0, limit);
  if (!known.empty() && (pos < 0 || known.begin()->first < pos)) pos = known.begin()->first;
  bool stopped_short = false;   // the walk ended where it could not go on
  std::vector<bool> taken(here.size(), false);
  std::map<int64_t, size_t> index;
  for (size_t i = 0; i < here.size(); ++i) index.emplace(here[i]->pos, i);
  while (pos >= 0 && pos < limit) {
    SalvageMember m;
    auto it = known.find(pos);
    bool got;
    if (it != known.end()) {
      got = record_of_entry(w, *it->second, limit, m);
      taken[index[pos]] = true;
      if (!got) plan.lost.push_back(it->second->name);
    } else {
      got = record_of_header(w, pos, limit, m);
      // What follows the members is no loss.
      if (!got && (signature_at(w, pos, zip::KIND_CENTRAL, false) || signature_at(w, pos, zip::KIND_END, false) ||
                   signature_at(w, pos, zip::KIND_ZIP64, false)))
        break;
      if (!got) stopped_short = true;
    }
    if (got) {
      pos = m.local + m.length;
      plan.members.push_back(std::move(m));
      continue;
    }
    // On at the next record an entry names.
    auto next = known.upper_bound(pos);
    if (next == known.end()) break;
    pos = next->first;
    stopped_short = false;
  }
  for (size_t i = 0; i < here.size(); ++i)
    if (!taken[i]) plan.lost.push_back(here[i]->name);
  // Members the end record counts that neither an entry read nor a record
  // gave; without an end record, one at least where the walk could not go
  // on.
  const long found = long(plan.members.size() + plan.lost.size() + plan.earlier.size());
  if (frame.total_entries > found)
    plan.lost_unnamed = frame.total_entries - found;
  else if (frame.total_entries < 0 && stopped_short)
    plan.lost_unnamed = 1;
}

}  // namespace

std::vector<unsigned char> central_from_local(const unsigned char *loc, const std::string &name, uint32_t crc,
                                              uint32_t csize, uint32_t usize) {
  std::vector<unsigned char> c(zip::CENTRAL_LEN + name.size(), 0);
  unsigned char *h = c.data();
  zip::put_signature(h, zip::KIND_CENTRAL);
  // Made by the version the member needs, on the FAT file system.
  zip::put16(h + zip::CEN_MADE_BY, zip::get16(loc + zip::LOC_VERSION) & 0xFF);
  zip::put16(h + zip::CEN_VERSION, zip::get16(loc + zip::LOC_VERSION));
  zip::put16(h + zip::CEN_FLAGS, zip::get16(loc + zip::LOC_FLAGS));
  zip::put16(h + zip::CEN_METHOD, zip::get16(loc + zip::LOC_METHOD));
  zip::put16(h + zip::CEN_TIME, zip::get16(loc + zip::LOC_TIME));
  zip::put16(h + zip::CEN_DATE, zip::get16(loc + zip::LOC_DATE));
  zip::put32(h + zip::CEN_CRC, crc);
  zip::put32(h + zip::CEN_CSIZE, csize);
  zip::put32(h + zip::CEN_USIZE, usize);
  zip::put16(h + zip::CEN_NAME_LEN, uint32_t(name.size()));
  constexpr uint32_t ATTR_DIRECTORY = 0x10;
  if (!name.empty() && name.back() == '/') zip::put32(h + zip::CEN_EXT_ATTR, ATTR_DIRECTORY);
  std::memcpy(h + zip::CENTRAL_LEN, name.data(), name.size());
  return c;
}

SalvagePlan plan_salvage(SalvageSource &src, const SalvageFrame &frame) {
  ByteWindow w(src);
  SalvagePlan plan;
  std::vector<Entry> entries;
  const bool whole = read_directory(w, frame, entries);
  const int64_t limit = frame.directory_from >= 0 ? frame.directory_from : w.size();
  // The entries whose records lie in the source, in the order they lie.
  std::vector<const Entry *> here;
  for (const Entry &e : entries) {
    if (e.where == 0) {
      plan.earlier.push_back({e.pos, e.bytes, e.name});
    } else {
      here.push_back(&e);
    }
  }
  std::stable_sort(here.begin(), here.end(), [](const Entry *a, const Entry *b) { return a->pos < b->pos; });
  plan.by_directory = whole;

  auto overlaps_last = [&](int64_t pos) {
    return !plan.members.empty() && pos < plan.members.back().local + plan.members.back().length;
  };
  if (whole) {
    // Each member by its entry.
    for (const Entry *e : here) {
      SalvageMember m;
      if (overlaps_last(e->pos) || !record_of_entry(w, *e, limit, m)) {
        plan.lost.push_back(e->name);
        continue;
      }
      plan.members.push_back(std::move(m));
    }
    return plan;
  }

  plan_by_local_records(w, frame, here, limit, plan);
  return plan;
}

PieceEnd find_piece_end(SalvageSource &src) {
  ByteWindow w(src);
  PieceEnd end;
  const int64_t size = w.size();
  for (int64_t p = size - zip::END_LEN; p >= 0 && p >= size - zip::END_LEN - int64_t(zip::MAX_U16); --p) {
    unsigned char e[zip::END_LEN];
    if (w.at(p) != zip::SIG_P || !w.get(p, e, zip::END_LEN) || !zip::has_signature(e, zip::KIND_END)) continue;
    if (p + zip::END_LEN + zip::end_tail(e) != size) continue;
    end.found = true;
    end.end_pos = p;
    std::memcpy(end.end_record, e, zip::END_LEN);
    break;
  }
  if (!end.found) return end;
  unsigned char *e = end.end_record;
  end.comment.resize(size_t(zip::end_tail(e)));
  if (!w.get(end.end_pos + zip::END_LEN, end.comment.data(), end.comment.size())) end.comment.clear();
  int64_t directory_to = end.end_pos;
  const bool marked = zip::get16(e + zip::END_ENTRIES_TOTAL) == zip::ZIP64_MARK_16 ||
                      zip::get16(e + zip::END_ENTRIES_HERE) == zip::ZIP64_MARK_16 ||
                      zip::get32(e + zip::END_CD_SIZE) == zip::ZIP64_MARK_32 ||
                      zip::get32(e + zip::END_CD_OFFSET) == zip::ZIP64_MARK_32;
  // A ZIP64 end record in front, found by its locator.
  unsigned char locator[zip::ZIP64_LOCATOR_LEN];
  if (end.end_pos >= zip::ZIP64_LOCATOR_LEN &&
      w.get(end.end_pos - zip::ZIP64_LOCATOR_LEN, locator, zip::ZIP64_LOCATOR_LEN) &&
      std::memcmp(locator, zip::SIG_ZIP64_LOCATOR, zip::SIG_LEN) == 0) {
    const uint64_t at = zip::get64(locator + zip::Z64L_END_OFFSET);
    unsigned char z64[zip::ZIP64_END_LEN];
    if (at < uint64_t(end.end_pos) && w.get(int64_t(at), z64, zip::ZIP64_END_LEN) &&
        std::memcmp(z64, zip::SIG_ZIP64_END, zip::SIG_LEN) == 0) {
      if (!zip::resolve_end_record(e, z64)) return end;
      directory_to = int64_t(at);
    } else if (marked) {
      return end;
    }
  } else if (marked) {
    return end;
  }
  const int64_t cd_size = zip::get32(e + zip::END_CD_SIZE), cd_offset = zip::get32(e + zip::END_CD_OFFSET);
  const int64_t from = directory_to - cd_size;
  if (from < 0 || from < cd_offset) return end;
  end.directory_from = from;
  end.directory_to = directory_to;
  end.offset_base = from - cd_offset;
  return end;
}

SalvageFrame piece_frame(const PieceEnd &end) {
  SalvageFrame f;
  if (!end.found || end.directory_from < 0) return f;
  f.directory_from = end.directory_from;
  f.directory_to = end.directory_to;
  f.total_entries = zip::get16(end.end_record + zip::END_ENTRIES_TOTAL);
  const int64_t base = end.offset_base;
  f.locate = [base](const unsigned char *, const zip::Zip64Values &v, int64_t &pos) {
    pos = int64_t(v.offset) + base;
    return 1;
  };
  return f;
}

}  // namespace joiner

// ---------------------------------------------------------------- pieces

namespace joiner {

namespace {

// What became of one member.
enum class Fate { taken, unreadable, damaged, write_failed, fatal };

// The member's data fed to the check, from `bytes` read at `at` (`n` of
// them): the part of them that is its data.
void digest_part(ArchiveState &arc, Digest &d, const SalvageMember &m, int64_t at, const unsigned char *bytes,
                 size_t n) {
  const int64_t from = std::max(at, m.data), to = std::min(at + int64_t(n), m.data + int64_t(m.csize));
  if (from < to) arc.checker->feed(d, bytes + (from - at), size_t(to - from));
}

// One member read from `src` and, when it reads whole and passes its CRC
// check, written to the work files with its entry. A record larger than the
// checker's block is read twice: once for the check, once to be written.
Fate take_member(RunState &run, ArchiveState &arc, SalvageSource &src, const SalvageMember &m) {
  const bool check = arc.checker != nullptr;
  const bool in_memory = m.length <= CHECK_BLOCK;
  // A record read twice is taken back out, counts and all, when its second
  // read fails.
  WorkMark before;
  if (!in_memory) before = set_mark(arc);
  Digest d;
  if (check) arc.checker->begin(d, m.method, m.flags);
  std::vector<unsigned char> record(size_t(in_memory ? m.length : CHECK_BLOCK));
  bool whole = true;
  for (int64_t at = m.local; whole && at < m.local + m.length; at += CHECK_BLOCK) {
    const size_t n = size_t(std::min<int64_t>(CHECK_BLOCK, m.local + m.length - at));
    whole = src.read(at, record.data() + (in_memory ? at - m.local : 0), n);
    if (whole && check) digest_part(arc, d, m, at, record.data() + (in_memory ? at - m.local : 0), n);
  }
  if (check) arc.checker->end(d);
  if (!whole) return Fate::unreadable;
  if (check && arc.checker->judge(d, m.crc, m.usize, m.name) == Verdict::failed) return Fate::damaged;
  const int64_t placed = arc.members_length;
  if (in_memory) {
    if (dos::fwrite(record.data(), 1, record.size(), arc.members_file) != record.size()) return Fate::write_failed;
  } else {
    for (int64_t at = m.local; at < m.local + m.length; at += CHECK_BLOCK) {
      const size_t n = size_t(std::min<int64_t>(CHECK_BLOCK, m.local + m.length - at));
      if (!src.read(at, record.data(), n)) return roll_back(run, arc, before) == GO_ON ? Fate::unreadable : Fate::fatal;
      if (dos::fwrite(record.data(), 1, n, arc.members_file) != n) return Fate::write_failed;
    }
  }
  arc.members_length = placed + m.length;
  return put_entry(arc, m.central, placed) ? Fate::taken : Fate::write_failed;
}

}  // namespace

HandleSource::HandleSource(const char *name, int64_t base)
    : handle_(dos::open(name, dos::O_READ)), base_(base) {
  if (handle_ >= 0) size_ = dos::lseek(handle_, 0, SEEK_END) - base;
  if (size_ < 0) size_ = 0;
}

HandleSource::~HandleSource() {
  if (handle_ >= 0) dos::close(handle_);
}

bool HandleSource::read(int64_t pos, void *out, size_t n) {
  if (pos < 0 || pos + int64_t(n) > size_) return false;
  const int64_t at = base_ + pos;
  if (dos::lseek(handle_, long(at), SEEK_SET) != long(at)) return false;
  unsigned char *to = static_cast<unsigned char *>(out);
  while (n > 0) {
    const int got = dos::read(handle_, to, unsigned(n));
    if (got <= 0) return false;
    to += got;
    n -= size_t(got);
  }
  return true;
}

bool put_entry(ArchiveState &arc, std::vector<unsigned char> c, int64_t placed) {
  zip::put16(c.data() + zip::CEN_DISK_START, 0);
  zip::put32(c.data() + zip::CEN_LOCAL_OFFSET, uint32_t(placed));
  if (dos::fwrite(c.data(), 1, c.size(), arc.directory_file) != c.size()) return false;
  // A member that goes first in the output is put there when it is assembled.
  const size_t name_len = zip::get16(c.data() + zip::CEN_NAME_LEN);
  if (may_be_front(name_len))
    note_front_entry(arc, std::string(reinterpret_cast<const char *>(c.data()) + zip::CENTRAL_LEN, name_len), placed,
                     arc.directory_length, int64_t(c.size()));
  arc.directory_length += int64_t(c.size());
  arc.entry_count += 1;
  return true;
}

Transfer take_planned(RunState &run, ArchiveState &arc, SalvageSource &src, const SalvagePlan &plan,
                      SalvageReport &report) {
  for (const SalvageMember &m : plan.members) {
    switch (take_member(run, arc, src, m)) {
      case Fate::taken:
      case Fate::damaged:   // named by the check
        break;
      case Fate::unreadable:
        report.lost.push_back(m.name);
        break;
      case Fate::write_failed:
        return TRANSFER_WRITE_FAILED;
      case Fate::fatal:
        return TRANSFER_FATAL;
    }
  }
  return TRANSFER_DONE;
}

Transfer salvage_from(RunState &run, ArchiveState &arc, SalvageSource &src, const char *name,
                      SalvageReport &report) {
  // A chopped file's first segment is no piece to take member by member.
  unsigned char first[zip::SIG_LEN];
  if (src.read(0, first, zip::SIG_LEN) && std::memcmp(first, zip::SPAN_MARKER, zip::SPAN_LEN) == 0)
    return TRANSFER_UNREADABLE;
  const PieceEnd end = find_piece_end(src);
  const SalvagePlan plan = plan_salvage(src, piece_frame(end));
  if (!plan.any()) return TRANSFER_UNREADABLE;
  std::printf("Soubor: %s %s..", name, plan.by_directory ? "po clenech" : "po lokalnich zaznamech");
  if (!arc.end_saved) {
    if (end.found) {
      std::memcpy(arc.end_template, end.end_record, zip::END_LEN);
      if (!end.comment.empty()) std::memcpy(arc.end_template + zip::END_LEN, end.comment.data(), end.comment.size());
      zip::put16(arc.end_template + zip::END_COMMENT_LEN, uint32_t(end.comment.size()));
      arc.end_saved = true;
    } else {
      // Until a piece gives one: an end record without a comment.
      std::memset(arc.end_template, 0, zip::END_LEN);
      zip::put_signature(arc.end_template, zip::KIND_END);
    }
  }
  arc.pieces_done += 1;
  report.lost = plan.lost;
  report.lost_unnamed = plan.lost_unnamed;
  const Transfer taken = take_planned(run, arc, src, plan, report);
  if (taken != TRANSFER_DONE) return taken;
  std::printf("+..");
  if (dos::fflush(arc.members_file) != 0 || dos::fflush(arc.directory_file) != 0) return TRANSFER_WRITE_FAILED;
  return TRANSFER_DONE;
}

Transfer salvage_piece(RunState &run, ArchiveState &arc, const char *name, SalvageReport &report) {
  HandleSource src(name);
  if (!src.is_open()) return TRANSFER_UNREADABLE;
  return salvage_from(run, arc, src, name, report);
}

}  // namespace joiner
