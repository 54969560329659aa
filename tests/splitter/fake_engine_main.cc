// The splitter with stand-in engines, for transcripts of the dialogs and the
// main loop. Each engine prints the values it was handed, checks the archive
// with locate_zip (result 1 when it is no ZIP), then returns FAKE_RESULT
// (default 0) and leaves FAKE_LAST_FILL (default: unchanged) in disk_fill.
// With FAKE_SHOW_CWD set it also prints the current drive and directory,
// with FAKE_SHOW_SIZES the allocation unit and the 720 KB and 2.88 MB
// capacities with their origin marks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/locate_zip.h"
#include "splitter/front.h"

namespace {

char shown(char c) { return c ? c : '-'; }

// The settings' origin marks, one letter a key.
std::string marks(const Settings &s) {
  std::string out;
  for (Origin o : s.origin) out += char(o);
  return out;
}

EngineResult fake_engine(const char *kind, Settings &s, RunValues &run, TargetDisk &disk) {
  std::printf("[%s %s base=%s length=%ld fill=%ld skip=%d kind=%d every=%d ureserve=%ld "
              "list=%d:%s clash=%d unzip=%s:%s zip2exe=%s temp=%s]\n",
              kind, run.zip_path, run.zip_base, long(run.zip_length), long(run.disk_fill),
              disk.skips_next_prompt() ? 1 : 0, run.reserve_kind, run.reserve_every_disk, long(run.unzip_reserve),
              run.use_member_list, run.member_list_path, run.name_clash_watch, run.unzip_path,
              s.unzip_size_text(), run.zip2exe_path, run.piece_temp_path);
  std::printf("[settings type=%c drive=%c cap=%ld x=%ld a=%ld t=%ld p=%s s=%s j=%s z=%s v=%d "
              "l=%d d=%d k=%s k+=%d r=%d c=%d origin=%.15s]\n",
              shown(s.disk_type), shown(s.target_drive), long(run.disk_capacity),
              long(s.capacity_x), long(s.capacity_a), long(s.capacity_t), s.unzip_size_text(),
              s.sfx_size_text(), s.junior_size_text(), s.fill_spec, s.confirm_skip,
              s.respect_list, s.keep_work_list, s.zip_dirs, s.zip_dirs_after_cwd,
              s.chop_long_auto, s.chop, marks(s).c_str());
  if (dos::getenv("FAKE_SHOW_SIZES"))
    std::printf("[sizes unit=%ld f=%ld e=%ld fe=%c%c]\n", long(run.alloc_unit), long(s.capacity_f),
                long(s.capacity_e), char(s.origin[KEY_F]), char(s.origin[KEY_E]));
  if (dos::getenv("FAKE_SHOW_CWD")) std::printf("[cwd %s]\n", dos::current_dir().c_str());
  dos::Stream *zip = dos::fopen(run.zip_path, "rb");
  if (!zip) return ENGINE_FILE_ERROR;
  LocateResult located = locate_zip(zip);
  dos::fclose(zip);
  if (located.status != LocateStatus::found) return ENGINE_BAD_FORMAT;
  if (const char *fill = dos::getenv("FAKE_LAST_FILL")) run.disk_fill = std::atol(fill);
  const char *result = dos::getenv("FAKE_RESULT");
  return result ? EngineResult(std::atoi(result)) : ENGINE_DONE;
}

EngineResult fake_split(Settings &s, RunValues &run, TargetDisk &disk) {
  return fake_engine("split", s, run, disk);
}
EngineResult fake_chop(Settings &s, RunValues &run, TargetDisk &disk) {
  return fake_engine("chop", s, run, disk);
}

}  // namespace

int main(int argc, char **argv) { return dorvanek_main(argc, argv, Engines{fake_split, fake_chop}); }
