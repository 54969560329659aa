// CRC-32 check of member data, with ISA-L for the inflate and the CRC.
#include "joiner/member_check.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "common/zip_records.h"
#include "joiner/check_workers.h"

namespace joiner {

namespace {

// Bytes inflated at a time, for the CRC only.
constexpr uint32_t INFLATED_BLOCK = 256 * 1024;

}  // namespace

// The inflater's whole state: it holds its own history window, so a copy
// goes on where the original stood, and the output buffer may be used
// afresh at each call.
struct CheckMark::Inflate {
  inflate_state state;
};

// It is made for the first deflated member and reused after that. The output block stays outside
// `state`, so a mark copies the state alone.
struct Digester::Inflater {
  inflate_state state;
  std::unique_ptr<unsigned char[]> out{new unsigned char[INFLATED_BLOCK]};
};

// These are defaulted here, not in the header, because destroying what `inflate_` owns needs
// `Inflate` to be a complete type. The same holds for the two groups below.
CheckMark::CheckMark() = default;
CheckMark::CheckMark(CheckMark &&) noexcept = default;
CheckMark &CheckMark::operator=(CheckMark &&) noexcept = default;
CheckMark::~CheckMark() = default;

Digester::Digester() = default;
Digester::Digester(Digester &&) noexcept = default;
Digester &Digester::operator=(Digester &&) noexcept = default;
Digester::~Digester() = default;

// Encrypted data, and methods other than stored and deflated, return without setting `checkable`,
// so feed ignores their bytes and judge counts them as not checked.
void Digester::begin(Digest &d, unsigned method, unsigned flags) {
  d = Digest();
  inflating_ = false;
  failed_ = false;
  if (flags & zip::FLAG_ENCRYPTED) return;
  if (method == zip::METHOD_STORED) {
    d.checkable = true;
  } else if (method == zip::METHOD_DEFLATED) {
    if (!inflater_) inflater_.reset(new Inflater);
    // A reused inflater still holds the previous member's state, so it is set up afresh for each
    // one.
    isal_inflate_init(&inflater_->state);
    inflater_->state.crc_flag = ISAL_DEFLATE;   // a raw deflate stream
    d.checkable = true;
    d.intact = false;  // until the end of the deflate stream is met
    inflating_ = true;
  }
}

// A member may come in pieces of any size: the CRC and size carry on in `d`, the deflate state in
// the inflater. One Digester therefore follows one deflated member at a time.
void Digester::feed(Digest &d, const unsigned char *data, size_t n) {
  if (!d.checkable) return;
  if (!inflating_) {
    d.crc = crc32_gzip_refl(d.crc, data, uint64_t(n));
    d.size += n;
    return;
  }
  // Bytes after the end of the deflate stream, or after an error, change
  // nothing more.
  if (d.intact || failed_) return;
  inflate_state &s = inflater_->state;
  unsigned char *out = inflater_->out.get();
  while (n > 0) {
    // The input field is 32 bits wide.
    const uint32_t part = n < (1u << 30) ? uint32_t(n) : (1u << 30);
    // ISA-L declares the input pointer without const but only reads through it.
    s.next_in = const_cast<unsigned char *>(data);
    s.avail_in = part;
    data += part;
    n -= part;
    // Each round empties the output block into the CRC. Input that inflates to 600 KB takes three
    // rounds of 256, 256 and 88 KB, and the third leaves room in the block, which ends the loop. A
    // block filled exactly brings another round even with no input left, as the state may still
    // hold output.
    for (;;) {
      s.next_out = out;
      s.avail_out = INFLATED_BLOCK;
      const int status = isal_inflate(&s);
      const uint32_t got = INFLATED_BLOCK - s.avail_out;
      d.crc = crc32_gzip_refl(d.crc, out, got);
      d.size += got;
      // Tested only after the output is counted, so the last bytes of the stream are in the CRC
      // and size.
      if (s.block_state == ISAL_BLOCK_FINISH) {
        d.intact = true;
        break;
      }
      if (status != ISAL_DECOMP_OK) {
        failed_ = true;
        break;
      }
      // All of the input taken and all of its output given: the rest of
      // the stream is in bytes still to come.
      if (s.avail_in == 0 && s.avail_out != 0) break;
    }
    // The caller's buffer is not kept between calls, so no pointer into it may stay in a state
    // that mark() could copy.
    s.next_in = nullptr;
    s.avail_in = 0;
    if (d.intact || failed_) return;
  }
}

// True when further bytes cannot change the digest, so a caller may stop feeding. A stored member
// that is checkable never settles, since each of its bytes counts.
bool Digester::settled(const Digest &d) const { return !d.checkable || (inflating_ && (d.intact || failed_)); }

MemberChecker::MemberChecker() = default;
MemberChecker::MemberChecker(MemberChecker &&) noexcept = default;
MemberChecker &MemberChecker::operator=(MemberChecker &&) noexcept = default;
MemberChecker::~MemberChecker() = default;

void MemberChecker::begin(Digest &d, unsigned method, unsigned flags) { digester_.begin(d, method, flags); }

void MemberChecker::feed(Digest &d, const unsigned char *data, size_t n) { digester_.feed(d, data, n); }

void MemberChecker::end(Digest &d) {
  (void)d;
  // With this cleared, a mark taken between members carries no inflater state. The digest itself
  // is left for judge.
  digester_.inflating_ = false;
}

Verdict MemberChecker::judge(const Digest &d, uint32_t crc, uint32_t size, const std::string &name) {
  if (!d.checkable || size == zip::ZIP64_MARK_32) {
    count_unchecked();
    return Verdict::not_checked;
  }
  // Failed members count as checked too; `failed` is a part of `checked`, not a separate share.
  tally.checked += 1;
  if (d.intact && d.crc == crc && d.size == size) return Verdict::good;
  tally.failed += 1;
  tally.pending.push_back(name);
  return Verdict::failed;
}

void MemberChecker::count_unchecked() { tally.not_checked += 1; }

// The one block is handed out at each call and stays owned by the checker, so a later user
// overwrites what an earlier one left there.
unsigned char *MemberChecker::block() {
  if (!block_) block_.reset(new unsigned char[CHECK_BLOCK]);
  return block_.get();
}

void MemberChecker::set_threads(int count, bool every_piece) {
  // A count of zero or less becomes 1, which makes wants_workers refuse.
  threads_ = std::clamp(count, 1, MAX_THREADS);
  every_piece_ = every_piece;
}

bool MemberChecker::wants_workers(const AreaCheck &area, long bytes) const {
  constexpr long KERNEL_COPY = 8L << 20, DEFLATED_ENOUGH = 1L << 20;
  if (threads_ < 2 || area.entries.empty()) return false;
  if (every_piece_ || bytes >= KERNEL_COPY) return true;
  // Only the compressed bytes of deflated members count here. Three of 400 KB make 1,228,800,
  // above the 1,048,576 asked for; the same three stored add nothing.
  long deflated = 0;
  for (const AreaCheck::Entry &e : area.entries)
    if (e.method == zip::METHOD_DEFLATED && e.csize != zip::ZIP64_MARK_32) deflated += long(e.csize);
  return deflated >= DEFLATED_ENOUGH;
}

CheckWorkers &MemberChecker::workers() {
  // The thread count is fixed when the workers are first made; a later set_threads does not change
  // them.
  if (!workers_) workers_.reset(new CheckWorkers(threads_));
  return *workers_;
}

CheckMark MemberChecker::mark() const {
  CheckMark m;
  m.tally_ = tally;
  m.inflating_ = digester_.inflating_;
  m.failed_ = digester_.failed_;
  // The state is copied only in the middle of a deflate stream that has not failed. After a
  // failure feed returns before it touches the inflater.
  if (m.inflating_ && !m.failed_) {
    m.inflate_.reset(new CheckMark::Inflate);
    m.inflate_->state = digester_.inflater_->state;
  }
  return m;
}

void MemberChecker::roll_back(const CheckMark &m) {
  tally = m.tally_;
  digester_.inflating_ = m.inflating_;
  digester_.failed_ = m.failed_;
  if (!m.inflating_ || m.failed_) return;
  // The mark must come from this checker: `inflating_` was set in it only after begin had made the
  // inflater, so the pointer is not null. The mark is copied from, not used up.
  digester_.inflater_->state = m.inflate_->state;
}

// ---------------------------------------------------------------- area

namespace {

using Stage = AreaCheck::Stage;

// Closes the member now being checked, with the verdict of its digest.
void finish_entry(AreaCheck &a, MemberChecker &checker) {
  // `e` refers to the entry at `next`, so the verdict comes before the step to the next entry.
  const AreaCheck::Entry &e = a.entries[a.next];
  checker.end(a.digest);
  checker.judge(a.digest, e.crc, e.usize, e.name);
  a.next += 1;
  a.stage = Stage::seek;
}

// Entry `e` judged failed: its data never came whole.
void judge_lost(MemberChecker &checker, const AreaCheck::Entry &e) {
  Digest none;
  // Without this judge would count the entry as not checked instead of failed.
  none.checkable = true;
  none.intact = false;
  checker.judge(none, e.crc, e.usize, e.name);
}

// An entry whose local record is not where its central header says.
void lost_entry(AreaCheck &a, MemberChecker &checker) {
  judge_lost(checker, a.entries[a.next]);
  // `position` stays as it is: the search for the next entry goes on from the bytes already
  // passed.
  a.next += 1;
  a.stage = Stage::seek;
}

}  // namespace

void area_add(AreaCheck &area, const unsigned char *h, uint32_t local, uint32_t csize,
              uint32_t usize, std::string name) {
  AreaCheck::Entry e;
  e.local = local;
  e.crc = zip::get32(h + zip::CEN_CRC);
  e.csize = csize;
  e.usize = usize;
  e.method = zip::get16(h + zip::CEN_METHOD);
  e.flags = zip::get16(h + zip::CEN_FLAGS);
  e.name = std::move(name);
  area.entries.push_back(std::move(e));
}

void area_begin(AreaCheck &area, int64_t start) {
  // Entries at the same offset keep their directory order. The first is then checked, and the
  // second is lost, because the walk has already passed its start.
  const auto by_offset = [](const AreaCheck::Entry &x, const AreaCheck::Entry &y) { return x.local < y.local; };
  // As a rule the directory lists the members in the order they lie.
  if (!std::is_sorted(area.entries.begin(), area.entries.end(), by_offset))
    std::stable_sort(area.entries.begin(), area.entries.end(), by_offset);
  area.next = 0;
  area.position = start;
  area.stage = Stage::seek;
}

void area_feed(AreaCheck &a, MemberChecker &checker, const unsigned char *data, size_t n) {
  // While seeking, the loop also runs without input, so that entries needing no bytes are settled
  // and the end of the list is noticed at once.
  while (n > 0 || a.stage == Stage::seek) {
    if (a.stage == Stage::seek) {
      if (a.next >= a.entries.size()) {
        a.stage = Stage::done;
        break;
      }
      const AreaCheck::Entry &e = a.entries[a.next];
      if (e.local < a.position || e.marked()) {
        // Inside a member already passed, or beyond what 32 bits tell.
        if (e.marked()) {
          checker.count_unchecked();
          a.next += 1;
        } else {
          lost_entry(a, checker);
        }
        continue;
      }
      if (n == 0) break;
      // With the position at 100, an entry at 150 and 30 bytes given, all 30 are skipped; the next
      // call skips the remaining 20 and then starts on the header.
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
      // A header may be split between two calls, so it is gathered in `a.header` until complete.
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
      // The tail is taken from the local header, as its extra field may differ in length from the
      // central one. The data length is the central one, since a local header may leave it zero
      // when a data descriptor follows. After a header ending at 130, a tail of 12 and 50 bytes of
      // data give 142 and 192.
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
      // Falling through to the data stage matters for an empty member at the end of the input: it
      // is closed here, with no byte left to bring the loop round again.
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
    // The input ended inside this member, so its digest is abandoned and the entry judged lost.
    checker.end(a.digest);
    lost_entry(a, checker);
  }
  while (a.next < a.entries.size()) {
    const AreaCheck::Entry &e = a.entries[a.next];
    if (e.marked()) {
      checker.count_unchecked();
      a.next += 1;
    } else {
      lost_entry(a, checker);
    }
  }
  a.entries.clear();
  a.stage = Stage::done;
}

bool area_judge(AreaCheck &a, MemberChecker &checker, const std::vector<EntryResult> &results,
                int64_t area_end) {
  using Kind = EntryResult::Kind;
  // Looked at before anything is counted, so that on false the area and the tally are unchanged.
  // `results` runs parallel to the entries in their sorted order.
  for (const EntryResult &r : results)
    if (r.kind == Kind::read_failed) return false;
  // As area_feed walks the area: the position after the last member taken,
  // and once a record runs past the end, every entry left is lost.
  bool ended = false;
  for (; a.next < a.entries.size(); ++a.next) {
    const AreaCheck::Entry &e = a.entries[a.next];
    const EntryResult &r = results[a.next];
    if (e.marked()) {
      checker.count_unchecked();
    } else if (ended || e.local < a.position || e.local >= area_end || r.kind == Kind::beyond) {
      judge_lost(checker, e);
      // An entry that merely starts inside a passed member does not end the walk: with the
      // position at 200, one at 150 is lost alone, while one at 300 that runs beyond the end takes
      // the later ones with it, except the marked.
      if (e.local >= a.position) ended = true;
    } else if (r.kind == Kind::no_header) {
      judge_lost(checker, e);
      // Only the header was consumed, as in area_feed, so an entry starting right behind it can
      // still be checked.
      a.position = int64_t(e.local) + zip::LOCAL_LEN;
    } else {
      checker.judge(r.digest, e.crc, e.usize, e.name);
      a.position = r.data_end;
    }
  }
  a.entries.clear();
  a.stage = Stage::done;
  return true;
}

}  // namespace joiner
