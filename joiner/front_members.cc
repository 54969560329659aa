// The members that go first in the joined archive: the look at the pieces
// on the hard disk and the slots kept for what it found, the records of a
// piece written into their slots, and the output put in that order when it
// is assembled.
#include "joiner/front_members.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/locate_zip.h"
#include "joiner/joiner.h"

namespace joiner {

namespace {

constexpr const char *MIMETYPE = "mimetype";
constexpr const char *META_INF = "META-INF/";
constexpr const char *MANIFEST = "META-INF/MANIFEST.MF";

// The largest central directory the look reads; a piece with a larger one
// is left to the assembly.
constexpr long LOOK_LIMIT = 64L << 20;

bool named(const char *name, size_t length, const char *what) {
  return length == std::strlen(what) && std::memcmp(name, what, length) == 0;
}

// The record that the whole central entry `entry` describes, read from
// `stream` (offsets plus `base`).
bool read_record(dos::Stream *stream, const unsigned char *entry, int32_t base, MemberRecord &rec) {
  const unsigned char *extra = entry + zip::CENTRAL_LEN + zip::get16(entry + zip::CEN_NAME_LEN);
  return read_member_record(stream, entry, extra, zip::get16(entry + zip::CEN_EXTRA_LEN), base, rec);
}

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Where the end record at the end of `s` (the look's, not the piece
// reader's search: a piece the look cannot place is left to the assembly)
// puts the central directory: its file position and size, and what its
// offsets leave out.
bool place_directory(dos::Stream *s, long &cd_pos, long &cd_size, long &base) {
  if (dos::fseek(s, 0, SEEK_END) != 0) return false;
  const long length = dos::ftell(s);
  std::vector<unsigned char> buf;
  auto read_tail = [&](long n) {
    buf.resize(size_t(std::max(n, 0L)));
    return n >= zip::END_LEN && dos::fseek(s, length - n, SEEK_SET) == 0 &&
           dos::fread(buf.data(), 1, buf.size(), s) == buf.size();
  };
  // An end record without a comment closes the file; else it lies in the
  // longest tail a comment allows.
  long tail = std::min(length, long(zip::END_LEN));
  if (!read_tail(tail)) return false;
  if (!zip::has_signature(buf.data(), zip::KIND_END) || zip::end_tail(buf.data()) != 0) {
    tail = std::min(length, long(zip::END_LEN + zip::MAX_U16));
    if (!read_tail(tail)) return false;
  }
  for (long i = tail - zip::END_LEN; i >= 0; --i) {
    const unsigned char *e = &buf[size_t(i)];
    if (!zip::has_signature(e, zip::KIND_END) || i + zip::END_LEN + zip::end_tail(e) != tail) continue;
    cd_size = long(zip::get32(e + zip::END_CD_SIZE));
    cd_pos = length - tail + i - cd_size;
    base = cd_pos - long(zip::get32(e + zip::END_CD_OFFSET));
    return cd_pos >= 0 && base >= 0 && cd_size <= LOOK_LIMIT;
  }
  return false;
}

// The look at one piece: its central directory, for the members that go
// first. A slot for each one whose record reads as its entry says, unless
// an earlier piece has one of its name.
void look_at_piece(FrontMembers &front, const char *piece_name) {
  PieceStream in;
  long cd_pos = 0, cd_size = 0, base = 0;
  if (!in.open(piece_name) || !place_directory(in.get(), cd_pos, cd_size, base)) return;
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (dos::fseek(in.get(), cd_pos, SEEK_SET) != 0 || dos::fread(cd.data(), 1, cd.size(), in.get()) != cd.size())
    return;
  for (size_t at = 0; at + zip::CENTRAL_LEN <= cd.size();) {
    const unsigned char *cen = &cd[at];
    const size_t entry = size_t(zip::CENTRAL_LEN + zip::central_tail(cen));
    if (!zip::has_signature(cen, zip::KIND_CENTRAL) || at + entry > cd.size()) return;
    at += entry;
    const size_t name_len = zip::get16(cen + zip::CEN_NAME_LEN);
    const char *name = reinterpret_cast<const char *>(cen + zip::CENTRAL_LEN);
    const int rank = may_be_front(name_len) ? front_rank(name, name_len) : -1;
    if (rank < 0) continue;
    const std::string member(name, name_len);
    MemberRecord rec;
    const bool slotted =
        std::any_of(front.slots.begin(), front.slots.end(), [&](const FrontSlot &f) { return f.name == member; });
    if (slotted || !read_record(in.get(), cen, int32_t(base), rec)) continue;
    FrontSlot slot;
    slot.piece = piece_name;
    slot.name = member;
    slot.central.assign(reinterpret_cast<const char *>(cen), entry);
    slot.local_pos = rec.local_pos;
    slot.length = rec.length;
    slot.rank = rank;
    front.slots.push_back(std::move(slot));
  }
}

}  // namespace

int front_rank(const char *name, size_t length) {
  if (named(name, length, MIMETYPE)) return 0;
  if (named(name, length, META_INF) || named(name, length, MANIFEST)) return 1;
  return -1;
}

bool FrontMembers::met(const std::string &name) const {
  return std::any_of(records.begin(), records.end(), [&](const FrontRecord &r) { return r.name == name; });
}

int64_t FrontPlan::offset(int64_t pos, int64_t plain) {
  int64_t before = 0;
  for (const FrontMove &m : moves_) {
    if (m.pos == pos) {
      front_->slots[m.slot].filled = true;
      return m.offset;
    }
    if (m.pos < pos) before += m.length;
  }
  return plain - before;
}

int64_t FrontPlan::moved() const {
  int64_t n = 0;
  for (const FrontMove &m : moves_) n += m.length;
  return n;
}

int64_t AreaSink::run(int64_t n, int64_t &length) const {
  for (const FrontMove &m : plan_.moves()) {
    if (m.pos + m.length <= at_) continue;
    if (m.pos > at_) {
      length = std::min(n, m.pos - at_);
      return -1;
    }
    length = std::min(n, m.pos + m.length - at_);
    return m.offset + (at_ - m.pos);
  }
  length = n;
  return -1;
}

bool AreaSink::seek(int64_t target) {
  if (target < 0 && !in_slot_) return true;
  in_slot_ = target >= 0;
  return target < 0 ? dos::fseek(members_, 0, SEEK_END) == 0 : dos::fseek(members_, long(target), SEEK_SET) == 0;
}

bool AreaSink::write(const unsigned char *data, size_t n) {
  if (plan_.empty()) return dos::fwrite(data, 1, n, members_) == n;
  while (n > 0) {
    int64_t length = 0;
    const int64_t target = run(int64_t(n), length);
    if (!seek(target) || dos::fwrite(data, 1, size_t(length), members_) != size_t(length)) return false;
    data += length;
    n -= size_t(length);
    at_ += length;
  }
  return seek(-1);
}

long AreaSink::copy(dos::Stream *from, long n) {
  if (plan_.empty()) return dos::fcopy(from, members_, n);
  long done = 0;
  while (done < n) {
    int64_t length = 0;
    const int64_t target = run(n - done, length);
    if (!seek(target)) break;
    const long got = dos::fcopy(from, members_, long(length));
    done += got;
    at_ += got;
    if (got != length) break;
  }
  seek(-1);
  return done;
}

Status reserve_front_members(RunState &run, ArchiveState &arc) {
  FrontMembers &front = arc.front;
  // The numbers there are, from one search of the directory, looked at in
  // their order.
  bool there[MAX_PIECES + 1] = {};
  char *digits = arc.piece_name + arc.digit_position;
  put_any_number(digits);
  const size_t stem = std::strlen(arc.stem);
  dos::ffblk found;
  for (bool more = dos::findfirst(arc.piece_name, &found, dos::FA_NORMAL) == 0; more;
       more = dos::findnext(&found) == 0) {
    const int n = piece_number(found.ff_name.c_str(), stem);
    if (n >= 1 && n <= MAX_PIECES) there[n] = true;
  }
  dos::findclose(&found);
  for (int n = 1; n <= MAX_PIECES; ++n) {
    if (!there[n]) continue;
    put_number(digits, n);
    look_at_piece(front, arc.piece_name);
  }
  if (front.slots.empty()) return GO_ON;
  std::stable_sort(front.slots.begin(), front.slots.end(),
                   [](const FrontSlot &a, const FrontSlot &b) { return a.rank < b.rank; });
  for (FrontSlot &slot : front.slots) {
    slot.offset = front.reserved;
    front.reserved += slot.length;
  }
  // The slots hold zeros until their records come.
  std::vector<unsigned char> zeros(size_t(std::min<int64_t>(front.reserved, COPY_BLOCK)));
  for (int64_t left = front.reserved; left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
    if (dos::fwrite(zeros.data(), 1, n, arc.members_file) != n) break;
    left -= int64_t(n);
  }
  arc.members_length = front.reserved;
  if (dos::fflush(arc.members_file) != 0) {
    std::printf("Doslo k chybe zapisu do prac.souboru!\n");
    drop_after_write_error(run, arc);
    return STOP_FATAL;
  }
  return GO_ON;
}

FrontPlan plan_front_moves(ArchiveState &arc, dos::Stream *piece, const Piece &found, const char *piece_name) {
  std::vector<FrontMove> moves;
  FrontMembers &front = arc.front;
  for (size_t i = 0; i < front.slots.size(); ++i) {
    const FrontSlot &slot = front.slots[i];
    if (slot.filled || slot.piece != piece_name || front.met(slot.name)) continue;
    // The record where the look found it, as the piece holds it now.
    MemberRecord rec;
    if (!read_record(piece, bytes(slot.central), found.offset_base, rec) ||
        rec.local_pos != slot.local_pos || rec.length != slot.length || rec.local_pos < found.zip_start ||
        rec.local_pos + rec.length > found.cd_offset)
      continue;
    moves.push_back({rec.local_pos, rec.length, slot.offset, i});
  }
  std::sort(moves.begin(), moves.end(), [](const FrontMove &a, const FrontMove &b) { return a.pos < b.pos; });
  for (size_t i = 1; i < moves.size(); ++i)
    if (moves[i].pos < moves[i - 1].pos + moves[i - 1].length) return FrontPlan();
  return FrontPlan(&front, std::move(moves));
}

void note_front_entry(ArchiveState &arc, const std::string &name, int64_t local, int64_t entry,
                      int64_t entry_length) {
  const int rank = front_rank(name.data(), name.size());
  if (rank < 0 || arc.front.met(name)) return;
  arc.front.records.push_back({name, rank, local, entry, entry_length});
}

namespace {

// A run of the members work file kept in the output, and where it goes.
struct Run {
  int64_t from = 0, to = 0;   // in the members work file
  int64_t at = 0;             // in the output
};

// What the output's member part is: the front records (with their central
// entries read), then the runs of everything else in order.
struct Layout {
  struct Front {
    FrontRecord record;
    int64_t length = 0;
    int64_t at = 0;           // in the output
    std::string central;      // its entry
  };
  std::vector<Front> front;
  std::vector<Run> rest;
  int64_t length = 0;         // of the member part
};

bool read_at(dos::Stream *s, int64_t pos, std::string &out, size_t n) {
  out.resize(n);
  return dos::fseek(s, long(pos), SEEK_SET) == 0 && dos::fread(&out[0], 1, n, s) == n;
}

// The layout of the output for what `arc` joined, from the work files.
// False when they could not be read.
bool plan_layout(const ArchiveState &arc, dos::Stream *members, dos::Stream *directory, Layout &out) {
  const FrontMembers &front = arc.front;
  for (const FrontRecord &r : front.records) {
    Layout::Front f;
    f.record = r;
    if (!read_at(directory, r.entry, f.central, size_t(r.entry_length))) return false;
    auto slot = std::find_if(front.slots.begin(), front.slots.end(),
                             [&](const FrontSlot &s) { return s.filled && s.offset == r.local; });
    MemberRecord rec;
    if (slot != front.slots.end())
      f.length = slot->length;
    else if (read_record(members, bytes(f.central), 0, rec) &&
             rec.local_pos == r.local)
      f.length = rec.length;
    else
      continue;   // not a record its entry describes: it stays where it is
    out.front.push_back(std::move(f));
  }
  std::stable_sort(out.front.begin(), out.front.end(),
                   [](const Layout::Front &a, const Layout::Front &b) { return a.record.rank < b.record.rank; });
  int64_t at = 0;
  for (Layout::Front &f : out.front) {
    f.at = at;
    at += f.length;
  }
  // Everything else in order: the filled slots, then all behind them, but
  // for the front records.
  std::vector<Run> kept;
  for (const FrontSlot &s : front.slots)
    if (s.filled) kept.push_back({s.offset, s.offset + s.length, 0});
  kept.push_back({front.reserved, arc.members_length, 0});
  std::vector<const Layout::Front *> by_place;
  for (const Layout::Front &f : out.front) by_place.push_back(&f);
  std::sort(by_place.begin(), by_place.end(),
            [](const Layout::Front *a, const Layout::Front *b) { return a->record.local < b->record.local; });
  for (const Run &k : kept) {
    int64_t from = k.from;
    for (const Layout::Front *f : by_place) {
      const int64_t start = f->record.local, stop = start + f->length;
      if (stop <= from || start >= k.to) continue;
      if (start > from) out.rest.push_back({from, start, 0});
      from = std::max(from, stop);
    }
    if (from < k.to) out.rest.push_back({from, k.to, 0});
  }
  for (Run &r : out.rest) {
    r.at = at;
    at += r.to - r.from;
  }
  out.length = at;
  return true;
}

// Whether the layout leaves the members work file as it is.
bool members_in_place(const Layout &l) {
  for (const Layout::Front &f : l.front)
    if (f.at != f.record.local) return false;
  for (const Run &r : l.rest)
    if (r.at != r.from) return false;
  return true;
}

// Whether the front records' entries are the first of the directory, in
// their order.
bool entries_in_place(const Layout &l) {
  int64_t at = 0;
  for (const Layout::Front &f : l.front) {
    if (f.record.entry != at) return false;
    at += f.record.entry_length;
  }
  return true;
}

// Where the record at `local` of the members work file lands in the output.
int64_t place_of(const Layout &l, int64_t local) {
  for (const Layout::Front &f : l.front)
    if (f.record.local == local) return f.at;
  auto r = std::upper_bound(l.rest.begin(), l.rest.end(), local,
                            [](int64_t v, const Run &x) { return v < x.from; });
  if (r == l.rest.begin()) return local;
  --r;
  return local < r->to ? r->at + (local - r->from) : local;
}

// A central entry (`entry`, whole) with its offset moved to the output's,
// onto `to`.
bool put_entry(dos::Stream *to, const Layout &l, std::string &entry) {
  unsigned char *cen = reinterpret_cast<unsigned char *>(&entry[0]);
  zip::put32(cen + zip::CEN_LOCAL_OFFSET, uint32_t(place_of(l, zip::get32(cen + zip::CEN_LOCAL_OFFSET))));
  return dos::fwrite(entry.data(), 1, entry.size(), to) == entry.size();
}

// The directory work file's entries into `to`: the front records' first,
// then every other in order, each offset moved to the output's.
bool write_directory(dos::Stream *directory, dos::Stream *to, const Layout &l, int64_t length) {
  for (const Layout::Front &f : l.front) {
    std::string entry = f.central;
    if (!put_entry(to, l, entry)) return false;
  }
  if (dos::fseek(directory, 0, SEEK_SET) != 0) return false;
  std::string entry;
  for (int64_t at = 0; at < length;) {
    if (!read_at(directory, at, entry, zip::CENTRAL_LEN)) return false;
    const size_t whole = size_t(zip::CENTRAL_LEN + zip::central_tail(bytes(entry)));
    if (!read_at(directory, at, entry, whole)) return false;
    const auto moved = [&](const Layout::Front &f) { return f.record.entry == at; };
    if (std::none_of(l.front.begin(), l.front.end(), moved) && !put_entry(to, l, entry)) return false;
    at += int64_t(whole);
  }
  return true;
}

// The member part of the output into `to`, from the members work file.
bool write_members(dos::Stream *members, dos::Stream *to, const Layout &l) {
  auto copy = [&](int64_t from, int64_t n) {
    return dos::fseek(members, long(from), SEEK_SET) == 0 && dos::fcopy(members, to, long(n)) == long(n);
  };
  for (const Layout::Front &f : l.front)
    if (!copy(f.record.local, f.length)) return false;
  for (const Run &r : l.rest)
    if (!copy(r.from, r.to - r.from)) return false;
  return true;
}

// A work file that could not be laid out: its name, whether it was being
// read (or its new copy written), and the system's error.
struct Failure {
  const char *name = nullptr;
  bool reading = false;
  int error = 0;
};

// The error that `s` met, or the last one.
int error_of(dos::Stream *s) {
  const int code = s ? dos::ferror_code(s) : 0;
  return code ? code : errno;
}

// A new copy of work file `name` (open in `from` for reading), written by
// `fill` under a unique name of its own and then put in its place. False,
// with `failed` set, when it could not be.
template <typename Fill>
bool replace_work_file(const char *name, dos::Stream *from, Fill fill, Failure &failed) {
  char fresh[PATH_FIELD] = "MELSTXXXXXX";
  dos::Stream *to = dos::mktemp(fresh) ? dos::fopen(fresh, "wb") : nullptr;
  if (to) dos::remove_on_exit(fresh);
  bool ok = to && fill(to);
  if (!ok) failed = dos::ferror(from) ? Failure{name, true, error_of(from)} : Failure{name, false, error_of(to)};
  if (to && dos::fclose(to) != 0 && ok) {
    failed = {name, false, errno};
    ok = false;
  }
  if (ok && (dos::remove(name) != 0 || dos::rename(fresh, name) != 0)) {
    failed = {name, false, errno};
    ok = false;
  }
  if (to) {
    if (!ok) dos::remove(fresh);
    dos::keep_on_exit(fresh);
  }
  return ok;
}

}  // namespace

Status put_front_first(RunState &run, ArchiveState &arc) {
  if (arc.front.records.empty() && arc.front.reserved == 0) return GO_ON;
  PieceStream members, directory;
  Failure failed;
  Layout layout;
  bool ok = members.open(run.members_name) && directory.open(run.directory_name);
  if (!ok) {
    failed = {members ? run.directory_name : run.members_name, true, errno};
  } else if (!plan_layout(arc, members.get(), directory.get(), layout)) {
    failed = dos::ferror(members.get()) ? Failure{run.members_name, true, error_of(members.get())}
                                        : Failure{run.directory_name, true, error_of(directory.get())};
    ok = false;
  }
  const bool rewrite_members = ok && !members_in_place(layout);
  const bool rewrite_directory = ok && (rewrite_members || !entries_in_place(layout));
  if (rewrite_members)
    ok = replace_work_file(run.members_name, members.get(),
                           [&](dos::Stream *to) { return write_members(members.get(), to, layout); }, failed);
  const auto fill_directory = [&](dos::Stream *to) {
    return write_directory(directory.get(), to, layout, arc.directory_length);
  };
  if (ok && rewrite_directory) ok = replace_work_file(run.directory_name, directory.get(), fill_directory, failed);
  members.close();
  directory.close();
  if (!ok) {
    if (!failed.reading) std::printf("Chyba zapisu do prac.souboru!\n");
    report_work_file_error(failed.name, failed.reading, failed.error);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  arc.members_length = layout.length;
  return GO_ON;
}

}  // namespace joiner
