// libFuzzer target: the input is a chopped file on the hard disk. Its first
// byte gives the number of segments (1 to 4), each further segment length
// takes two bytes, the rest is the stream after the marker. The joiner's
// reassembly reads the segments, with the member check on, and assembles the
// output; the command that would put it in place cannot be started, so every
// run ends there.
#include <cstring>
#include <memory>

#include "joiner/joiner.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz::clear_drive();
  size_t segments = 1 + data[0] % 4;
  size_t at = 1;
  size_t lengths[4] = {};
  for (size_t i = 0; i + 1 < segments && at + 2 <= size; ++i, at += 2)
    lengths[i] = size_t(data[at]) | size_t(data[at + 1]) << 8;
  std::string stream(reinterpret_cast<const char *>(zip::SPAN_MARKER), zip::SPAN_LEN);
  stream.append(reinterpret_cast<const char *>(data) + at, size - at);
  // The segments under the names the joiner looks for: X00.ZIP, X00.Z01...
  char name[16];
  set_file_name(name, sizeof name, "", "X", 0, PIECE_EXT);
  size_t from = 0;
  for (size_t i = 0; i < segments && from <= stream.size(); ++i) {
    size_t n = i + 1 < segments ? std::min(lengths[i], stream.size() - from) : stream.size() - from;
    if (i > 0) set_last_two(name, int(i));
    fuzz::put_file(name, reinterpret_cast<const uint8_t *>(stream.data()) + from, n);
    from += n;
  }

  // One run state for every input, as one run of the joiner reads many
  // archives: the member checker's buffers are made once, not per input.
  static joiner::RunState run;
  static auto arc = std::make_unique<joiner::ArchiveState>();
  joiner::MemberChecker checker = std::move(run.checker);
  run = joiner::RunState{};
  run.checker = std::move(checker);
  run.checker.tally = joiner::CheckTally{};
  *arc = joiner::ArchiveState{};
  std::strcpy(run.directory_name, "MELSA.TMP");
  std::strcpy(run.members_name, "MELSC.TMP");
  std::strcpy(arc->output_name, "C:\\X.ZIP");
  std::strcpy(arc->stem, "X");
  arc->digit_position =
      set_file_name(arc->piece_name, sizeof arc->piece_name, "C:\\", arc->stem, 0, PIECE_EXT);
  // The check is on, as it is unless MELSTOR_CRC turns it off.
  arc->checker = &run.checker;
  arc->directory_file = dos::fopen("C:\\MELSA.TMP", "wb");
  arc->members_file = dos::fopen("C:\\MELSC.TMP", "wb");
  if (!arc->directory_file || !arc->members_file) std::abort();
  const joiner::Status result = joiner::join_chopped_file(run, *arc);
  // The joined archive cannot be put in place (no interpreter): every run
  // that assembled one ends with STOP_FATAL.
  if (result != joiner::GO_ON && result != joiner::STOP_FATAL) std::abort();
  if (arc->pieces_done > 1) std::abort();
  // Only directory entries that were taken are judged, each once.
  const joiner::CheckTally &t = run.checker.tally;
  if (t.checked + t.not_checked > long(arc->entry_count) || t.failed > t.checked || !t.pending.empty())
    std::abort();
  // Whatever was left open on a way out.
  for (dos::Stream *s : {arc->directory_file, arc->members_file})
    if (s && result == joiner::STOP_FATAL) dos::fclose(s);
  return 0;
}
