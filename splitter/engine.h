// The splitting engine's stages and their shared per-call record: member
// scan, disk assignment, piece writer, delivery, chopping, diskette services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/piece_set.h"  // MAX_PIECES, MAX_SEGMENTS, MAX_PARTS
#include "dos/dos.h"
#include "splitter/state.h"

// Largest member count the work list and the writer's tables allow
// (ordinals are read as 16-bit signed numbers).
inline constexpr int32_t MAX_MEMBERS = 32767;
// Costs are printed with nine digits in the work list.
inline constexpr int32_t MAX_COST = 999999999;
// Block size for copying member data and segments.
inline constexpr int COPY_BLOCK = 1024 * 1024;

// Results of write_piece.
enum PieceResult : int {
  PIECE_DONE = 0,
  PIECE_FILE_ERROR,      // the temporary piece could not be created (reported)
  PIECE_NAME_CLASH,      // the piece would be named like the source (reported)
  PIECE_WRITE_FAILED,    // reading the source or writing the piece failed
};
// Results of the empty-diskette prompt and of the room check.
enum PromptResult : int { PROMPT_SKIPPED, PROMPT_READY, PROMPT_GAVE_UP };
// Results of list_disk.
enum DiskContents : int { DISK_EMPTY, DISK_NOT_EMPTY };

// Where the scan found a member, by its ordinal.
struct MemberPlace {
  int32_t central = 0;         // file position of its central entry
  int32_t central_length = 0;  // that entry's bytes: fixed part, name, extra field, comment
  int32_t local = 0;           // file position of its local header
};

// One work-list line, parsed.
struct WorkLine {
  int32_t cost = 0;
  int32_t ordinal = 0;
  int32_t disk_no = 0;
  char name[256] = {};              // fourth blank-separated field
};

// A line of the work table: its parsed fields and where it lies.
struct WorkRow {
  int32_t cost = 0;
  int32_t ordinal = 0;
  int32_t disk_no = 0;
  uint32_t line = 0;                // offset of the line in the text (and the file)
  uint32_t name = 0;                // offset of its name in WorkTable::names
};

// The work list while the engine works on it: the file's text as read, and
// its lines in file order. Diskette numbers are marked in both; the file
// is written back once.
struct WorkTable {
  std::string text;
  std::vector<WorkRow> rows;
  std::string names;                // the rows' names, each ended by a NUL
  // Rows of each diskette number (-1 first), in file order:
  // by_disk[first[d + 1] .. first[d + 2]).
  std::vector<int32_t> first, by_disk;
};

// State of one split_zip call, owned by split_zip.
struct SplitJob {
  SplitJob(Settings &s, RunValues &r, int &skip) : settings(s), run(r), skip_prompts(skip) {}
  Settings &settings;
  RunValues &run;
  int &skip_prompts;

  // Member scan.
  int32_t piece_overhead = 0;
  int32_t member_count = 0;
  int32_t fitting_count = 0;
  int32_t long_total = 0;
  int32_t cd_offset = 0;             // file position of the central directory
  int32_t end_record_pos = 0;
  int32_t offset_base = 0;           // added to local-header offsets (LocateResult)
  std::vector<MemberPlace> places;   // by ordinal

  // Disk assignment.
  int32_t disk_count = 0;
  int32_t extra_disks = 0;
  int32_t spill_room = 0;
  bool long_on_fresh_disk = false;  // spill_room too small for the marker
  bool whole_archive = false;       // the archive needs no dividing

  // Work list and its sorted copy: unique names in the current directory,
  // so that neither can be the source or any other file already there.
  char work_list[PATH_FIELD] = {};
  char sorted_list[PATH_FIELD] = {};
  bool keep_work_list = false;      // /D and the pieces delivered: kept

  // The work list in memory, between the sorts and during the delivery.
  WorkTable table;

  // Delivery.
  dos::Stream *zip = nullptr;       // source archive, open for reading
  char dest_name[PATH_FIELD] = {};     // left by write_piece
  bool failed = false;

  // Closes the archive and lets the work table go. split_zip calls it once
  // the stages have ended, whatever their result.
  void close_files() {
    if (zip) dos::fclose(zip);
    zip = nullptr;
    table = WorkTable{};
  }
};

// Parses one work-list line: its `len` bytes up to the LF (CRs are skipped).
void parse_work_line(const char *text, size_t len, WorkLine &line);

// Reads the work list `path` into `table`, every line parsed; with
// `index`, also the rows of each diskette. 0, or -1 with errno when the
// file cannot be opened or read.
int load_work_table(const char *path, WorkTable &table, bool index);
// Writes the table's text over the work list `path` (same length). 0 or -1.
int save_work_table(const char *path, const WorkTable &table);
// Gives row `row` the diskette number `disk`, in the row and in the text.
void mark_row(WorkTable &table, int32_t row, int32_t disk);

// Gives work_list and sorted_list fresh unique names. false when no name
// is free.
bool name_work_lists(SplitJob &job);

// The end of every split_zip call: the sorted list removed, the work list
// removed too unless job.keep_work_list, when it is renamed to the first 8
// bytes of zip_base (whole characters) + ".prc" (or, when a file of that
// name exists, left under its own name with a line that says so).
void finish_work_lists(SplitJob &job);

// Stage 1. ENGINE_DONE, or a result for split_zip (ENGINE_BAD_FORMAT,
// ENGINE_FILE_ERROR, ENGINE_REPORTED; ENGINE_QUIT or ENGINE_CANCELLED at a
// q or c answer to the over-long question).
EngineResult scan_members(SplitJob &job);

// Stage 2: both sorts and the assignment. 0 (see job.whole_archive), or a
// result for split_zip (2, 5, 8).
EngineResult assign_disks(SplitJob &job);

// Builds piece `piece_no` (-1: the long-member file) into piece_temp_path
// and leaves its destination name in job.dest_name. job.table holds the
// work list in central-directory order with its diskette index; job.zip is
// open and stays open.
PieceResult write_piece(SplitJob &job, int32_t piece_no, int32_t first_room);

// Stage 3: pieces, the long-member file, the final message. split_zip's
// result.
EngineResult deliver_pieces(SplitJob &job);
// The archive copied as it is (no dividing needed). split_zip's result.
EngineResult deliver_whole(SplitJob &job);

// Long-member file, after the ordinary pieces. ENGINE_DONE (job.failed may
// be set), ENGINE_FILE_ERROR, ENGINE_REPORTED or ENGINE_GAVE_UP.
EngineResult deliver_long_file(SplitJob &job);

// "Chyba " and the system's message about the file `name` that failed.
void report_file_error(const char *name);

// "copy <path> X:\"; the interpreter's result.
int copy_to_disk_root(const char *path, char drive);

// PKUNZIP.EXE for a diskette: copied to the target drive when its path is
// known, else the user is told to add it. `which` ("prvni ", "kazdou " or "")
// names the diskette in the message.
void add_unzip(Settings &settings, const RunValues &run, const char *which);

// The overwrite-confirmation switch of COPY under `shell`: "/-Y ", "/R "
// or "".
const char *copy_switch(ShellKind shell);

// Puts the temporary file `temp` in place as `dest`: renamed when `dest` is
// a file of the current drive that does not exist yet, else by
// "copy <sw><temp> <dest>". 0, or the interpreter's nonzero result.
int deliver_file(const char *temp, const char *dest, const char *sw);

// Fresh unique temp_chunk name from run.temp_chunk_template into `name`.
// false when no name could be made.
bool make_temp_chunk(const RunValues &run, char name[PATH_FIELD]);

// Copies up to `count` bytes from `src` into a new file `chunk`. Bytes
// copied; 0 at the end of `src`, or -1 when `src` cannot be read or `chunk`
// cannot be created or written, with no `chunk` left in either case.
int32_t fill_chunk(dos::Stream *src, int32_t count, const char *chunk);

// `chunk` delivered to `dest` (deliver_file) and, on a diskette, read back
// there with the file `unzip` (PKUNZIP.EXE copied there before it; nullptr
// when none). A diskette that does not give them back is replaced (the
// empty-diskette prompt) and the same written again; it loses the label
// PKBACK# `label` first when `label` is not 0, and the new one gets it
// before the copy. `disk_name` names the diskette in the messages. The
// chunk is deleted in every case. ENGINE_DONE; ENGINE_REPORTED after
// "Cilovy soubor %s nelze vytvorit!"; ENGINE_GAVE_UP when the user gave up.
EngineResult deliver_chunk(Settings &settings, const RunValues &run, int &skip_prompts,
                           const char *chunk, const char *dest, const char *disk_name, int label, const char *unzip);

// The archive itself copied to the root of the target diskette (after
// PKUNZIP.EXE, already copied, when `with_unzip`) and read back there; a
// diskette that does not give it back is replaced and the same copied
// again. ENGINE_DONE; ENGINE_REPORTED when the COPY failed (after "Nedostatek
// mista na disku/diskete !"); ENGINE_GAVE_UP.
EngineResult copy_whole_checked(Settings &settings, const RunValues &run, int &skip_prompts, bool with_unzip);

// Writes the label PKBACK# `number` on the diskette in `drive`.
void label_disk(char drive, int number);

// True when `dest` names the source archive itself.
bool names_source(const RunValues &run, const char *dest);

// Rounds up to a multiple of `unit`.
int32_t round_up(int32_t value, int32_t unit);

// One file copied onto the target diskette, and the file it came from.
struct WrittenFile {
  std::string source;
  std::string dest;
};

// Read-back of the diskette in `drive` after files were copied onto it:
// each of `files` is read from the medium itself (no cache) and compared
// with its source. True when all came back as they were written. Otherwise
// each one that did not is reported with `disk_name` (how the diskette is
// called in the messages, "c. 2" or "PKBACK# 002"), all of `files` are
// removed from that diskette again, and the user is told that they go onto
// another one (the caller asks for it).
bool disk_reads_back(char drive, const std::vector<WrittenFile> &files, const char *disk_name);

// "X:\NAME.EXT" for the file `path` copied to the root of drive X.
std::string disk_root_name(char drive, const char *path);

// Diskette services. PROMPT_SKIPPED / PROMPT_READY / PROMPT_GAVE_UP.
PromptResult prompt_empty_disk(const Settings &settings, int &skip_prompts);
// How many diskettes prompt_empty_disk has started (asked for, or on the
// hard disk counted without asking) in this run: while the number stays,
// the same diskette is the one written to.
long disks_started();
// Before `name` (a file of `bytes` bytes) is copied onto the diskette in the
// target drive: when the diskette has less free room than the file takes
// there (whole clusters), says so and asks for another empty diskette, until
// one has room. PROMPT_READY (also without a target drive, or when the room
// cannot be told), PROMPT_GAVE_UP; `changed` tells whether another diskette
// is in the drive now.
PromptResult ensure_room(const Settings &settings, const char *name, long bytes, bool &changed);
// ensure_room for the file `path`, shown as `shown`; with `with_unzip`
// PKUNZIP.EXE is copied again onto every other diskette taken for it. false
// when the user gave up.
bool room_on_disk(const Settings &settings, const RunValues &run, const char *shown,
                  const char *path, bool with_unzip);
// DISK_EMPTY, or DISK_NOT_EMPTY after listing up to seven names.
DiskContents list_disk(char drive_letter);
