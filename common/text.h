// Small text and console routines shared by both programs: the start-up
// probe, national upper-casing, the character-set test behind every prompt
// and switch, the line reader and field splitter for text files, digit
// grouping of byte counts and blank removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

// The longest path the programs take, build, store or print (a current
// directory, an archive, a piece, a work file, a directory of a list), in
// characters (a UTF-8 letter is one), and the field that holds one: four
// bytes for each character and the NUL.
inline constexpr int PATH_LIMIT = 259;
inline constexpr int PATH_FIELD = 4 * PATH_LIMIT + 1;

// A list of directories separated by ";" (the splitter's /K and key K):
// up to LIST_LIMIT characters, room for four paths of PATH_LIMIT, and the
// field that holds one.
inline constexpr int LIST_LIMIT = 4 * (PATH_LIMIT + 1) - 1;
inline constexpr int LIST_FIELD = 4 * LIST_LIMIT + 1;

// The characters of `text`, as the limits count them: in a text that is
// valid UTF-8 each character once, whatever its bytes; otherwise each byte.
size_t char_count(const char *text);
// Whether `path` has at most PATH_LIMIT characters (it then fits a
// PATH_FIELD).
bool path_fits(const char *path);

// The refusals of a path over PATH_LIMIT, naming what is too long: a name
// as given, or a directory (with the name that no longer fits behind it,
// when there is one).
void report_name_too_long(const char *name);
void report_dir_too_long(const char *dir, const char *name = nullptr);

// A name given on the command line or typed at a prompt: a host path
// (dos::dos_name_of_host_path) becomes the DOS path that names it; any
// other name stays as it is. False, after the refusal that names it, for a
// host path that no drive holds.
bool host_path_to_dos(std::string &name);

// A program's arguments with each host path among them (after the
// program's own name) turned into its DOS path by host_path_to_dos, kept
// as an argv with its closing null.
class DosArguments {
 public:
  // False, after the refusal that names it, for a host path that no drive
  // holds.
  bool take(int argc, char **argv);
  char **argv() { return args_.data(); }

 private:
  std::vector<std::string> names_;
  std::vector<char *> args_;
};

// Whether drive `drive` (0 = A:) is a diskette drive as the programs see
// it: A:, B:, or a letter mapped to an image, a device or a changer.
bool diskette_letter(int drive);
// A diskette drive that a switch or a name selects, checked before the
// first question (dos::check_drive; `writing` for the splitter's target):
// true when it can be used; otherwise false after the message that names
// the drive and the variable that maps it.
bool diskette_drive_ready(int drive, bool writing);

// How many bytes of `text` are left when it is cut to at most `max` bytes:
// `max` (or the whole text when shorter), except that in a text that is
// valid UTF-8 the cut falls between whole characters, so fewer bytes may be
// left. Every cut of a host name to a stem or to 8.3 goes through it, the
// splitter's and the joiner's alike.
size_t cut_length(const char *text, size_t max);
// How many bytes of `text` hold its first `max` characters, as char_count
// counts them: the cut of a name typed to the joiner to 8.3 characters.
size_t char_cut_length(const char *text, size_t max);

// The command interpreter the programs run under, as far as COPY's switches
// are concerned.
enum ShellKind : int {
  SHELL_DOS = 0,     // DOS before 6 without NDOS
  SHELL_DOS6 = 1,    // DOS 6 or later
  SHELL_NDOS = 2,
};

// What the start-up probe finds; each program keeps it in its run state.
struct DosProbe {
  ShellKind shell = SHELL_DOS;  // the interpreter found
  // DOS supplies a country case map: characters 128 to 255 are upper-cased
  // by it (national upper-casing).
  bool case_map = false;
};
DosProbe probe_dos();

// Upper-casing: a to z become A to Z; characters 128 to 255 go through the
// DOS country case map when `case_map` (the probe's), else stay as they are.
unsigned char upcase_char(unsigned char c, bool case_map);
char *upcase_str(char *text, bool case_map);
// Upper-casing of a file name or path as the host gives it: in valid UTF-8
// every letter that one of the code pages holds in both cases as well
// (dos::upcase_name), whatever the code page, so that no name is left half
// upper-case; any other text as upcase_str.
char *upcase_name(char *text, bool case_map);

// The matching member of `set`, or 0 ("no"); see the rules of the routine.
char member_of(const char *text, const char *set, int count, int all);

// A line of a text file as the line reader leaves it, and the field the
// field splitter takes from it. A line holds up to LINE_BUF_MAX bytes, room
// for an initialisation-file line that sets a list of LIST_LIMIT
// characters, with its key and blanks; the rest of `line` is NUL.
inline constexpr int LINE_BUF_MAX = LIST_FIELD - 1 + 64;
inline constexpr int FIELD_MAX = LINE_BUF_MAX + 1;
struct LineReader {
  char line[LINE_BUF_MAX + 1] = {};
  int length = 0;
  char field[FIELD_MAX + 1] = {};
};

// Reads the next line of `file` into reader.line. 0, or -1 at end of file
// (the last line may still be in reader.line).
int read_line(dos::Stream *file, LineReader &reader);

// Field n (from 1) of reader.line into reader.field: 0, or -1 when fewer
// fields.
int get_field(LineReader &reader, int n);

// Byte count with a blank between groups of three digits: "1 457 664".
char *group_digits(int32_t value, char buffer[16]);

// Deletes every space and tab; returns `text`.
char *remove_blanks(char *text);

// The diskette prompt's signal: three beeps of 440 Hz for 15 ms and 650 Hz
// for 30 ms, 100 ms apart.
void diskette_beep();
