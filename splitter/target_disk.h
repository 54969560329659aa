// The target of the pieces: the drive they go to (A: or B:, or none: the
// current directory of the hard disk), its diskette type, and the diskette
// in it. The engines ask for diskettes, check their room, read back and
// label them only through this owner; main() owns it for the run.
#pragma once

#include <string>
#include <vector>

#include "common/piece_set.h"  // Medium

// Results of the empty-diskette prompt and of the room check.
enum PromptResult : int { PROMPT_SKIPPED, PROMPT_READY, PROMPT_GAVE_UP };

// One file copied onto the target diskette, and the file it came from.
struct WrittenFile {
  std::string source;
  std::string dest;
};

class TargetDisk {
 public:
  // The hard disk: no prompts, no labels, every room check passes.
  TargetDisk() = default;
  // `drive` 'A' or 'B' (0: the hard disk); `type` the diskette type
  // letter ('x', 'a', 't', 'f' or 'e' in either case), which a blank made
  // for a confirmed diskette takes; `case_map` the probe's, for the names a
  // listing shows.
  TargetDisk(char drive, char type, bool case_map) : drive_(drive), type_(type), case_map_(case_map) {}

  // 'A', 'B', or 0 for the hard disk.
  char drive() const { return drive_; }
  // Where the files go: their names on a diskette are short names.
  Medium medium() const { return drive_ ? Medium::diskette : Medium::hard_disk; }
  // "X:\" in front of a file in the root of the target diskette; "" on the
  // hard disk.
  std::string root() const;
  // "X:\NAME.EXT" for the file `path` copied to the root of the target
  // diskette: its name cut to eight bytes and its extension to three,
  // both by the short-name rule of the piece set (short_name_part).
  std::string root_name(const char *path) const;

  // The diskette in the drive is the first one of the next archive (it has
  // room left): the next empty-diskette prompt is skipped, once.
  void skip_next_prompt() { skip_prompts_ = 1; }
  // The main loop after each engine: no prompt is skipped any more.
  void stop_skipping() { skip_prompts_ = 0; }
  bool skips_next_prompt() const { return skip_prompts_ > 0; }

  // The empty-diskette prompt: asks until an empty diskette that takes
  // writes is confirmed or the user gives up (C, or the end of input); a
  // drive without a diskette or with a write-protected one is said so. PROMPT_SKIPPED without a
  // target drive or when the prompt is skipped, PROMPT_READY,
  // PROMPT_GAVE_UP. Every call starts a diskette (also on the hard disk),
  // except a skipped one.
  PromptResult prompt_empty();
  // The same, never skipped: another diskette for one that failed.
  PromptResult prompt_replacement();

  // Before the file `path` is copied onto the diskette: while the diskette
  // has less free room than the file takes there (whole clusters), says so
  // (naming the file `shown`) and asks for another empty diskette, which
  // gets PKUNZIP.EXE from `unzip` first when that is not nullptr.
  // PROMPT_READY (also without a target drive, or when the room cannot be
  // told), or PROMPT_GAVE_UP.
  PromptResult ensure_room(const char *shown, const char *path, const char *unzip);

  // Read-back of the diskette after `files` were copied onto it: each is
  // read from the medium itself (no cache) and compared with its source,
  // and so is the label PKBACK# `label` (none when 0) in both its copies.
  // True when all came back as they were written. Otherwise each one that
  // did not is reported with `disk_name` (how the diskette is called in the
  // messages, "c. 2" or "PKBACK# 002"), all of `files` are removed from the
  // diskette again, and the user is told that they go onto another one (the
  // caller asks for it).
  bool reads_back(const std::vector<WrittenFile> &files, const char *disk_name, int label = 0) const;
  // The same for the label PKBACK# `label` alone, given to the diskette
  // after `files` were read back: `files` are removed when it fails.
  bool label_reads_back(const std::vector<WrittenFile> &files, const char *disk_name, int label) const;

  // "copy <path> X:\NAME.EXT" (root_name); the interpreter's result (-1
  // when the command does not fit).
  int copy_to_root(const char *path) const;
  // Writes the label PKBACK# `number` on the diskette (reported when it
  // cannot be written; the read-back finds it). false after "Disketa v
  // jednotce A: je chranena proti zapisu!" when the diskette refuses the
  // writes. Nothing on the hard disk.
  bool label(int number) const;
  // Takes the label off a diskette that failed, so that it cannot pass for
  // a diskette of the set. Nothing on the hard disk.
  void unlabel() const;

  // A segment of a chopped file, and so a PKBACK# label, went onto the
  // diskette last started.
  void mark_labelled() { labelled_at_ = started_; }
  // The diskette that the next prompt would skip to is that labelled one:
  // no diskette was started since it was marked, and the prompt is
  // skipped. A segment of another set must not join it.
  bool labelled_in_drive() const { return labelled_at_ == started_ && skips_next_prompt(); }

 private:
  PromptResult prompt(bool may_skip);
  // The read-back: `files` compared when `compare`, the label when not 0.
  bool check(const std::vector<WrittenFile> &files, bool compare, const char *disk_name, int label) const;
  // Asks for another diskette while the one in the drive has no room for
  // `bytes`; `changed` tells whether it did.
  PromptResult room_for(const char *shown, long bytes, bool &changed);

  char drive_ = 0;
  char type_ = 0;
  bool case_map_ = false;
  int skip_prompts_ = 0;   // prompts still to skip
  long started_ = 0;       // diskettes started by the prompts in this run
  long labelled_at_ = -1;  // started_ when a segment went onto that diskette
};
