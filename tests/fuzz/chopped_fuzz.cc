// libFuzzer target: the input is a chopped file on the hard disk. Its first
// byte gives the number of segments (1 to 4), each further segment length
// takes two bytes, the rest is the stream after the marker. The joiner's
// reassembly reads the segments and assembles the output; the command that
// would put it in place cannot be started, so every run ends there.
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
  std::string stream("PK\x07\x08", 4);
  stream.append(reinterpret_cast<const char *>(data) + at, size - at);
  size_t from = 0;
  for (size_t i = 0; i < segments && from <= stream.size(); ++i) {
    size_t n = i + 1 < segments ? std::min(lengths[i], stream.size() - from) : stream.size() - from;
    char name[16];
    std::snprintf(name, sizeof name, i == 0 ? "X00.ZIP" : "X00.Z%02zu", i);
    fuzz::put_file(name, reinterpret_cast<const uint8_t *>(stream.data()) + from, n);
    from += n;
  }

  static joiner::RunState run;
  static auto arc = std::make_unique<joiner::ArchiveState>();
  run = joiner::RunState{};
  *arc = joiner::ArchiveState{};
  std::strcpy(run.directory_name, "MELSA.TMP");
  std::strcpy(run.members_name, "MELSC.TMP");
  std::strcpy(arc->piece_name, "C:\\X00.ZIP");
  arc->digit_position = 4;
  std::strcpy(arc->output_name, "C:\\X.ZIP");
  std::strcpy(arc->stem, "X");
  arc->directory_file = dos::fopen("C:\\MELSA.TMP", "wb");
  arc->members_file = dos::fopen("C:\\MELSC.TMP", "wb");
  if (!arc->directory_file || !arc->members_file) std::abort();
  int result = joiner::join_chopped_file(run, *arc);
  if (result != joiner::GO_ON && result != 8) std::abort();
  // Whatever was left open on a way out.
  for (dos::Stream *s : {arc->directory_file, arc->members_file})
    if (s && result == 8) dos::fclose(s);
  return 0;
}
