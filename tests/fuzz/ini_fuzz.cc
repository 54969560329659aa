// libFuzzer target: the input is the initialisation file. Whatever it
// holds, every setting stays within its field and takes only its values.
// The bounds are the fields' own sizes, so that a field that grows keeps
// the target true.
#include <cstring>
#include <iterator>

#include "splitter/front.h"
#include "tests/fuzz/fuzz_drive.h"

namespace {

// Whether the text in `field` ends within it.
template <size_t N>
bool ends_within(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::put_file("DORVANEK.INI", data, size);
  static Settings s;
  s = Settings{};
  read_ini_file(s, probe_dos().case_map);
  for (const auto &text : s.size_block)
    if (!ends_within(text)) std::abort();
  // The lengths kept as text are numbers.
  for (size_t i = 1; i < std::size(s.size_block); ++i)
    if (std::strspn(s.size_block[i], "0123456789") != std::strlen(s.size_block[i])) std::abort();
  if (!ends_within(s.fill_spec) || !ends_within(s.zip_dirs) || !ends_within(s.ini_name)) std::abort();
  // A list of directories is taken whole or not at all: at most LIST_LIMIT
  // characters, however many bytes they take.
  if (char_count(s.zip_dirs) > size_t(LIST_LIMIT)) std::abort();
  // The diskette types have no one list in the code (the key FTYPE, the
  // switches and the dialog each name theirs): these are FTYPE's.
  if (s.disk_type && !std::strchr("aAtTxXfFeE", s.disk_type)) std::abort();
  if (s.target_drive && s.target_drive != 'A' && s.target_drive != 'B') std::abort();
  for (int flag : {s.confirm_skip, s.respect_list, s.keep_work_list, s.chop_long_auto, s.chop,
                   s.zip_dirs_after_cwd})
    if (flag != 0 && flag != 1) std::abort();
  for (Origin mark : s.origin)
    if (mark != ORIGIN_START && mark != ORIGIN_INI) std::abort();
  for (int32_t capacity : {s.capacity_x, s.capacity_a, s.capacity_t, s.capacity_f, s.capacity_e})
    if (capacity < 0) std::abort();
  return 0;
}
