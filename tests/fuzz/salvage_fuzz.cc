// libFuzzer target: a damaged piece taken member by member (salvage_from),
// as the joiner takes one that cannot be read whole. The input is the
// parts that cannot be read (byte 0: how many, up to MAX_HOLES; then each
// as a 16-bit offset and an 8-bit length), then the piece's bytes. It is
// taken with the check on and with the check off. Whatever the piece holds,
// the work files hold what the counts say, every member taken passed its
// check (with the check on), and the work files with an end record built
// from the counts make a ZIP that the joiner's own reader takes: its
// directory is what the end record describes, and each entry's record is
// what the entry says.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/locate_zip.h"
#include "joiner/joiner.h"
#include "tests/fuzz/fuzz_drive.h"

namespace {

constexpr size_t MAX_HOLES = 4;

class FuzzSource : public joiner::SalvageSource {
 public:
  FuzzSource(const uint8_t *data, size_t size, std::vector<std::pair<size_t, size_t>> holes)
      : data_(data), size_(size), holes_(std::move(holes)) {}
  int64_t size() const override { return int64_t(size_); }
  bool read(int64_t pos, void *out, size_t n) override {
    if (pos < 0 || uint64_t(pos) + n > size_) return false;
    for (const auto &h : holes_)
      if (size_t(pos) < h.second && h.first < size_t(pos) + n) return false;
    if (n) std::memcpy(out, data_ + pos, n);
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  std::vector<std::pair<size_t, size_t>> holes_;
};

std::string host_file(const char *name) {
  std::ifstream in(fuzz::drive_c() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void take(joiner::RunState &run, joiner::SalvageSource &src, bool check) {
  static auto arc = std::make_unique<joiner::ArchiveState>();
  *arc = joiner::ArchiveState{};
  run.checker.tally = joiner::CheckTally{};
  if (joiner::create_work_files(run, *arc) != joiner::GO_ON) std::abort();
  if (check) arc->checker = &run.checker;
  joiner::SalvageReport report;
  const joiner::Transfer t = joiner::salvage_from(run, *arc, src, "C:\\X01.ZIP", report);
  // The scratch drive neither fails nor fills up.
  if (t != joiner::TRANSFER_DONE && t != joiner::TRANSFER_UNREADABLE) std::abort();
  joiner::close_work_files(*arc);
  if (t == joiner::TRANSFER_UNREADABLE) {
    if (arc->pieces_done != 0 || arc->members_length != 0 || arc->entry_count != 0) std::abort();
    return;
  }
  if (arc->pieces_done != 1) std::abort();
  const std::string members = host_file(run.members_name), directory = host_file(run.directory_name);
  if (int64_t(members.size()) != arc->members_length || int64_t(directory.size()) != arc->directory_length ||
      uint64_t(arc->entry_count) * zip::CENTRAL_LEN > uint64_t(arc->directory_length) ||
      arc->members_length > src.size())
    std::abort();
  if (check) {
    // Only members that passed their check, or cannot be checked, are taken.
    const joiner::CheckTally &t2 = run.checker.tally;
    if (t2.checked - t2.failed + t2.not_checked != long(arc->entry_count) ||
        long(t2.pending.size()) != t2.failed)
      std::abort();
  }
  if (arc->entry_count == 0) {
    if (!members.empty()) std::abort();
    return;
  }
  // The joined archive of this piece alone, read back by the joiner's reader.
  unsigned char end[zip::END_LEN] = {};
  zip::put_signature(end, zip::KIND_END);
  zip::put16(end + zip::END_ENTRIES_HERE, arc->entry_count);
  zip::put16(end + zip::END_ENTRIES_TOTAL, arc->entry_count);
  zip::put32(end + zip::END_CD_SIZE, uint32_t(arc->directory_length));
  zip::put32(end + zip::END_CD_OFFSET, uint32_t(arc->members_length));
  fuzz::put_file("JOINED.ZIP", reinterpret_cast<const uint8_t *>((members + directory).data()),
                 members.size() + directory.size());
  {
    std::FILE *f = std::fopen((fuzz::drive_c() + "/JOINED.ZIP").c_str(), "ab");
    if (!f || std::fwrite(end, 1, sizeof end, f) != sizeof end) std::abort();
    std::fclose(f);
  }
  dos::Stream *joined = dos::fopen("C:\\JOINED.ZIP", "rb");
  if (!joined) std::abort();
  const LocateResult found = locate_zip(joined);
  if (found.status != LocateStatus::found || !found.end_record_describes_directory() ||
      found.walked_entries != arc->entry_count || found.zip_start != 0 || found.offset_base != 0)
    std::abort();
  // Each entry names a record that is what the entry says.
  for (size_t at = 0; at < directory.size();) {
    const unsigned char *c = reinterpret_cast<const unsigned char *>(directory.data()) + at;
    const size_t name_len = zip::get16(c + zip::CEN_NAME_LEN), extra_len = zip::get16(c + zip::CEN_EXTRA_LEN);
    MemberRecord record;
    if (!read_member_record(joined, c, c + zip::CENTRAL_LEN + name_len, extra_len, 0, record)) std::abort();
    if (record.local_pos + record.length > arc->members_length) std::abort();
    at += zip::CENTRAL_LEN + size_t(zip::central_tail(c));
  }
  dos::fclose(joined);
}

joiner::RunState &run_state() {
  auto *run = new joiner::RunState;
  std::strcpy(run->directory_name, "MELSA.TMP");
  std::strcpy(run->members_name, "MELSC.TMP");
  return *run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t count = data[0] % (MAX_HOLES + 1);
  if (size < 1 + 3 * count) return 0;
  std::vector<std::pair<size_t, size_t>> holes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *h = data + 1 + 3 * i;
    const size_t at = size_t(h[0] | h[1] << 8), length = size_t(h[2]) + 1;
    holes.push_back({at, at + length});
  }
  const size_t skip = 1 + 3 * count;
  fuzz::clear_drive();
  FuzzSource src(data + skip, size - skip, holes);
  static joiner::RunState &run = run_state();
  take(run, src, true);
  take(run, src, false);
  return 0;
}
