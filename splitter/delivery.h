// The checked delivery that every file put onto the target goes through
// (pieces, the archive copied whole, segments, chop-mode parts), and the
// services around it: piece names and the refusal of a name that is the
// source's, PKUNZIP.EXE for a diskette, COPY's switch.
#pragma once

#include "splitter/engine.h"

// One file to put onto the target and check there.
struct Step {
  const char *source = nullptr;     // the file to put there
  const char *dest = nullptr;       // its name there (on the hard disk: its name there)
  const char *shown = nullptr;      // the file as the room check names it
  const char *sw = "";              // COPY's overwrite-confirmation switch
  // "copy <source> X:\" into the root (the archive copied whole) instead of
  // deliver_file to `dest`; `dest` is then its name in the root.
  bool to_root = false;
  // PKUNZIP.EXE, already put onto this diskette: read back with the file,
  // and put onto a diskette taken instead. nullptr when none.
  const char *unzip = nullptr;
  // The label PKBACK# `label` that the diskette takes before the copy (a
  // diskette taken instead too, and one that fails loses it); 0 for none.
  // Both the label and the file are read back from the medium.
  int label = 0;
  // The label goes on after the file has been read back (the diskette of
  // the last piece, which takes the first segment beside it).
  bool label_after_copy = false;
  const char *disk_name = "";       // the diskette in the read-back messages
};

// Results of deliver_verified.
enum DeliveryResult : int {
  DELIVERY_DONE = 0,
  DELIVERY_COPY_FAILED,  // the copy did not arrive; nothing reported yet
  DELIVERY_GAVE_UP,      // the user gave up at a diskette prompt
  DELIVERY_KEPT,         // the user kept the existing file of that name
  // The copy did not arrive because its source could not be read; the
  // interpreter named the file and the reason.
  DELIVERY_UNREADABLE,
};

// Puts `step.source` onto the target: first, while the diskette has no
// room for it, another is asked for (with PKUNZIP.EXE put on it again);
// then the label; then the copy, read back on a diskette with the label. A
// diskette that does not give everything back is replaced (the prompt) and
// gets the label and PKUNZIP.EXE again before the same copy. The source
// stays.
DeliveryResult deliver_verified(TargetDisk &disk, const Step &step);

// "Cilovy soubor %s nelze vytvorit!" for the destination `dest`.
void report_not_created(const char *dest);

// The user kept the existing file `dest` at COPY's overwrite question:
// nothing further is written.
void report_kept(const char *dest);

// "Chyba " and the system's message about the file `name` that failed.
void report_file_error(const char *name);

// The overwrite-confirmation switch of COPY under `shell`: "/-Y ", "/R "
// or "".
const char *copy_switch(ShellKind shell);

// Puts the temporary file `temp` in place as `dest`: renamed when `dest` is
// a file of the current drive that does not exist yet, else by
// "copy <sw><temp> <dest>". 0, or the interpreter's nonzero result.
int deliver_file(const char *temp, const char *dest, const char *sw);

// PKUNZIP.EXE for a diskette: copied to the target diskette when its path
// is known, else the user is told to add it. `which` ("prvni ", "kazdou "
// or "") names the diskette in the message.
void add_unzip(const Settings &settings, const RunValues &run, const TargetDisk &disk,
               const char *which);

// True when `dest` names the source archive itself.
bool names_source(const RunValues &run, const char *dest);

// The destination name of piece `piece_no` (0: the chopped file) into
// job.dest_name. false after "Konflikt jmena %s.ZIP puvodniho a dilciho
// ZIP-souboru !" when that name would replace the source archive.
bool name_piece(SplitJob &job, int32_t piece_no);

// The archive itself copied to the root of the target diskette, after
// PKUNZIP.EXE when the fill reserves room for it (the reserve is then
// served: once, unless on every diskette), and read back there.
// ENGINE_DONE; ENGINE_REPORTED when the COPY failed (after "Nedostatek mista
// na disku/diskete !", or after the interpreter's own message alone when it
// could not read the archive); ENGINE_GAVE_UP.
EngineResult copy_archive_whole(const Settings &settings, RunValues &run, TargetDisk &disk);
