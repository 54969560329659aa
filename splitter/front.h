// The splitter outside its engines: start-up and switches, the
// initialisation file, the dialogs and the main loop over the archives.
#pragma once

#include <string>

#include "splitter/state.h"
#include "splitter/target_disk.h"

// The engines the main loop calls; the program passes split_zip and chop_zip,
// a test binary may pass others.
struct Engines {
  EngineResult (*split)(Settings &settings, RunValues &run, TargetDisk &disk);
  EngineResult (*chop)(Settings &settings, RunValues &run, TargetDisk &disk);
};

// The whole program: start-up, dialogs, main loop. Returns the exit code.
int dorvanek_main(int argc, char **argv, const Engines &engines);

// ---------------------------------------------------------------- start-up
// Prints the help text when the first argument asks for it; true then.
bool show_help(int argc, char **argv);

// Sets ini_name and ini_arg from the first /I argument.
void choose_ini_file(int argc, char **argv, Settings &settings);

// Finds, reads and parses the initialisation file named by ini_name.
void read_ini_file(Settings &settings);

// The checks of a fill value (/Z, key Z) on fill_spec, which holds
// the value cut to 19 characters. 0 usable; 1 bad first character
// (fill_spec emptied); 2 bad number (fill_spec cut to its keyword).
// `value` is the whole value, of which fill_spec is the start.
int check_fill_spec(Settings &settings, const char *value);

// The switch loop. Sets `first_file` to the index of the first file name
// (argc when there is none). 0, or the exit code 8 after bad /S values.
int run_switches(int argc, char **argv, Settings &settings, int &first_file);

// Reports a contradiction of /C with /R or /Z given on the command line.
void check_conflicts(const Settings &settings);

// The directory the temporary piece lies in, ending in "\\": the current
// directory, or the current directory of C: when the current drive is a
// diskette drive.
std::string piece_temp_dir();

// Unique eight-character name for the temporary piece in piece_temp_dir().
// false when no name is free.
bool make_piece_temp_name(RunValues &run);

// ---------------------------------------------------------------- dialogs
// Diskette type, target drive, current_dir and the temporary names.
// 0, or the exit code 8 when the current directory does not fit its field.
int choose_disk(Settings &settings, RunValues &run);

// Selects the next archive: `name` from the command line, or nullptr to ask.
// 0 selected, 1 the user typed "*" (or input ended at the name prompt).
int choose_zip(Settings &settings, RunValues &run, const char *name);

// First file `name` in the ";"-separated `dirs`; `default_ext` is appended
// to a name without ".". 0 with the path in `path`, -1 when none (a path
// over PATH_LIMIT is none). The current drive is the same afterwards.
int find_in_dirs(const RunValues &run, const char *dirs, const char *name, char path[PATH_FIELD],
                 const char *default_ext);

// `program` along PATH, asking at each match whether to search further
// (unless confirm_skip). 0 with the path, -1 when none was chosen.
int find_in_path(const Settings &settings, const RunValues &run, const char *program,
                 char path[PATH_FIELD]);

// Finds `program` along PATH or by asking for its directory. `length_text`
// (a 20-byte field) receives the program's length when found, else keeps
// the assumed length. 0 found, 1 not found (path emptied).
int locate_program(const Settings &settings, const RunValues &run, const char *program,
                   char path[PATH_FIELD], char *length_text);

// ---------------------------------------------------------------- main loop
// Resolves a fill value (a number, or p, pp, s or j with an optional
// number) into fill_text and the reserve values.
// 1 when an external program that the value calls for was not found, else 0.
int resolve_fill(Settings &settings, RunValues &run, const char *fill);

// The loop over the archives. Returns the exit code.
int main_loop(int argc, char **argv, int first_file, Settings &settings, RunValues &run,
              TargetDisk &disk, const Engines &engines);
