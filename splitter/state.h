// The splitter's program-wide records: Settings (switches and the
// initialisation file) and the run values that the dialogs, the main loop and
// the engines share. Owned by main() and passed by reference.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/text.h"  // PATH_FIELD: every path and name value

// The keys of the initialisation file, in the order of its two key tables
// (the 720 KB and 2.88 MB capacities of [SIZES] last): each has the origin
// mark of its setting.
enum OriginKey {
  // [SIZES]
  KEY_P, KEY_S, KEY_J, KEY_X, KEY_A, KEY_T,
  // [PARAMS]
  KEY_FTYPE, KEY_DRIVE, KEY_Z, KEY_V, KEY_L, KEY_D, KEY_K, KEY_R, KEY_C,
  // [SIZES], the keys after T
  KEY_F, KEY_E,
  KEY_COUNT
};

// Where a setting's value came from; the mark is the letter N, K or P.
enum Origin : char {
  ORIGIN_START = 'N',         // not given: the start value
  ORIGIN_INI = 'K',           // set from the initialisation file
  ORIGIN_SWITCH = 'P',        // given on the command line
};

struct Settings {
  char disk_type = 0;          // 'x', 'a', 't', 'f', 'e' in either case; 0 = ask
  char target_drive = 0;       // 'A', 'B' or 0 (hard disk)
  int32_t capacity_x = 361984;   // 5.25" 360 KB: 707 sectors of 512 bytes
  int32_t capacity_a = 1212928;  // 5.25" 1.2 MB: 2369 sectors
  int32_t capacity_t = 1457664;  // 3.5" 1.44 MB: 2847 sectors
  int32_t capacity_f = 730112;   // 3.5" 720 KB: 713 clusters of 1024 bytes
  int32_t capacity_e = 2931712;  // 3.5" 2.88 MB: 2863 clusters of 1024 bytes
  // Block of four 20-byte fields: label, then the three size texts.
  char size_block[4][20] = {"Init.Values.PSJ", "30000", "15770", "3002"};
  char *unzip_size_text() { return size_block[1]; }
  char *sfx_size_text() { return size_block[2]; }
  char *junior_size_text() { return size_block[3]; }
  const char *unzip_size_text() const { return size_block[1]; }
  const char *sfx_size_text() const { return size_block[2]; }
  const char *junior_size_text() const { return size_block[3]; }
  char fill_spec[20] = {};     // at most 19 characters; empty = ask
  int confirm_skip = 0;
  int respect_list = 0;
  int keep_work_list = 0;
  char zip_dirs[LIST_FIELD] = {};  // up to LIST_LIMIT characters
  int zip_dirs_after_cwd = 0;
  int chop_long_auto = 0;
  int chop = 0;
  char ini_name[PATH_FIELD] = "DORVANEK.INI";  // empty: no initialisation file
  int ini_arg = -1;            // argv index of the /I argument, -1 if none
  Origin origin[KEY_COUNT] = {
      ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START,
      ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START,
      ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START, ORIGIN_START,
      ORIGIN_START, ORIGIN_START};
};

// The program's exit status, which the start-up and the main loop return;
// a start-up step that may end the run returns GO_ON or the status to end
// with.
enum ExitStatus : int {
  GO_ON = 0,
  EXIT_DONE = 0,          // every archive processed; Q; q at the over-long question;
                          // --help, --version
  EXIT_HELP = 4,          // the help text was shown
  EXIT_CANCELLED = 4,     // "*", C at the menu, a diskette prompt given up, c at
                          // the over-long question, or the end of input
  EXIT_BAD_ZIP = 6,       // the archive is no valid ZIP
  EXIT_FAILED = 8,        // a resource or an external program failed; bad /S values
  EXIT_BAD_FILL = 12,     // the initial fill from /Z or the key Z does not fit
  // Not an exit status: standard input ended while a dialog waited for an
  // answer. The dialogs return it; the main loop reports it and ends the
  // run with EXIT_CANCELLED.
  EXIT_INPUT_ENDED = -1,
};

// Engine results, mapped by the main loop.
enum EngineResult : int {
  ENGINE_DONE = 0,
  ENGINE_BAD_FORMAT = 1,
  ENGINE_FILE_ERROR = 2,
  ENGINE_GAVE_UP = 4,
  ENGINE_SORT_FAILED = 5,
  ENGINE_NEEDS_ZIP64 = 6,     // the archive needs ZIP64 (reported); status as a bad format
  ENGINE_REPORTED = 8,        // any other value: failure already reported
  // The answers q and c to the question about an over-long member: the
  // program ends at once, without its closing line, with exit code 0 or 4.
  ENGINE_QUIT = -1,
  ENGINE_CANCELLED = -2,
};

// What the fill value reserves room for on the diskettes.
enum ReserveKind : int {
  RESERVE_NONE = 0,
  RESERVE_UNZIP = 1,          // PKUNZIP.EXE
  RESERVE_SFX = 2,            // pieces made self-extracting by ZIP2EXE
  RESERVE_JUNIOR = 3,         // the same with PKsfx Junior (ZIP2EXE -j)
};

// Console keys the dialogs take, as getch gives them; an extended key comes
// as KEY_EXTENDED followed by its scan code.
enum Key : int { KEY_EXTENDED = 0, KEY_BACKSPACE = 8, KEY_ENTER = 13, KEY_DELETE = 127 };
enum ScanCode : int { SCAN_LEFT = 75 };

struct RunValues {
  ShellKind shell = SHELL_DOS;             // set at start (probe_dos)
  bool case_map = false;                   // set at start (probe_dos): upcase_char's map

  // Diskette choice (choose_disk).
  int32_t disk_capacity = 0;
  int32_t alloc_unit = 512;
  int32_t full_margin = 4096;
  char current_dir[PATH_FIELD] = {};
  char piece_temp_name[PATH_FIELD] = {};   // eight characters, unique at start
  char piece_temp_path[PATH_FIELD] = {};
  char temp_chunk_template[PATH_FIELD] = "@#XXXXXX";

  // Main loop.
  char fill_text[PATH_FIELD] = {};
  int32_t disk_fill = 0;
  bool has_carry_fill = false;
  int32_t carry_fill = 0;
  ReserveKind reserve_kind = RESERVE_NONE;
  int reserve_every_disk = 0;
  int32_t unzip_reserve = 0;
  char unzip_path[PATH_FIELD] = {};
  char zip2exe_path[PATH_FIELD] = {};
  int unzip_looked_up = 0;
  int zip2exe_looked_up = 0;
  int zip2exe_found = 0;

  // Selected archive (choose_zip).
  char zip_path[PATH_FIELD] = {};
  char zip_base[PATH_FIELD] = {};          // name part, upper case
  int32_t zip_length = 0;
  int name_clash_watch = 0;
  int use_member_list = 0;
  char member_list_path[PATH_FIELD] = {};
};

// The selected archive's file name, extension included, as messages name
// it: the last component of zip_path ("TRUNCJ.JAR", "SFX.EXE").
inline const char *archive_file_name(const RunValues &run) {
  const char *slash = std::strrchr(run.zip_path, '\\');
  return slash ? slash + 1 : run.zip_path;
}

