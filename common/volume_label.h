// Diskette volume labels, read and written straight in the boot sector and
// the root directory by absolute sector access: the PKBACK# labels of the
// chopped file's diskettes.
#pragma once

#include "common/piece_set.h"  // LABEL_FIELD

enum class LabelResult {
  done,         // written, or read (a label or none), or read back as written
  not_written,  // a sector could not be written, or the root has no slot
  unreadable,   // a sector could not be read
  differs,      // read back, the diskette holds another label
  refused,      // the diskette refused writing (write-protected): not reported
};

// Gives the diskette in `drive_letter` the 11-character `label`: in the root
// directory (the label's own entry again, else the first deleted entry,
// else the end of the directory; never an entry in use) and in the boot
// sector's label field where its extended parameter block is, in that
// order. The sectors go through the drive as a file's do: the next sync
// (before a diskette prompt, at the end of the program) puts them on the
// medium. A failed sector access is reported ("Chyba" and the system's
// text), a full root directory by a line of its own; a write the diskette
// refuses (write-protected, dos::write_refused) is left to the caller.
LabelResult write_volume_label(char drive_letter, const char *label);

// Whether the diskette in `drive_letter` holds `label` in both its copies,
// the root directory entry and (where the extended parameter block has the
// field) the boot sector; read from the medium when the caller dropped
// what the host held of it (dos::reread_medium). done, differs, or
// unreadable; nothing is printed.
LabelResult check_volume_label(char drive_letter, const char *label);

// The volume label of the diskette in drive `drive` (0 = A:) into `label`:
// its 11 characters as stored, or "" when it has none. A root-directory
// sector that cannot be read loses only its own entries: the label is
// taken from any other. unreadable (reported with "Chyba" and the system's
// text, `label` left as it was) when the boot sector cannot be read, or the
// label is not among the entries that could be.
LabelResult read_volume_label(char label[LABEL_FIELD], int drive);
