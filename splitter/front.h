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

// The whole program: start-up, dialogs, main loop. Returns the exit status.
ExitStatus dorvanek_main(int argc, char **argv, const Engines &engines);

// ---------------------------------------------------------------- start-up
// Prints the help text when the first argument asks for it; true then.
bool show_help(int argc, char **argv);

// --help (the help text, the drive mapping and the manual page) or
// --version as the first argument: printed on standard output, true then.
// Nothing is read.
bool show_program_info(int argc, char **argv);

// Sets ini_name and ini_arg from the first /I argument.
void choose_ini_file(int argc, char **argv, Settings &settings);

// Finds, reads and parses the initialisation file named by ini_name.
void read_ini_file(Settings &settings, bool case_map);

// Results of check_fill_spec.
enum FillCheck : int {
  FILL_USABLE = 0,
  FILL_BAD_START,     // neither a keyword nor a digit first (fill_spec emptied)
  FILL_BAD_NUMBER,    // the number part is no number (fill_spec cut to its keyword)
};

// The checks of a fill value (/Z, key Z) on fill_spec, which holds
// the value cut to 19 characters. `value` is the whole value, of which
// fill_spec is the start.
FillCheck check_fill_spec(Settings &settings, const char *value);

// The switch loop. Sets `first_file` to the index of the first file name
// (argc when there is none). GO_ON, or EXIT_FAILED after bad /S values.
ExitStatus run_switches(int argc, char **argv, Settings &settings, int &first_file, bool case_map);

// Reports a contradiction of /C with /R or /Z given on the command line.
void check_conflicts(const Settings &settings);

// The diskette drives that the switches (the target, with the type given)
// and the file names select, checked before any question
// (diskette_drive_ready). GO_ON, or EXIT_FAILED after the message.
ExitStatus check_drives(const Settings &settings, int argc, char **argv, int first_file);

// The directory the temporary piece lies in, ending in "\\": the current
// directory, or the current directory of C: when the current drive is a
// diskette drive.
std::string piece_temp_dir();

// Unique eight-character name for the temporary piece in piece_temp_dir().
// false when no name is free.
bool make_piece_temp_name(RunValues &run);

// ---------------------------------------------------------------- dialogs
// Diskette type, target drive, current_dir and the temporary names.
// GO_ON, EXIT_FAILED when the current directory does not fit its field or
// the diskette drive chosen cannot be used, or EXIT_INPUT_ENDED.
ExitStatus choose_disk(Settings &settings, RunValues &run);

// Results of choose_zip.
enum ZipChoice : int {
  ZIP_CHOSEN = 0,
  ZIP_NONE,           // "*" (or the end of input) at the name prompt
  ZIP_INPUT_ENDED,    // input ended at the question about the member list
};

// Selects the next archive: `name` from the command line, or nullptr to ask.
ZipChoice choose_zip(Settings &settings, RunValues &run, const char *name);

// First file `name` in the ";"-separated `dirs`; `default_ext` is appended
// to a name without ".". true with the path in `path`, false when none (a
// path over PATH_LIMIT is none). The current drive is the same afterwards.
bool find_in_dirs(const RunValues &run, const char *dirs, const char *name, char path[PATH_FIELD],
                  const char *default_ext);

// Results of find_in_path and locate_program.
enum Located : int {
  LOCATED = 0,        // the path is in the path buffer
  NOT_LOCATED,        // none was found or chosen
  LOCATE_INPUT_ENDED, // input ended at a question
};

// `program` along PATH, asking at each match whether to search further
// (unless confirm_skip). The current drive is the same afterwards.
Located find_in_path(const Settings &settings, const RunValues &run, const char *program,
                     char path[PATH_FIELD]);

// Finds `program` along PATH or by asking for its directory. `length_text`
// (a 20-byte field) receives the program's length when found, else keeps
// the assumed length. NOT_LOCATED with the path emptied.
Located locate_program(const Settings &settings, const RunValues &run, const char *program,
                       char path[PATH_FIELD], char *length_text);

// ---------------------------------------------------------------- main loop
// Results of resolve_fill.
enum FillResolved : int {
  FILL_RESOLVED = 0,
  FILL_PROGRAM_MISSING,  // ZIP2EXE.EXE, which the value calls for, was not found
  FILL_INPUT_ENDED,      // input ended while a program was looked for
};

// Resolves a fill value (a number, or p, pp, s or j with an optional
// number) into fill_text and the reserve values.
FillResolved resolve_fill(Settings &settings, RunValues &run, const char *fill);

// The loop over the archives. Returns the exit status; at the end of input
// while a dialog waited, after the notice of the host layer.
ExitStatus main_loop(int argc, char **argv, int first_file, Settings &settings, RunValues &run,
                     TargetDisk &disk, const Engines &engines);

// EXIT_CANCELLED after the notice that standard input ended while a dialog
// waited (for EXIT_INPUT_ENDED); any other status as it is.
ExitStatus end_status(ExitStatus status);
