// libFuzzer target: the input is one piece, taken by the joiner's piece step
// (take_piece) as the piece loop and the manual mode take it: read,
// validated, and its end record, comment, members and directory moved into
// the two work files, whole or not at all. It is taken three times: with
// the member check's worker threads (the default on a host directory), with
// the check on the main thread, and with the check off. The check only
// counts, so all three leave the same work files, and both checks the same
// counts.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "joiner/joiner.h"
#include "tests/fuzz/fuzz_drive.h"

namespace {

// What one take left behind.
struct Outcome {
  joiner::Taken taken;
  std::string members, directory;   // the work files' bytes
  long checked, failed, not_checked;
};

std::string host_file(const char *name) {
  std::ifstream in(fuzz::drive_c() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Outcome take(joiner::RunState &run, size_t size, bool check) {
  static auto arc = std::make_unique<joiner::ArchiveState>();
  *arc = joiner::ArchiveState{};
  run.checker.tally = joiner::CheckTally{};
  if (joiner::create_work_files(run, *arc) != joiner::GO_ON) std::abort();
  if (check) arc->checker = &run.checker;

  const joiner::Taken taken = joiner::take_piece(run, *arc, "C:\\X01.ZIP");
  // The scratch drive neither fails a read nor fills up: a piece is joined,
  // refused, or a chopped file's first segment.
  if (taken != joiner::Taken::joined && taken != joiner::Taken::refused &&
      taken != joiner::Taken::chopped)
    std::abort();
  const int64_t length = int64_t(size);
  if (taken == joiner::Taken::joined) {
    if (arc->pieces_done != 1 || !arc->end_saved) std::abort();
    if (zip::end_tail(arc->end_template) > length) std::abort();
    if (arc->members_length < 0 || arc->members_length > length || arc->directory_length < 0 ||
        arc->directory_length > length)
      std::abort();
    if (uint64_t(arc->entry_count) * zip::CENTRAL_LEN > uint64_t(arc->directory_length)) std::abort();
  } else if (arc->pieces_done != 0 || arc->members_length != 0 || arc->directory_length != 0 ||
             arc->entry_count != 0) {
    std::abort();
  }
  if (check) {
    // Every member of a joined piece is judged once, and only those.
    const joiner::CheckTally &t = run.checker.tally;
    if (t.checked + t.not_checked != long(arc->entry_count) || t.failed > t.checked ||
        t.failed < 0 || !t.pending.empty())
      std::abort();
  }
  joiner::close_work_files(*arc);
  const joiner::CheckTally &t = run.checker.tally;
  Outcome out{taken, host_file(run.members_name), host_file(run.directory_name), t.checked,
              t.failed, t.not_checked};
  // The work files hold what the counts say.
  if (int64_t(out.members.size()) != arc->members_length ||
      int64_t(out.directory.size()) != arc->directory_length)
    std::abort();
  return out;
}

// A run state of its own for each way of checking, kept for every input,
// as one run of the joiner takes many pieces: the checker's buffers and
// worker threads are made once.
joiner::RunState &run_state(int threads) {
  auto *run = new joiner::RunState;
  std::strcpy(run->directory_name, "MELSA.TMP");
  std::strcpy(run->members_name, "MELSC.TMP");
  run->checker.set_threads(threads, true);   // small pieces too
  return *run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::clear_drive();
  fuzz::put_file("X01.ZIP", data, size);
  static joiner::RunState &parallel = run_state(2);
  static joiner::RunState &sequential = run_state(1);
  const Outcome by_workers = take(parallel, size, true);
  const Outcome by_main = take(sequential, size, true);
  const Outcome unchecked = take(sequential, size, false);
  for (const Outcome *o : {&by_main, &unchecked})
    if (o->taken != by_workers.taken || o->members != by_workers.members ||
        o->directory != by_workers.directory)
      std::abort();
  if (by_main.checked != by_workers.checked || by_main.failed != by_workers.failed ||
      by_main.not_checked != by_workers.not_checked)
    std::abort();
  return 0;
}
