// libFuzzer target: the input is the initialisation file. Whatever it
// holds, every setting stays within its field and takes only its values.
#include <cstring>

#include "splitter/front.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::put_file("DORVANEK.INI", data, size);
  static Settings s;
  s = Settings{};
  read_ini_file(s, probe_dos().case_map);
  for (const char *text : {s.size_block[1], s.size_block[2], s.size_block[3], s.fill_spec})
    if (strnlen(text, 20) >= 20) std::abort();
  if (strnlen(s.zip_dirs, sizeof s.zip_dirs) >= sizeof s.zip_dirs) std::abort();
  if (s.disk_type && !std::strchr("aAtTxX", s.disk_type)) std::abort();
  if (s.target_drive && s.target_drive != 'A' && s.target_drive != 'B') std::abort();
  for (int flag : {s.confirm_skip, s.respect_list, s.keep_work_list, s.chop_long_auto, s.chop,
                   s.zip_dirs_after_cwd})
    if (flag != 0 && flag != 1) std::abort();
  for (Origin mark : s.origin)
    if (mark != ORIGIN_START && mark != ORIGIN_INI) std::abort();
  for (int32_t capacity : {s.capacity_x, s.capacity_a, s.capacity_t})
    if (capacity < 0 || capacity > 99999999) std::abort();
  return 0;
}
