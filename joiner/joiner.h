// The joiner's program-wide records (run state and archive state) and its
// routines: path resolution, piece reader, member transfer, the work files
// and their mark, the piece step, output assembly, chopped-file reassembly
// and the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/piece_set.h"  // MAX_PIECES, MAX_SEGMENTS, LABEL_FIELD
#include "common/text.h"  // PATH_FIELD: every name buffer
#include "common/zip_records.h"
#include "dos/dos.h"
#include "joiner/front_members.h"
#include "joiner/member_check.h"
#include "joiner/set_tally.h"
#include "joiner/salvage.h"

namespace joiner {

inline constexpr int COPY_BLOCK = 8192;     // block of the work-file copies (directory, chopped file)

// The joined archive's extension, whatever the pieces carry.
inline constexpr char OUTPUT_EXT[] = ".ZIP";
inline constexpr size_t OUTPUT_EXT_LEN = sizeof OUTPUT_EXT - 1;

// Drives are numbered from 0 for A:; those below C: are diskette drives.
inline constexpr int DRIVE_C = 2;
inline bool diskette_drive(int drive) { return drive < DRIVE_C; }

// The two keys a diskette prompt takes.
enum Key : int { KEY_ENTER = 13, KEY_ESC = 27 };

// The result of every routine that may end the program: GO_ON, or the exit
// status to end with at once, its message already printed.
enum Status : int {
  GO_ON = 0,
  STOP_USAGE = 4,        // the usage text was shown
  STOP_KEPT_TARGET = 4,  // manual mode: the user kept the existing target
  STOP_FATAL = 8,        // a fatal error
  STOP_BAD_NAME = 12,    // a bad switch, or a bad drive letter in a name
};

// Exit code bits of a run that ends normally, or'ed into RunState::exit_code.
enum ExitBit : int {
  // The joined archive lacks members of the set: a piece or the chopped file
  // was refused, or the chopped file was left incomplete; or a member failed
  // its CRC check.
  EXIT_INCOMPLETE = 1,
  EXIT_NO_PIECES = 2,     // for some archive no piece was found
  EXIT_KEPT_OUTPUT = 4,   // the user kept an existing file instead of the output
};

// The piece reader's verdict on a file.
enum class PieceKind {
  zip,          // an ordinary ZIP, to be taken over
  chopped,      // the spanning marker: a chopped file's first segment
  refused,      // neither: reported, and the stream closed
  unreadable,   // a read error (a worn diskette): reported, and the stream closed
};

// Results of transfer_piece.
enum Transfer : int {
  TRANSFER_DONE = 0,
  TRANSFER_WRITE_FAILED = 1,   // a work file could not be written
  TRANSFER_UNREADABLE = 2,     // the piece could not be read: reported
  TRANSFER_FATAL = 3,          // a roll-back failed: reported; the run ends
};

// Set once at start.
struct RunState {
  ShellKind shell = SHELL_DOS;    // set at start (probe_dos)
  bool case_map = false;          // set at start (probe_dos): upcase_str's map
  char switch_letter = 0;         // 'A', 'B', 'M' or 0
  int exit_code = 0;
  int start_drive = DRIVE_C;
  char start_dir[PATH_FIELD] = "\\";  // without drive letter and colon
  char directory_name[PATH_FIELD] = {};  // "Adresar"
  char members_name[PATH_FIELD] = {};    // "Cleny"
  bool prompt_pending = true;     // diskette mode: prompt before the next piece
  Key last_key = KEY_ENTER;       // key of the last diskette prompt
  // The CRC check of joined members (on unless MELSTOR_CRC turns it off):
  // the checker, with its counts over the whole run.
  bool check_members = true;
  MemberChecker checker;
  // Members left out of the run's archives because they could not be read
  // (a worn diskette), counted in the check's line at the end.
  long lost_members = 0;
};

// /A or /B: the pieces come from diskettes in that drive.
inline bool diskette_mode(const RunState &run) { return run.switch_letter == 'A' || run.switch_letter == 'B'; }

// A name as typed, split by resolve_path.
struct ResolvedPath {
  Status status = GO_ON;            // anything else: refused, message printed
  int drive = 0;                    // 0 = A:
  char dir[PATH_FIELD + 1] = {};    // absolute, without drive letter and colon
  char base_name[4 * 8 + 1] = {};   // up to eight characters of four bytes
  char extension[4 * 3 + 1] = {};   // up to three; PIECE_EXT when none was typed
};

// Set up again for every archive.
struct ArchiveState {
  char stem[STEM_MAX + 1] = {};
  char piece_name[PATH_FIELD] = {};
  int digit_position = 0;
  char output_name[PATH_FIELD] = {};
  dos::Stream *directory_file = nullptr;
  dos::Stream *members_file = nullptr;
  int pieces_done = 0;
  uint32_t entry_count = 0;
  // The work files' lengths, wider than the format so that overflow is seen.
  int64_t members_length = 0;
  int64_t directory_length = 0;
  bool answered_overwrite = false;
  // End record and the archive comment behind it, room for the longest
  // comment the format allows.
  unsigned char end_template[zip::END_LEN + zip::MAX_U16] = {};
  // Set once end_template holds the output's end record: the first piece's,
  // the chopped file's, or the manual mode's empty one.
  bool end_saved = false;
  // The run's checker while members are checked, else nullptr.
  MemberChecker *checker = nullptr;
  // What became of the set's pieces, and the members that go first.
  SetTally set;
  FrontMembers front;
};

// The piece, or chopped-file segment, being read: closed when its owner goes
// out of scope, or before, by close().
class PieceStream {
 public:
  PieceStream() = default;
  PieceStream(const PieceStream &) = delete;
  PieceStream &operator=(const PieceStream &) = delete;
  ~PieceStream() { close(); }
  // Opens `name` for reading, after closing what was open; false when it
  // cannot be opened.
  bool open(const char *name) {
    close();
    stream_ = dos::fopen(name, "rb");
    return stream_ != nullptr;
  }
  void close() {
    if (stream_) dos::fclose(stream_);
    stream_ = nullptr;
  }
  dos::Stream *get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  dos::Stream *stream_ = nullptr;
};

// What the piece reader found in a file.
struct Piece {
  PieceKind kind = PieceKind::refused;
  // An ordinary ZIP: its end record, the length of the archive comment
  // behind it, and where its parts lie in the file.
  unsigned char end_record[zip::END_LEN] = {};
  uint16_t comment_length = 0;
  int32_t zip_start = 0;         // the first local header
  int32_t end_record_pos = 0;
  int32_t cd_offset = 0;         // the central directory
  int32_t cd_end = 0;            // its end (a ZIP64 end record, or the end record)
  int32_t offset_base = 0;       // added to local-header offsets (LocateResult)
};

// ---- resolve_path.cc
// Splits a name as typed into drive, absolute directory, base name and
// extension, relative to the start drive and directory of `run`. Its status
// is GO_ON, or STOP_BAD_NAME after "Jednotka!", STOP_FATAL after "Jednotka
// neex.!" or a name too long for the buffers. The current drive is left as
// it was.
ResolvedPath resolve_path(const RunState &run, const char *name);

// The concatenation of `parts` into `out` (a name buffer); false, with `out`
// unchanged, when it is longer than PATH_LIMIT.
bool build_name(char *out, std::initializer_list<const char *> parts);

// drive letter + ":" + dir + "\\" when missing, of `path`: into `out`;
// false when that and `tail_chars` more characters are longer than
// PATH_LIMIT.
bool directory_prefix(const ResolvedPath &path, char *out, size_t tail_chars);

// Prints the refusal of a name that does not fit the name buffers.
void name_too_long(const char *name);
// The same for drive letter + ":" + dir + "\\" + `tail`, of `path`.
void name_too_long(const ResolvedPath &path, const char *tail);

// ---- piece_reader.cc
// Reads `in` (open at offset 0). PieceKind::zip: an ordinary ZIP, the stream
// at its comment, the "Soubor: %s.." line open; PieceKind::chopped: the
// spanning marker, stream behind it, nothing printed; PieceKind::refused:
// message printed, stream closed; PieceKind::unreadable: the read error
// reported (report_unreadable), stream closed.
Piece validate_piece(PieceStream &in, const char *display_name);

// A read error of `name`: "nelze precist!" to end the line on the screen,
// and the name with the system's text for errno on the error output.
void report_unreadable(const char *name);

// The end record of `piece` and its comment, read from `in` (at the
// comment), into end_template; sets end_saved. False when the comment could
// not be read.
bool save_end_record(ArchiveState &arc, PieceStream &in, const Piece &piece);

// ---- transfer.cc
// Appends the validated `piece`'s local records to the members work file and
// its rebased central headers to the directory work file; prints "+..".
// TRANSFER_DONE, TRANSFER_WRITE_FAILED, or TRANSFER_UNREADABLE after
// report_unreadable (what was appended is still in the work files). Closes
// `in` in every case: the member area is read through a stream of its own.
Transfer transfer_piece(ArchiveState &arc, PieceStream &in, const Piece &piece, const char *piece_name);

// ---- work_files.cc
// Creates both work files and clears the counters. GO_ON or STOP_FATAL.
Status create_work_files(RunState &run, ArchiveState &arc);
// Closes both work files (those open), leaving them in place.
void close_work_files(ArchiveState &arc);
// Closes (when open) and deletes both work files.
void drop_work_files(RunState &run, ArchiveState &arc);
// "Soubor <name> nelze zapsat: <reason>!" (or "nelze precist" with
// `reading`) for the work file `name`, by its full name, with the system's
// text for `error`.
void report_work_file_error(const char *name, bool reading, int error);
// A work file could not be written: the one whose stream failed named with
// the reason (report_work_file_error), and both dropped, as a partial one
// is of no use.
void drop_after_write_error(RunState &run, ArchiveState &arc);

// What the work files, the archive's counts and the check held at one
// moment. A piece, the chopped file and each of its segments are read after
// a mark; what cannot be taken whole is rolled back to it, so that the work
// files hold every piece whole or not at all. The work files' lengths are
// arc.members_length and arc.directory_length at every mark.
struct WorkMark {
  int64_t members_length = 0, directory_length = 0;
  uint32_t entry_count = 0;
  int pieces_done = 0;
  bool end_saved = false;
  CheckMark check;   // the counts of arc.checker, and its open digest
  FrontMembers front;   // the front records met and the slots filled
};
WorkMark set_mark(const ArchiveState &arc);
// Both work files cut back to the mark's lengths, the counts and the check
// as they were. GO_ON, or STOP_FATAL after the write error is reported
// (the work file named) and both work files are dropped.
Status roll_back(RunState &run, ArchiveState &arc, const WorkMark &mark);

// The members work file cut back to its first `length` bytes, the whole
// file as it was kept aside under the name put into `aside` (PATH_FIELD
// bytes), to be read and then dropped (drop_aside). GO_ON, or STOP_FATAL
// after the failure is reported and both work files are dropped.
Status set_aside(RunState &run, ArchiveState &arc, int64_t length, char *aside);
void drop_aside(const char *aside);

// ---- front_members.cc (the records in front_members.h)
// Hard disk, before the first piece: the look at the pieces (arc.piece_name
// with the numbers 01 to 99) for the members that go first, and their
// slots kept at the start of the members work file. GO_ON or STOP_FATAL.
Status reserve_front_members(RunState &run, ArchiveState &arc);
// The records of the validated piece `found` (open in `piece`) that go
// into slots kept for them.
FrontPlan plan_front_moves(ArchiveState &arc, dos::Stream *piece, const Piece &found, const char *piece_name);
// A central entry named `name` written at `entry` (`entry_length` bytes)
// of the directory work file, its record at `local` of the members work
// file: noted when it is the first of a front member's name.
void note_front_entry(ArchiveState &arc, const std::string &name, int64_t local, int64_t entry,
                      int64_t entry_length);
// The work files (closed) laid out with the front members first: the
// members work file written once more where a record must move or a slot
// stayed empty, the directory work file where an entry must. GO_ON, or
// STOP_FATAL after the failure is reported (the work file and the
// system's reason) and both are dropped.
Status put_front_first(RunState &run, ArchiveState &arc);

// ---- set_tally.cc (the record in set_tally.h)
// Each piece missing from arc.set, named ("Dilci soubor %s chybi!"), with
// the exit bit for an incomplete result.
void report_missing_pieces(RunState &run, ArchiveState &arc);
// The line that closes a join which lacks something: the pieces joined.
void report_joined_set(const ArchiveState &arc);

// ---- piece_step.cc
// What take_piece made of a file.
enum class Taken {
  joined,        // in the work files: "OK" printed, its failed members named
  absent,        // it cannot be opened: nothing printed
  chopped,       // a chopped file's first segment: nothing printed
  refused,       // no ZIP to take: reported
  unreadable,    // a read error before anything was taken: reported
  dropped,       // a read error on the way: reported, and rolled back
  write_failed,  // a work file could not be written: nothing printed
  fatal,         // the roll-back failed: reported; the run ends (STOP_FATAL)
};
// One piece, a manual-mode source or the target added to: opened, read,
// and into the work files whole or not at all. The end record and comment
// are kept from the first piece joined while end_saved is clear. With
// `salvage`, a piece that cannot be read is taken member by member
// (salvage_piece) instead: joined then, in part, with its lost members
// named.
Taken take_piece(RunState &run, ArchiveState &arc, const char *name, bool salvage = false);

// ---- salvage.cc (the walk in salvage.h)
// The members of a piece that could not be read whole, and what of them
// could not be read at all.
struct SalvageReport {
  std::vector<std::string> lost;   // named
  long lost_unnamed = 0;
  long count() const { return long(lost.size()) + lost_unnamed; }
};
// The piece `name` taken member by member, after a read error: the members
// found by its central directory, or by its local records where that
// cannot be read, each read and checked on its own; what reads whole and
// passes its CRC check goes into the work files with its entry, what
// cannot be read is in `report` (a member that fails its check is named by
// the check). The piece's line "Soubor: NAME po clenech.." (or "po
// lokalnich zaznamech.." without its directory) and "+.." are printed; its
// end record is kept while end_saved is clear. TRANSFER_DONE,
// TRANSFER_WRITE_FAILED, TRANSFER_FATAL (reported), or TRANSFER_UNREADABLE
// with nothing printed when nothing of it could be found.
Transfer salvage_piece(RunState &run, ArchiveState &arc, const char *name, SalvageReport &report);
// The same over the bytes of `src`, shown as `name`.
Transfer salvage_from(RunState &run, ArchiveState &arc, SalvageSource &src, const char *name,
                      SalvageReport &report);
// The members of `plan`, read from `src` and checked one by one, into the
// work files with their entries; those that cannot be read added to
// `report`. TRANSFER_DONE, TRANSFER_WRITE_FAILED or TRANSFER_FATAL.
Transfer take_planned(RunState &run, ArchiveState &arc, SalvageSource &src, const SalvagePlan &plan,
                      SalvageReport &report);
// A central entry `central`, its local-header offset set to `placed` and
// its disk to 0, onto the directory work file. False when it cannot be
// written.
bool put_entry(ArchiveState &arc, std::vector<unsigned char> central, int64_t placed);
// The lost members of `report`, one line each, counted, with the exit bit
// for an incomplete result.
void report_lost_members(RunState &run, const SalvageReport &report);

// ---- assemble.cc
// Turns the work files into output_name. GO_ON or STOP_FATAL.
Status assemble_output(RunState &run, ArchiveState &arc);

// ---- chopped.cc
// Looks for and reads the chopped file, then assembles the output.
// GO_ON or STOP_FATAL.
Status join_chopped_file(RunState &run, ArchiveState &arc);

// ---- driver.cc
// The diskette prompt: `text`, three beeps, Enter or Esc (stored in
// run.last_key and returned).
Key diskette_prompt(RunState &run, const char *text);
// The diskette prompt for the diskette drive `drive` (0 = A:), the
// diskette confirmed with Enter taken into the drive (dos::disk_confirmed);
// asked again after "V jednotce A: neni disketa!" while the drive holds
// none. KEY_ENTER or KEY_ESC.
Key ask_diskette(RunState &run, const char *text, int drive);

// The failed members found since the last call, one line each, with the
// exit bit for an incomplete result.
void report_failed_members(RunState &run);
// The check's one line at the end of the run.
void report_check_summary(const RunState &run);

// The eight lines of the usage text.
void print_usage();

// --help (the usage text, the drive mapping and the manual page) or
// --version as the first argument: printed, true then. Nothing is read.
bool show_program_info(int argc, char **argv);

// The whole program: melstor's main.
int melstor_main(int argc, char **argv);

// ---- manual.cc
// Manual mode (/M): argv[0] the target, the rest the sources. The exit status.
int manual_mode(RunState &run, ArchiveState &arc, int argc, char **argv);

}  // namespace joiner
